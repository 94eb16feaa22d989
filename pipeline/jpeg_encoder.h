#pragma once

// JPEG encoding into memory through libjpeg(-turbo), from either of the two forms a still has:
// a converted 24-bit picture (blue, green, red) or the camera's own frame (groups Cr, Y, Cb, Y).
//
// The camera's frame is handed to the encoder as the YCbCr it already is: its arithmetic is
// the JFIF colour space's (BT.601 full range, the inverse of convert_color's formulas), so the
// conversion to RGB and libjpeg's conversion back are skipped. Its chroma is one pair per two
// pixels across, every row, which is what a JPEG of 2 x 1 luma sampling (4:2:2) stores: at the
// qualities that keep full colour resolution (JPEG_FULL_COLOUR_QUALITY and above) the file keeps
// exactly the camera's chroma; below it the chroma is averaged over two rows as well (4:2:0),
// as the RGB path subsamples it 2 x 2. A decoder gives the converted picture back within the
// JPEG's own loss; where chroma changes from one pair to the next it interpolates between the
// pairs, where convert_color repeats each pair over its two pixels.
//
// Plain data in, bytes out; no file is written here. Safe on any thread; each call has its own
// encoder.

#include <cstdint>
#include <vector>

namespace qvx::pipeline {

// libjpeg quality at and above which colour is kept at full resolution (see bitmap.h).
inline constexpr int JPEG_FULL_COLOUR_QUALITY = 90;

// A converted picture: `height` rows of `width` pixels, bytes blue, green, red, given top row
// first.
struct BgrRows {
    const std::uint8_t* const* rows;
    int width = 0;
    int height = 0;
};

// The camera's frame: `height` rows of `width` / 2 groups (Cr, Y, Cb, Y), rows packed without
// padding; `bottom_up` when the first row in memory is the picture's bottom row (the high-speed
// stream's order). `width` is even.
struct CameraFrame {
    const std::uint8_t* groups = nullptr;
    int width = 0;
    int height = 0;
    bool bottom_up = true;
};

// What goes into the file besides the picture: the libjpeg quality (1..100) and the resolution
// in pixels per metre (0: none written).
struct JpegSettings {
    int quality = 95;
    std::int32_t pels_per_meter = 0;
};

// Replace `file` by the JPEG file of the picture. False on any encoder failure (or no memory),
// `file` then empty.
bool encode_jpeg(const BgrRows& picture, const JpegSettings& settings,
                 std::vector<std::uint8_t>& file);
bool encode_jpeg(const CameraFrame& frame, const JpegSettings& settings,
                 std::vector<std::uint8_t>& file);

}  // namespace qvx::pipeline
