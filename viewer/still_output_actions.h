#pragma once

#include <memory>

#include "pipeline/render/still_output.h"

namespace qvx::viewer {

// Save, quick save and print of the frozen picture, as the frozen-picture threads call them.
// The still-output work fills this in; until then every request is answered with 0 (nothing
// written, nothing shown), so the keys and F2 already run their whole road to it.
std::unique_ptr<render::StillOutput> make_pending_still_output();

}  // namespace qvx::viewer
