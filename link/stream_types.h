#pragma once

#include <cstddef>
#include <cstdint>

#include "link/command_set.h"

namespace qvx::link {

// The view the live picture is shown in. One byte: other values can occur (the renderers then
// keep the previous picture corner), so it is a number with named values, not an enum class.
using ViewMode = std::uint8_t;
inline constexpr ViewMode VIEW_FULL = 1;     // 1024 x 768 in a captioned window
inline constexpr ViewMode VIEW_HALF = 2;     // 512 x 384 inside the skinned window (initial)
inline constexpr ViewMode VIEW_QUARTER = 4;  // 256 x 192 inside the skinned window
inline constexpr ViewMode VIEW_SCREEN = 17;  // 1024 x 768 centred on a borderless screen

// Modes whose low four bits are 1 (full and screen) show full-size frames.
constexpr bool is_full_size_view(ViewMode view) {
    return (view & 0x0F) == 1;
}

// One raw frame size of the bulk stream: 2 bytes per pixel in groups (Cr, Y, Cb, Y).
struct FrameFormat {
    int width = 0;
    int height = 0;
    std::size_t bytes = 0;
    std::uint16_t size_argument = 0;  // the FN_FRAME_SIZE argument that asks for it
    // The full-speed path reads a frame in chunks of this size.
    std::size_t chunk_bytes = 0;

    constexpr std::size_t chunk_count() const { return chunk_bytes == 0 ? 0 : bytes / chunk_bytes; }
    constexpr bool operator==(const FrameFormat&) const = default;
};

inline constexpr FrameFormat FRAME_FULL{1024, 768, 1'572'864, ARG_FRAME_FULL, 65'536};
inline constexpr FrameFormat FRAME_HALF{512, 384, 393'216, ARG_FRAME_HALF, 65'536};
inline constexpr FrameFormat FRAME_QUARTER{256, 192, 98'304, ARG_FRAME_QUARTER, 32'768};

static_assert(FRAME_FULL.chunk_count() == 24 && FRAME_HALF.chunk_count() == 6 &&
              FRAME_QUARTER.chunk_count() == 3);
static_assert(FRAME_FULL.bytes == 1024u * 768u * 2u && FRAME_HALF.bytes == 512u * 384u * 2u &&
              FRAME_QUARTER.bytes == 256u * 192u * 2u);

// The view's own frame: full and screen views the full frame, the quarter view the quarter
// frame, everything else the half frame.
constexpr FrameFormat view_frame(ViewMode view) {
    if (is_full_size_view(view)) return FRAME_FULL;
    if (view == VIEW_QUARTER) return FRAME_QUARTER;
    return FRAME_HALF;
}

// What the live stream reads: the view's own frame, except that at full speed `AlwaysFull`
// makes the half and quarter views read full frames too (the chunk renderer shrinks them).
constexpr FrameFormat live_frame(ViewMode view, bool high_speed, bool always_full) {
    return (!high_speed && always_full) ? FRAME_FULL : view_frame(view);
}

// What the high-speed still-frame grab reads: with `AlwaysFull` a full frame in every view
// (shown shrunk, saved and printed at full size), otherwise the view's own frame.
constexpr FrameFormat grab_frame(ViewMode view, bool always_full) {
    return always_full ? FRAME_FULL : view_frame(view);
}

constexpr CommandWord frame_size_command(const FrameFormat& frame) {
    return make_command(FN_FRAME_SIZE, frame.size_argument);
}

}  // namespace qvx::link
