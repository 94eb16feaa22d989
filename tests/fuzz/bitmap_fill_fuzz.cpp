// A device-independent bitmap as it arrives from outside (a template file's header, a foreign
// picture): the 40-byte header and the pixels after it, through decode_bitmap_info_header() and
// Bitmap::fill_from_dib(). A refused header leaves the bitmap empty; an accepted one gives the
// header's size, its resolution and, at the corners, the very pixels of the input. The effects
// then run over that picture, whatever its size (edges, the one-pixel rows and columns).

#include <cstdint>
#include <cstdlib>
#include <span>

#include "pipeline/bitmap.h"
#include "pipeline/dib_header.h"

namespace {

using namespace qvx::pipeline;

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> dib(data, size);
    const auto header = decode_bitmap_info_header(dib);
    check(header.has_value() == (size >= BITMAP_INFO_HEADER_SIZE));
    if (header) {
        const auto again = encode_bitmap_info_header(*header);
        check(std::equal(again.begin(), again.end(), data));
    }
    Bitmap bitmap;
    const int result = bitmap.fill_from_dib(dib);
    if (result != BITMAP_SUCCESS) {
        check(result < 0 && bitmap.empty());
        return 0;
    }
    check(header.has_value());
    const std::int64_t rows = header->height < 0 ? -std::int64_t{header->height} : header->height;
    check(bitmap.width() == header->width && bitmap.height() == rows);
    check(bitmap.orientation() == (header->height > 0 ? BITMAP_BOTTOM_LEFT : BITMAP_TOP_LEFT));
    check(bitmap.x_pels_per_meter() == header->x_pels_per_meter);
    const std::size_t stride = dib_row_stride(header->width);
    const std::uint8_t* pixels = data + BITMAP_INFO_HEADER_SIZE;
    for (const int y : {0, bitmap.height() - 1}) {
        for (const int x : {0, bitmap.width() - 1}) {
            // Shown row y is stored row y top-down, and row height - 1 - y bottom-up.
            const int stored = header->height > 0 ? bitmap.height() - 1 - y : y;
            const std::uint8_t* p = pixels + static_cast<std::size_t>(stored) * stride +
                                    3 * static_cast<std::size_t>(x);
            check(bitmap.pixel(x, y) == BgrPixel{p[0], p[1], p[2]});
        }
    }
    // The effects take any filled picture and keep its size; the last input byte picks their
    // parameters within their ranges.
    const int pick = data[size - 1];
    const int width = bitmap.width();
    const int height = bitmap.height();
    check(bitmap.detect_edges(1 + pick * 3, pick * 4, pick & 1) == BITMAP_SUCCESS);
    check(bitmap.emboss(pick % 8, pick * 3) == BITMAP_SUCCESS);
    check(bitmap.sharpen(pick % 17) == BITMAP_SUCCESS);
    check(bitmap.rotate((pick - 128) * 141) == BITMAP_SUCCESS);
    check(bitmap.width() == width && bitmap.height() == height);
    return 0;
}
