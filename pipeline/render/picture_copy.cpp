/*
 * Copies and scales 24-bit pictures from bare buffers into BGR888 images, row by row. Source rows
 * are packed at width * 3 bytes, while target rows are reached through scanLine(), which allows
 * for QImage's padding. A null target or one of another format is left untouched without any
 * report, as is a target of another size in the two plain copies.
 */
#include "pipeline/render/picture_copy.h"

#include <cstring>

namespace qvx::render {

namespace {

// Guards the memcpy calls, which would write past a smaller image.
bool fits(const QImage& target, int width, int height) {
    return !target.isNull() && target.format() == QImage::Format_BGR888 &&
           target.width() == width && target.height() == height;
}

}  // namespace

void copy_rows_reversed(QImage& target, const std::uint8_t* source, int width, int height) {
    if (!fits(target, width, height)) return;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        std::memcpy(target.scanLine(height - 1 - y),
                    source + row_bytes * static_cast<std::size_t>(y), row_bytes);
    }
}

void copy_rows(QImage& target, const std::uint8_t* source, int width, int height) {
    if (!fits(target, width, height)) return;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        std::memcpy(target.scanLine(y), source + row_bytes * static_cast<std::size_t>(y),
                    row_bytes);
    }
}

void stretch_nearest(QImage& target, const std::uint8_t* source, int width, int height) {
    if (target.isNull() || target.format() != QImage::Format_BGR888 || width <= 0 || height <= 0) {
        return;
    }
    if (target.width() == width && target.height() == height) {
        copy_rows(target, source, width, height);
        return;
    }
    const int tw = target.width();
    const int th = target.height();
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < th; ++y) {
        // Rounding down keeps the index below height: from 768 rows to 384, target row 383 takes
        // source row 766. The product is long long to avoid overflow.
        const std::uint8_t* src_row =
            source + row_bytes * static_cast<std::size_t>(static_cast<long long>(y) * height / th);
        std::uint8_t* dst = target.scanLine(y);
        for (int x = 0; x < tw; ++x, dst += 3) {
            const std::uint8_t* p =
                src_row + static_cast<std::size_t>(static_cast<long long>(x) * width / tw) * 3;
            dst[0] = p[0];
            dst[1] = p[1];
            dst[2] = p[2];
        }
    }
}

}  // namespace qvx::render
