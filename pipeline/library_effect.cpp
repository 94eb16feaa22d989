/*
 * Maps an effect code to one Bitmap operation and hands that operation's status straight back, so
 * a caller checks a single result code whichever effect ran.
 */
#include "pipeline/library_effect.h"

namespace qvx::pipeline {

int apply_library_effect(Bitmap& bitmap, LibraryEffect effect, std::int32_t rotation,
                         std::int32_t sharpness) {
    switch (effect) {
        case LIBRARY_EFFECT_NONE:
            return BITMAP_SUCCESS;
        case LIBRARY_EFFECT_EDGE:
            return bitmap.detect_edges(LIVE_EDGE_SPAN, LIVE_EDGE_THRESHOLD, LIVE_EDGE_POLARITY);
        case LIBRARY_EFFECT_EMBOSS:
            return bitmap.emboss(LIVE_EMBOSS_DIRECTION, LIVE_EMBOSS_DEPTH);
        case LIBRARY_EFFECT_ROTATE:
            return bitmap.rotate(rotation_hundredths(rotation));
        case LIBRARY_EFFECT_SHARPEN:
            return bitmap.sharpen(sharpness);
    }
    // Reached by a value that none of the cases names; the bitmap is then left untouched.
    return BITMAP_ERROR_INVALID_ARGUMENT;
}

}  // namespace qvx::pipeline
