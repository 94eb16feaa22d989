#include "pipeline/convert_yuv420.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvx::pipeline {
namespace {

std::uint8_t scale_luma(int y) {
    return static_cast<std::uint8_t>((220 * y + 128 + 16 * 256) >> 8);
}

std::uint8_t scale_chroma(int c) {
    return static_cast<std::uint8_t>(((225 * (c - 128) + 128) >> 8) + 128);
}

bool valid(const Yuv420Frame& frame) {
    return frame.groups != nullptr && frame.width > 0 && frame.height > 0 && frame.width % 2 == 0 &&
           frame.height % 2 == 0;
}

// The memory rows of the two picture rows that make output rows 2 * pair and 2 * pair + 1: the
// turn takes the picture's rows from the other end.
struct RowPair {
    const std::uint8_t* first;
    const std::uint8_t* second;
};

RowPair rows_for(const Yuv420Frame& frame, int pair, bool turn) {
    const std::size_t row_bytes = static_cast<std::size_t>(frame.width) * 2;
    const auto memory_row = [&](int output_row) {
        const int picture_row = turn ? frame.height - 1 - output_row : output_row;
        const int row = frame.bottom_up ? frame.height - 1 - picture_row : picture_row;
        return frame.groups + row_bytes * static_cast<std::size_t>(row);
    };
    return {memory_row(2 * pair), memory_row(2 * pair + 1)};
}

// Groups [from, to) of a row pair, scalar; `out_x` is the output column of group `from`'s first
// pixel (its last pixel when turned, the pixels then going leftwards).
void scalar_groups(const Yuv420Planes& out, int pair, const RowPair& rows, int from, int to,
                   int width, bool turn) {
    std::uint8_t* y0 = out.y + out.y_stride * static_cast<std::size_t>(2 * pair);
    std::uint8_t* y1 = y0 + out.y_stride;
    std::uint8_t* u = out.u + out.c_stride * static_cast<std::size_t>(pair);
    std::uint8_t* v = out.v + out.c_stride * static_cast<std::size_t>(pair);
    for (int g = from; g < to; ++g) {
        const std::uint8_t* a = rows.first + 4 * g;
        const std::uint8_t* b = rows.second + 4 * g;
        const int x = turn ? width - 2 - 2 * g : 2 * g;  // the group's left output pixel
        // Turned, the group's second pixel stands left of its first.
        y0[x + (turn ? 1 : 0)] = scale_luma(a[1]);
        y0[x + (turn ? 0 : 1)] = scale_luma(a[3]);
        y1[x + (turn ? 1 : 0)] = scale_luma(b[1]);
        y1[x + (turn ? 0 : 1)] = scale_luma(b[3]);
        u[x / 2] = scale_chroma((a[2] + b[2] + 1) >> 1);
        v[x / 2] = scale_chroma((a[0] + b[0] + 1) >> 1);
    }
}

#if defined(__SSE2__)

// 16 bytes in reverse order.
inline __m128i reverse_bytes(__m128i x) {
    x = _mm_shufflelo_epi16(x, 0x1B);
    x = _mm_shufflehi_epi16(x, 0x1B);
    x = _mm_shuffle_epi32(x, 0x4E);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Sixteen lumas (the high bytes of two vectors of eight groups' words) scaled.
inline __m128i luma16(__m128i lo, __m128i hi) {
    const __m128i k220 = _mm_set1_epi16(220);
    const __m128i bias = _mm_set1_epi16(128 + 16 * 256);
    const __m128i a =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(lo, 8), k220), bias), 8);
    const __m128i b =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(hi, 8), k220), bias), 8);
    return _mm_packus_epi16(a, b);
}

// Eight chroma bytes in 16-bit lanes scaled and packed (the upper eight bytes are zero).
inline __m128i chroma_words(__m128i c) {
    const __m128i k225 = _mm_set1_epi16(225);
    const __m128i half = _mm_set1_epi16(128);
    const __m128i t =
        _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(c, half), k225), half), 8);
    return _mm_add_epi16(t, half);
}

