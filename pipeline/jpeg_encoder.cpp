#include "pipeline/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace qvx::pipeline {
namespace {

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

void set_density(jpeg_compress_struct& info, std::int32_t pels_per_meter) {
    if (pels_per_meter <= 0) return;
    // A header from elsewhere may say anything up to 2^31 - 1 pixels a metre: the product is
    // taken in 64 bits and the result held to what the JFIF field can carry.
    info.density_unit = 1;  // dots per inch
    const std::int64_t dpi = (std::int64_t{pels_per_meter} * 254 + 5000) / 10000;
    info.X_density = info.Y_density = static_cast<UINT16>(std::clamp<std::int64_t>(dpi, 1, 65535));
}

// --- The camera's frame as planes ---------------------------------------------------------------

// One row of groups into its lumas (2 per group), Cb and Cr (1 each).
void split_row(const std::uint8_t* in, std::size_t groups, std::uint8_t* y, std::uint8_t* cb,
               std::uint8_t* cr) {
    std::size_t g = 0;
#if defined(__SSE2__)
    // Eight groups a step: the lumas are the high bytes of the 16-bit words, the chroma bytes
    // the low ones, Cr and Cb alternating.
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    for (; g + 8 <= groups; g += 8, in += 32, y += 16, cb += 8, cr += 8) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y),
                         _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
        const __m128i c = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr),
                         _mm_packus_epi16(_mm_and_si128(c, low), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb),
                         _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
    }
#endif
    for (; g < groups; ++g, in += 4, y += 2) {
        *cr++ = in[0];
        y[0] = in[1];
        *cb++ = in[2];
        y[1] = in[3];
    }
}

// The planes of one iMCU row: `luma_rows` rows of luma and 8 of each chroma, each row padded
// to whole blocks by repeating its last sample, as raw-data input wants them.
struct Planes {
    int luma_rows = 8;
    std::size_t luma_stride = 0;
    std::size_t chroma_stride = 0;
    std::uint8_t* luma = nullptr;
    std::uint8_t* cb = nullptr;
    std::uint8_t* cr = nullptr;
    std::uint8_t* scratch_cb = nullptr;  // a second row of chroma for the 2-row average
    std::uint8_t* scratch_cr = nullptr;
};

void average_into(std::uint8_t* into, const std::uint8_t* other, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(into + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), _mm_avg_epu8(a, b));
    }
#endif
    for (; i < n; ++i) into[i] = static_cast<std::uint8_t>((into[i] + other[i] + 1) / 2);
}

void pad_row(std::uint8_t* row, std::size_t used, std::size_t stride) {
    if (used > 0 && used < stride) std::memset(row + used, row[used - 1], stride - used);
}

// Fills the planes with the picture rows from `top` (rows below the picture repeat its last
// row). With 16 luma rows (4:2:0) each chroma row is the average of two picture rows.
void fill_planes(const CameraFrame& frame, int top, Planes& p) {
    const std::size_t groups = static_cast<std::size_t>(frame.width) / 2;
    const std::size_t row_bytes = groups * 4;
    const auto source = [&](int r) {
        r = std::min(r, frame.height - 1);
        const int memory_row = frame.bottom_up ? frame.height - 1 - r : r;
        return frame.groups + row_bytes * static_cast<std::size_t>(memory_row);
    };
    const bool two_rows = p.luma_rows == 16;
    for (int i = 0; i < p.luma_rows; ++i) {
        std::uint8_t* y = p.luma + p.luma_stride * static_cast<std::size_t>(i);
        const int c = two_rows ? i / 2 : i;
        const bool second = two_rows && i % 2 == 1;
        std::uint8_t* cb = second ? p.scratch_cb : p.cb + p.chroma_stride * c;
        std::uint8_t* cr = second ? p.scratch_cr : p.cr + p.chroma_stride * c;
        split_row(source(top + i), groups, y, cb, cr);
        pad_row(y, groups * 2, p.luma_stride);
        if (second) {
            average_into(p.cb + p.chroma_stride * c, p.scratch_cb, groups);
            average_into(p.cr + p.chroma_stride * c, p.scratch_cr, groups);
        }
        if (!two_rows || second) {
            pad_row(p.cb + p.chroma_stride * c, groups, p.chroma_stride);
            pad_row(p.cr + p.chroma_stride * c, groups, p.chroma_stride);
        }
    }
}

// --- The two encoders -------------------------------------------------------------------------

