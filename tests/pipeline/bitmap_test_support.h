/*
 * Builds a 24-bit bitmap block from a function of pixel position, loads it into a Bitmap and reads
 * the pixels back as a list to compare. Coordinates are as shown at both ends, so one function
 * describes a picture in either row order. The stream operator lets GoogleTest print pixels that
 * differ.
 */
#pragma once

// Pictures for the bitmap tests: built through the same fill a renderer uses.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pipeline/bitmap.h"
#include "pipeline/dib_header.h"

namespace qvx::pipeline::test {

using PixelFunction = std::function<BgrPixel(int x, int y)>;  // as shown, (0, 0) top left

// A device-independent bitmap block (header + padded rows) of the picture; bottom-up (positive
// height) unless `top_down`.
inline std::vector<std::uint8_t> make_dib(int width, int height, const PixelFunction& f,
                                          bool top_down = false, std::int32_t ppm = 0) {
    const std::size_t stride = dib_row_stride(width);
    const auto header =
        encode_bitmap_info_header(make_bitmap_info_header(width, top_down ? -height : height, ppm));
    // The filler survives only in the row padding, so padding read as a pixel gives a visible
    // wrong colour.
    std::vector<std::uint8_t> dib(header.size() + stride * static_cast<std::size_t>(height), 0xEE);
    std::copy(header.begin(), header.end(), dib.begin());
    for (int y = 0; y < height; ++y) {
        // Of 48 bottom-up rows, shown row 47 is first in memory.
        const int memory_row = top_down ? y : height - 1 - y;
        std::uint8_t* row =
            dib.data() + header.size() + stride * static_cast<std::size_t>(memory_row);
        for (int x = 0; x < width; ++x) {
            const BgrPixel p = f(x, y);
            row[3 * x] = p.blue;
            row[3 * x + 1] = p.green;
            row[3 * x + 2] = p.red;
        }
    }
    return dib;
}

inline Bitmap make_bitmap(int width, int height, const PixelFunction& f, bool top_down = false,
                          std::int32_t ppm = 0) {
    Bitmap b;
    const int result = b.fill_from_dib(make_dib(width, height, f, top_down, ppm));
    // EXPECT is needed here because a fatal ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(result, BITMAP_SUCCESS);
    return b;
}

// Every pixel distinct in a small picture.
inline BgrPixel unique_pixel(int x, int y) {
    // The first two components identify the position for x and y up to 254; the third may wrap.
    return {static_cast<std::uint8_t>(x + 1), static_cast<std::uint8_t>(y + 1),
            static_cast<std::uint8_t>(100 + x * 7 + y * 13)};
}

inline BgrPixel grey(std::uint8_t v) {
    return {v, v, v};
}

inline std::vector<BgrPixel> pixels_of(const Bitmap& b) {
    std::vector<BgrPixel> all;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) all.push_back(b.pixel(x, y));
    }
    return all;
}

}  // namespace qvx::pipeline::test

namespace qvx::pipeline {
// The casts print numbers instead of characters.
inline std::ostream& operator<<(std::ostream& os, const BgrPixel& p) {
    return os << "(" << int(p.blue) << ", " << int(p.green) << ", " << int(p.red) << ")";
}
}  // namespace qvx::pipeline
