#pragma once

#include <QRgb>
#include <array>
#include <cstdint>
#include <string_view>

#include "link/stream_context.h"

namespace qvx::render {

inline constexpr QRgb TEXT_YELLOW = qRgb(255, 255, 0);
inline constexpr QRgb TEXT_RED = qRgb(255, 0, 0);
inline constexpr QRgb TEXT_SHADOW = qRgb(0, 0, 0);

// The texts the renderers write over the picture besides the values.
inline constexpr std::string_view PLEASE_WAIT_TEXT = "Please Wait! Now Processing...!";
inline constexpr std::string_view QUICK_SAVING_TEXT = "Quick Saving...!";

// The zoom or iris value as the live view writes it over the picture, or nothing.
struct ValueText {
    std::array<char, 48> buffer{};  // NUL-terminated
    QRgb colour = TEXT_YELLOW;

    bool empty() const { return buffer[0] == '\0'; }
    std::string_view text() const { return std::string_view(buffer.data()); }
};

// While the zoom value is shown: "Zoom Value : %4.4d", in red with " (Digital Zoom)" above the
// path's optical limit (1861 at high speed, 1769 at full speed); nothing for a reply that is not
// usable, and nothing for 1280 or 2560 above the limit. Otherwise, while the iris value is
// shown: "IRIS Value : %3.3d" in yellow, except for 1280 and 2560. Otherwise nothing. Formats
// into a fixed buffer: no allocation.
ValueText value_text(bool zoom_shown, std::uint32_t zoom_value, bool iris_shown,
                     std::uint32_t iris_value, bool high_speed);
ValueText value_text(const link::StreamContext& context, bool high_speed);

}  // namespace qvx::render
