/*
 * Picks the one value text to lay over the picture, zoom before iris, and formats it into the
 * returned ValueText. A result returned untouched has an empty buffer, which stands for "write
 * nothing".
 */
#include "pipeline/render/value_text.h"

#include <cstdio>

#include "link/command_set.h"

namespace qvx::render {

ValueText value_text(bool zoom_shown, std::uint32_t zoom_value, bool iris_shown,
                     std::uint32_t iris_value, bool high_speed) {
    ValueText out;
    if (zoom_shown) {
        // Returning here, and below for a hidden position, also skips the iris, even when
        // iris_shown is set.
        if (!link::zoom_reply_usable(zoom_value)) return out;
        const std::uint16_t z = link::value_of(zoom_value);
        if (!link::zoom_position_shown(z, high_speed)) return out;
        if (link::zoom_is_digital(z, high_speed)) {
            // Pads with zeros to four digits, so 950 reads 0950. Even a five-digit value makes 33
            // characters, well within the buffer of 48.
            std::snprintf(out.buffer.data(), out.buffer.size(), "Zoom Value : %4.4d (Digital Zoom)",
                          static_cast<int>(z));
            out.colour = TEXT_RED;
        } else {
            std::snprintf(out.buffer.data(), out.buffer.size(), "Zoom Value : %4.4d",
                          static_cast<int>(z));
            out.colour = TEXT_YELLOW;
        }
        return out;
    }
    if (iris_shown) {
        const std::uint16_t value = link::value_of(iris_value);
        if (!link::iris_value_shown(value)) return out;
        std::snprintf(out.buffer.data(), out.buffer.size(), "IRIS Value : %3.3d",
                      static_cast<int>(value));
        out.colour = TEXT_YELLOW;
    }
    return out;
}

ValueText value_text(const link::StreamContext& context, bool high_speed) {
    // Four separate loads, not one snapshot: a flag can meet a value from a slightly different
    // moment.
    return value_text(context.zoom_shown.load(std::memory_order_relaxed),
                      context.zoom_value.load(std::memory_order_relaxed),
                      context.iris_shown.load(std::memory_order_relaxed),
                      context.iris_value.load(std::memory_order_relaxed), high_speed);
}

}  // namespace qvx::render
