// Saving a Bitmap: BMP written here, JPEG through libjpeg(-turbo). Either is encoded into memory
// first and then written in one atomic step, so a failed save never leaves a partial file.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "pipeline/atomic_file.h"
#include "pipeline/bitmap.h"

namespace qvx::pipeline {
namespace {

constexpr std::size_t BMP_FILE_HEADER_SIZE = 14;

void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// libjpeg reports fatal errors through error_exit, which must not return; the default one ends
// the process. This one jumps back to the encoder, which then cleans up.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jpeg_error_exit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

struct JpegInput {
    const std::uint8_t* const* rows;  // top to bottom, bytes blue, green, red
    int width;
    int height;
    int quality;
    std::int32_t pels_per_meter;
};

// Encodes into a buffer that libjpeg allocates with malloc; the caller frees it. Plain C data
// only here, because of the longjmp. Returns false on any encoder failure.
bool encode_jpeg(const JpegInput& input, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.emit_message = jpeg_quiet;
    if (setjmp(error.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(input.width);
    info.image_height = static_cast<JDIMENSION>(input.height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, input.quality, TRUE);
    if (input.quality >= 90) {
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    if (input.pels_per_meter > 0) {
        // A header from elsewhere may say anything up to 2^31 - 1 pixels a metre: the product
        // is taken in 64 bits and the result held to what the JFIF field can carry.
        info.density_unit = 1;  // dots per inch
        const std::int64_t dpi = (std::int64_t{input.pels_per_meter} * 254 + 5000) / 10000;
        info.X_density = info.Y_density =
            static_cast<UINT16>(std::clamp<std::int64_t>(dpi, 1, 65535));
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(input.rows[info.next_scanline]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

int jpeg_quality_for_factor(int factor) {
    factor = std::clamp(factor, JPEG_BEST_FACTOR, JPEG_WORST_FACTOR);
    return 95 - (factor - JPEG_BEST_FACTOR) * 94 / (JPEG_WORST_FACTOR - JPEG_BEST_FACTOR);
}

int Bitmap::save(const std::filesystem::path& path, int format, int bits_per_pixel, int quality,
                 int /*flags*/) const {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (bits_per_pixel != 24 || (format != FILE_FORMAT_BMP && format != FILE_FORMAT_JPEG)) {
        return BITMAP_ERROR_INVALID_ARGUMENT;
    }
    std::vector<std::uint8_t> file;
    try {
        if (format == FILE_FORMAT_BMP) {
            // File header, information header, then the rows bottom-up, each padded to 4 bytes.
            const std::size_t row_stride = dib_row_stride(width_);
            const std::size_t pixel_bytes = row_stride * static_cast<std::size_t>(height_);
            const std::size_t offset = BMP_FILE_HEADER_SIZE + BITMAP_INFO_HEADER_SIZE;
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
                std::memcpy(file.data() + offset + static_cast<std::size_t>(y) * row_stride,
                            row(height_ - 1 - y), stride());
            }
        } else {
            std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height_));
            for (int y = 0; y < height_; ++y) rows[static_cast<std::size_t>(y)] = row(y);
            const JpegInput input{rows.data(), width_, height_, jpeg_quality_for_factor(quality),
                                  x_pels_per_meter_};
            unsigned char* buffer = nullptr;
            unsigned long size = 0;
            const bool encoded = encode_jpeg(input, &buffer, &size);
            const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
            if (!encoded) return BITMAP_ERROR_ENCODER;
            file.assign(buffer, buffer + size);
        }
    } catch (const std::bad_alloc&) {
        return BITMAP_ERROR_NO_MEMORY;
    }
    return write_file_atomically(path, file) ? BITMAP_SUCCESS : BITMAP_ERROR_FILE;
}

}  // namespace qvx::pipeline