void sse2_pair(const Yuv420Planes& out, int pair, const RowPair& rows, int width, bool turn) {
    const int groups = width / 2;
    std::uint8_t* y0 = out.y + out.y_stride * static_cast<std::size_t>(2 * pair);
    std::uint8_t* y1 = y0 + out.y_stride;
    std::uint8_t* u = out.u + out.c_stride * static_cast<std::size_t>(pair);
    std::uint8_t* v = out.v + out.c_stride * static_cast<std::size_t>(pair);
    const __m128i low = _mm_set1_epi16(0x00FF);
    int g = 0;
    // Sixteen groups (32 pixels of each row) a step.
    for (; g + 16 <= groups; g += 16) {
        const auto load = [](const std::uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const std::uint8_t* a = rows.first + 4 * g;
        const std::uint8_t* b = rows.second + 4 * g;
        const __m128i a0 = load(a), a1 = load(a + 16), a2 = load(a + 32), a3 = load(a + 48);
        const __m128i b0 = load(b), b1 = load(b + 16), b2 = load(b + 32), b3 = load(b + 48);
        __m128i ya_lo = luma16(a0, a1), ya_hi = luma16(a2, a3);
        __m128i yb_lo = luma16(b0, b1), yb_hi = luma16(b2, b3);
        // Chroma bytes Cr, Cb of eight groups, the two rows averaged.
        const __m128i c01 =
            _mm_avg_epu8(_mm_packus_epi16(_mm_and_si128(a0, low), _mm_and_si128(a1, low)),
                         _mm_packus_epi16(_mm_and_si128(b0, low), _mm_and_si128(b1, low)));
        const __m128i c23 =
            _mm_avg_epu8(_mm_packus_epi16(_mm_and_si128(a2, low), _mm_and_si128(a3, low)),
                         _mm_packus_epi16(_mm_and_si128(b2, low), _mm_and_si128(b3, low)));
        __m128i cr = _mm_packus_epi16(chroma_words(_mm_and_si128(c01, low)),
                                      chroma_words(_mm_and_si128(c23, low)));
        __m128i cb = _mm_packus_epi16(chroma_words(_mm_srli_epi16(c01, 8)),
                                      chroma_words(_mm_srli_epi16(c23, 8)));
        int x = 2 * g;
        if (turn) {
            // The 32 pixels land at the mirrored place, in reverse order.
            x = width - 2 * g - 32;
            const __m128i t0 = reverse_bytes(ya_hi);
            ya_hi = reverse_bytes(ya_lo);
            ya_lo = t0;
            const __m128i t1 = reverse_bytes(yb_hi);
            yb_hi = reverse_bytes(yb_lo);
            yb_lo = t1;
            cr = reverse_bytes(cr);
            cb = reverse_bytes(cb);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), ya_lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x + 16), ya_hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), yb_lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x + 16), yb_hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), cb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), cr);
    }
    scalar_groups(out, pair, rows, g, groups, width, turn);
}

#endif

}  // namespace

namespace detail {

void convert_yuv420_scalar(const Yuv420Planes& out, const Yuv420Frame& frame, bool turn) {
    if (!valid(frame)) return;
    for (int pair = 0; pair < frame.height / 2; ++pair) {
        scalar_groups(out, pair, rows_for(frame, pair, turn), 0, frame.width / 2, frame.width,
                      turn);
    }
}

void convert_yuv420_sse2(const Yuv420Planes& out, const Yuv420Frame& frame, bool turn) {
#if defined(__SSE2__)
    if (!valid(frame)) return;
    const std::size_t row_bytes = static_cast<std::size_t>(frame.width) * 2;
    const int pairs = frame.height / 2;
    for (int pair = 0; pair < pairs; ++pair) {
        // The frame has just been written by the thread that read it from the camera, so it
        // sits in another core's cache or in memory: the next two rows are asked for ahead,
        // which keeps more of them on their way than the processor's own prefetch does.
        if (pair + 1 < pairs) {
            const RowPair next = rows_for(frame, pair + 1, turn);
            for (std::size_t at = 0; at < row_bytes; at += 64) {
                _mm_prefetch(reinterpret_cast<const char*>(next.first + at), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(next.second + at), _MM_HINT_T0);
            }
        }
        sse2_pair(out, pair, rows_for(frame, pair, turn), frame.width, turn);
    }
#else
    convert_yuv420_scalar(out, frame, turn);
#endif
}

}  // namespace detail

void convert_yuv420(const Yuv420Planes& out, const Yuv420Frame& frame, bool turn) {
    detail::convert_yuv420_sse2(out, frame, turn);
}

}  // namespace qvx::pipeline
