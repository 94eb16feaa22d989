#pragma once

// The library effect of an EffectMode, applied to a filled Bitmap with the live view's
// parameters.

#include <cstdint>

#include "pipeline/bitmap.h"
#include "pipeline/effect_settings.h"

namespace qvx::pipeline {

// LIBRARY_EFFECT_EDGE: detect_edges(70, 25, 0); LIBRARY_EFFECT_EMBOSS: emboss(1, 500);
// LIBRARY_EFFECT_ROTATE: rotate((rotation - 180) * 100); LIBRARY_EFFECT_SHARPEN:
// sharpen(sharpness); LIBRARY_EFFECT_NONE: nothing. Returns the operation's result
// (BITMAP_SUCCESS for none).
int apply_library_effect(Bitmap& bitmap, LibraryEffect effect, std::int32_t rotation,
                         std::int32_t sharpness);

}  // namespace qvx::pipeline
