// Saving a Bitmap: BMP written here, JPEG through libjpeg(-turbo) (jpeg_encoder.h). Either is
// encoded into memory first and then written in one atomic step, so a failed save never leaves
// a partial file.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "pipeline/atomic_file.h"
#include "pipeline/bitmap.h"
#include "pipeline/jpeg_encoder.h"

namespace qvx::pipeline {
namespace {

constexpr std::size_t BMP_FILE_HEADER_SIZE = 14;

// Writes the low byte first whatever the host's byte order, and byte by byte because the header
// offsets used, such as 2, are not multiples of 4.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// A lower factor means a better picture: the best factor gives 95, the worst 95 - 94 = 1, and
// values outside the range count as the nearer end. Multiplying before dividing keeps the integer
// steps between them.
int jpeg_quality_for_factor(int factor) {
    factor = std::clamp(factor, JPEG_BEST_FACTOR, JPEG_WORST_FACTOR);
    return 95 - (factor - JPEG_BEST_FACTOR) * 94 / (JPEG_WORST_FACTOR - JPEG_BEST_FACTOR);
}

// An empty bitmap is reported before bad arguments are. `quality` is a factor for
// jpeg_quality_for_factor and has no effect on BMP.
int Bitmap::save(const std::filesystem::path& path, int format, int bits_per_pixel, int quality,
                 int /*flags*/) const {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (bits_per_pixel != 24 || (format != FILE_FORMAT_BMP && format != FILE_FORMAT_JPEG)) {
        return BITMAP_ERROR_INVALID_ARGUMENT;
    }
    // Declared outside the try block because both branches fill it and the final write reads it.
    std::vector<std::uint8_t> file;
    try {
        if (format == FILE_FORMAT_BMP) {
            // File header, information header, then the rows bottom-up, each padded to 4 bytes.
            const std::size_t row_stride = dib_row_stride(width_);
            const std::size_t pixel_bytes = row_stride * static_cast<std::size_t>(height_);
            const std::size_t offset = BMP_FILE_HEADER_SIZE + BITMAP_INFO_HEADER_SIZE;
            // The zero fill also supplies the header bytes 6 to 9 and any row padding, which
            // nothing below writes.
            file.assign(offset + pixel_bytes, 0);
            file[0] = 'B';
            file[1] = 'M';
            put32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
            put32(file.data() + 10, static_cast<std::uint32_t>(offset));
            BitmapInfoHeader header = make_bitmap_info_header(width_, height_);
            header.x_pels_per_meter = x_pels_per_meter_;
            header.y_pels_per_meter = y_pels_per_meter_;
            const auto encoded = encode_bitmap_info_header(header);
            std::memcpy(file.data() + BMP_FILE_HEADER_SIZE, encoded.data(), encoded.size());
            for (int y = 0; y < height_; ++y) {
                // With a height of 3, y = 0 takes row 2 and y = 2 takes row 0.
                std::memcpy(file.data() + offset + static_cast<std::size_t>(y) * row_stride,
                            row(height_ - 1 - y), stride());
            }
        } else {
            // Top-down, unlike BMP. These are pointers, not copies of the pixels, so `rows` must
            // last until encode_jpeg returns.
            std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height_));
            for (int y = 0; y < height_; ++y) rows[static_cast<std::size_t>(y)] = row(y);
            const JpegSettings settings{jpeg_quality_for_factor(quality), x_pels_per_meter_};
            if (!encode_jpeg(BgrRows{rows.data(), width_, height_}, settings, file)) {
                return BITMAP_ERROR_ENCODER;
            }
        }
    } catch (const std::bad_alloc&) {
        return BITMAP_ERROR_NO_MEMORY;
    }
    return write_file_atomically(path, file) ? BITMAP_SUCCESS : BITMAP_ERROR_FILE;
}

}  // namespace qvx::pipeline
