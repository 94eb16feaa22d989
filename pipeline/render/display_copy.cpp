#include "pipeline/render/display_copy.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace qvx::render {

namespace {

void expand_row_scalar(std::uint8_t* out, const std::uint8_t* in, int pixels) {
    for (int x = 0; x < pixels; ++x) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0xFF;
        out += 4;
        in += 3;
    }
}

// Sixteen pixels per step: four loads of 12 source bytes, each spread over 16 output bytes.
// Every load reads 16 bytes, so the last 16 pixels of a row (whose loads would run past the
// row) go through the scalar loop.
__attribute__((target("ssse3"))) void expand_row_ssse3(std::uint8_t* out, const std::uint8_t* in,
                                                       int pixels) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 16 + 6 <= pixels; x += 16) {
        for (int part = 0; part < 4; ++part) {
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + part * 12));
            const __m128i px = _mm_or_si128(_mm_shuffle_epi8(src, spread), alpha);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + part * 16), px);
        }
        in += 48;
        out += 64;
    }
    expand_row_scalar(out, in, pixels - x);
}

bool has_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

}  // namespace

void copy_to_display(const QImage& frame, QImage& display) {
    if (frame.format() != QImage::Format_BGR888) {
        display = frame.convertToFormat(QImage::Format_RGB32);
        return;
    }
    if (display.size() != frame.size() || display.format() != QImage::Format_RGB32) {
        display = QImage(frame.size(), QImage::Format_RGB32);
        if (display.isNull()) return;
    }
    const int width = frame.width();
    const bool ssse3 = has_ssse3();
    for (int y = 0; y < frame.height(); ++y) {
        const std::uint8_t* in = frame.constScanLine(y);
        std::uint8_t* out = display.scanLine(y);
        if (ssse3) {
            expand_row_ssse3(out, in, width);
        } else {
            expand_row_scalar(out, in, width);
        }
    }
}

}  // namespace qvx::render
