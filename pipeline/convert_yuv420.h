#pragma once

// Raw camera frames to the planar YUV 4:2:0 (I420) that video encoders take, for the recorder's
// compressed recordings: the picture an RGB conversion followed by an RGB-to-YUV conversion
// would give, in one pass and without the detour.
//
// The camera's groups (Cr, Y, Cb, Y) are BT.601 full range; video encoders and players take
// BT.601 limited range (luma 16..235, chroma 16..240 around 128), so each value is scaled:
//   Y' = (220 * Y + 128 + 16 * 256) >> 8
//   C' = ((225 * (C - 128) + 128) >> 8) + 128      (>> of a negative value: a floor)
// 220/256 and 225/256 stand for 219/255 and 224/255 (at most 0.15 of a level apart over the
// range; the ends map exactly: 0 -> 16, 255 -> 235 and 240). Each chroma sample of the output is
// the camera's chroma pair of its two pixels across (already shared) averaged over its two rows,
// (a + b + 1) >> 1, before the scaling.
//
// The 180-degree turn of the recorder (mirrored left-right and top-bottom) can be folded in;
// the output is always top row first. The scalar reference and the SSE2 version give the same
// bytes; convert_yuv420 uses SSE2 on every x86-64 processor and the reference elsewhere.

#include <cstddef>
#include <cstdint>

namespace qvx::pipeline {

struct Yuv420Planes {
    std::uint8_t* y = nullptr;  // width x height
    std::uint8_t* u = nullptr;  // Cb, width / 2 x height / 2
    std::uint8_t* v = nullptr;  // Cr, width / 2 x height / 2
    std::size_t y_stride = 0;   // bytes from one row to the next, at least width
    std::size_t c_stride = 0;   // at least width / 2
};

struct Yuv420Frame {
    const std::uint8_t* groups = nullptr;  // height rows of width / 2 groups, packed
    int width = 0;                         // even
    int height = 0;                        // even
    bool bottom_up = true;                 // the first row in memory is the picture's bottom row
};

// Converts `frame` into `out`, turned by 180 degrees when `turn`. Nothing is written for a
// width or height that is not even and positive.
void convert_yuv420(const Yuv420Planes& out, const Yuv420Frame& frame, bool turn);

namespace detail {
// The two versions, for the tests (the SSE2 one is the reference on processors without it).
void convert_yuv420_scalar(const Yuv420Planes& out, const Yuv420Frame& frame, bool turn);
void convert_yuv420_sse2(const Yuv420Planes& out, const Yuv420Frame& frame, bool turn);
}  // namespace detail

}  // namespace qvx::pipeline
