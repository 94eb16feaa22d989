#include "pipeline/render/display_copy_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QVX_DISPLAY_COPY_SSSE3 1
#endif

namespace qvx::render {

void expand_bgr_row_scalar(std::uint8_t* out, const std::uint8_t* in, int pixels) {
    for (int x = 0; x < pixels; ++x) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0xFF;
        out += 4;
        in += 3;
    }
}

#ifdef QVX_DISPLAY_COPY_SSSE3

namespace {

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
    expand_bgr_row_scalar(out, in, pixels - x);
}

}  // namespace

bool expand_bgr_row_is_vectorised() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

void expand_bgr_row(std::uint8_t* out, const std::uint8_t* in, int pixels) {
    if (expand_bgr_row_is_vectorised()) {
        expand_row_ssse3(out, in, pixels);
    } else {
        expand_bgr_row_scalar(out, in, pixels);
    }
}

#else

bool expand_bgr_row_is_vectorised() {
    return false;
}

void expand_bgr_row(std::uint8_t* out, const std::uint8_t* in, int pixels) {
    expand_bgr_row_scalar(out, in, pixels);
}

#endif

}  // namespace qvx::render