// Both encode into a buffer that libjpeg allocates with malloc; the caller frees it. Plain C
// data only inside, because of the longjmp. False on any encoder failure.

// The encoder's set-up that both share: three components of `space` into a malloc'd buffer at
// the settings' quality. Called after the caller's setjmp, so that a failure in it returns there.
void start_encoder(jpeg_compress_struct& info, int width, int height, J_COLOR_SPACE space,
                   const JpegSettings& settings, unsigned char** buffer, unsigned long* size) {
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, settings.quality, TRUE);
}

bool encode_rows(const BgrRows& picture, const JpegSettings& settings, unsigned char** buffer,
                 unsigned long* size) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.emit_message = jpeg_quiet;
    if (setjmp(error.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    start_encoder(info, picture.width, picture.height, JCS_EXT_BGR, settings, buffer, size);
    if (settings.quality >= JPEG_FULL_COLOUR_QUALITY) {
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    set_density(info, settings.pels_per_meter);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(picture.rows[info.next_scanline]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool encode_planes(const CameraFrame& frame, const JpegSettings& settings, Planes& planes,
                   unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    error.manager.emit_message = jpeg_quiet;
    if (setjmp(error.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    start_encoder(info, frame.width, frame.height, JCS_YCbCr, settings, buffer, size);
    // Luma 2 x 1 (4:2:2) or 2 x 2 (4:2:0), chroma 1 x 1.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = planes.luma_rows / 8;
    for (int c = 1; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.raw_data_in = TRUE;
    set_density(info, settings.pels_per_meter);
    jpeg_start_compress(&info, TRUE);
    JSAMPROW luma_rows[16];
    JSAMPROW cb_rows[8];
    JSAMPROW cr_rows[8];
    for (int i = 0; i < planes.luma_rows; ++i) {
        luma_rows[i] = planes.luma + planes.luma_stride * static_cast<std::size_t>(i);
    }
    for (int i = 0; i < 8; ++i) {
        cb_rows[i] = planes.cb + planes.chroma_stride * static_cast<std::size_t>(i);
        cr_rows[i] = planes.cr + planes.chroma_stride * static_cast<std::size_t>(i);
    }
    JSAMPARRAY components[3] = {luma_rows, cb_rows, cr_rows};
    while (info.next_scanline < info.image_height) {
        fill_planes(frame, static_cast<int>(info.next_scanline), planes);
        jpeg_write_raw_data(&info, components, static_cast<JDIMENSION>(planes.luma_rows));
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool take_buffer(bool encoded, unsigned char* buffer, unsigned long size,
                 std::vector<std::uint8_t>& file) {
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    file.clear();
    if (!encoded) return false;
    file.assign(buffer, buffer + size);
    return true;
}

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

bool encode_jpeg(const BgrRows& picture, const JpegSettings& settings,
                 std::vector<std::uint8_t>& file) {
    file.clear();
    if (picture.width <= 0 || picture.height <= 0 || picture.rows == nullptr) return false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool encoded = encode_rows(picture, settings, &buffer, &size);
    try {
        return take_buffer(encoded, buffer, size, file);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool encode_jpeg(const CameraFrame& frame, const JpegSettings& settings,
                 std::vector<std::uint8_t>& file) {
    file.clear();
    if (frame.width <= 0 || frame.width % 2 != 0 || frame.height <= 0 || frame.groups == nullptr) {
        return false;
    }
    try {
        Planes planes;
        planes.luma_rows = settings.quality >= JPEG_FULL_COLOUR_QUALITY ? 8 : 16;
        // An MCU is 16 pixels across: the luma is padded to 16, each chroma to 8.
        planes.luma_stride = round_up(static_cast<std::size_t>(frame.width), 16);
        planes.chroma_stride = planes.luma_stride / 2;
        const std::size_t luma_bytes = planes.luma_stride * 16;
        const std::size_t chroma_bytes = planes.chroma_stride * 8;
        std::vector<std::uint8_t> memory(luma_bytes + 2 * chroma_bytes + 2 * planes.chroma_stride);
        planes.luma = memory.data();
        planes.cb = planes.luma + luma_bytes;
        planes.cr = planes.cb + chroma_bytes;
        planes.scratch_cb = planes.cr + chroma_bytes;
        planes.scratch_cr = planes.scratch_cb + planes.chroma_stride;
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        const bool encoded = encode_planes(frame, settings, planes, &buffer, &size);
        return take_buffer(encoded, buffer, size, file);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace qvx::pipeline
