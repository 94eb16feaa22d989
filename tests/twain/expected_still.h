#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/convert.h"
#include "sim/picture.h"

namespace qvx::twain::testing {

// The still a fresh simulated camera gives at high speed, in a scan's layout (blue, green, red;
// bottom row first): the simulator's frame of the view through the colour converter.
inline std::vector<std::uint8_t> expected_still(int width = 512, int height = 384) {
    sim::FrameRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bottom_up = true;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    sim::RenderScratch scratch;
    sim::render_frame(recipe, frame, scratch);
    std::vector<std::uint8_t> still(static_cast<std::size_t>(width) * height * 3);
    pipeline::convert_color(still.data(), frame.data(), frame.size());
    return still;
}

}  // namespace qvx::twain::testing
