// AVX2 converters: 32 pixels (64 input bytes, 96 output bytes) per step.
//
// The functions carry target attributes instead of the file being built with -mavx2, so that
// nothing else in this file (library templates included) can end up with AVX2 instructions and
// be picked by the linker for a processor without them.
//
// The colour arithmetic stays exact in 16-bit lanes:
// - (256 * Y + X) >> 8 == Y + (X >> 8) for integers, so each channel is Y plus a chroma term;
// - the blue and red terms are pmulhw of (C - 128) * 256 by 454 or 359, which is exactly
//   floor(454 * Cb' / 256) and floor(359 * Cr' / 256);
// - the green sum 183 * Cr' + 88 * Cb' reaches 34,688 and does not fit 16 bits, so it is formed
//   by pmaddwd in 32 bits, scaled by 256; its upper 16 bits are the floor of the sum over 256;
// - the final packus clamps to 0..255, which is the clamp of the formulas.
// Each 128-bit lane does the 16-pixel unit described in convert_masks.h. The two input vectors
// are loaded so that lane 0 holds pixels 0..15 of the step and lane 1 pixels 16..31; then every
// shuffle stays inside its lane and three lane permutes put the output in order.

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <type_traits>

#include "pipeline/convert_driver.h"
#include "pipeline/convert_kernels.h"
#include "pipeline/convert_masks.h"
#include "pipeline/convert_pair_steps.h"

#define QVX_AVX2 __attribute__((target("avx2")))
#define QVX_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace qvx::pipeline::detail {
namespace {

QVX_AVX2_INLINE __m256i broadcast(const ShuffleMask& mask) {
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

QVX_AVX2_INLINE __m256i pair(const ShuffleMask& low, const ShuffleMask& high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low.data()))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(high.data())), 1);
}

// 16 bytes at `low` into lane 0, 16 bytes at `high` into lane 1.
QVX_AVX2_INLINE __m256i load_lanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

QVX_AVX2_INLINE __m256i load(const std::uint8_t* in) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}

QVX_AVX2_INLINE void store(std::uint8_t* out, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

struct ColorConstants {
    __m256i dup_even;
    __m256i dup_odd;
    __m256i coef_rb;  // words 359, 454: red from Cr', blue from Cb'
    __m256i coef_g;   // words -183, -88
    __m256i sign;
    __m256i floor;
    __m256i m[3][3];
};

QVX_AVX2_INLINE ColorConstants color_constants() {
    ColorConstants k;
    k.dup_even = broadcast(DUP_EVEN_WORDS);
    k.dup_odd = broadcast(DUP_ODD_WORDS);
    k.coef_rb = _mm256_set1_epi32((454 << 16) | 359);
    k.coef_g = _mm256_set1_epi32(static_cast<int>((0xFFFFu & static_cast<unsigned>(-88)) << 16 |
                                                  (0xFFFFu & static_cast<unsigned>(-183))));
    k.sign = _mm256_set1_epi16(static_cast<short>(0x8000));
    k.floor = _mm256_set1_epi16(16);
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (int source = 0; source < 3; ++source) {
            k.m[chunk][source] = broadcast(INTERLEAVE_MASK[chunk][source]);
        }
    }
    return k;
}

// Blue, green and red of the 8 pixels of each lane of `v`, as 16-bit words before clamping;
// `y` gets the (raised, with FLOOR) lumas.
template <bool FLOOR>
QVX_AVX2_INLINE void color_words(const ColorConstants& k, __m256i v, __m256i& b, __m256i& g,
                                 __m256i& r, __m256i& y) {
    y = _mm256_srli_epi16(v, 8);
    if constexpr (FLOOR) y = _mm256_max_epi16(y, k.floor);
    const __m256i c = _mm256_xor_si256(_mm256_slli_epi16(v, 8), k.sign);  // (C - 128) * 256
    const __m256i rb = _mm256_mulhi_epi16(c, k.coef_rb);
    const __m256i gs = _mm256_madd_epi16(c, k.coef_g);
    r = _mm256_add_epi16(y, _mm256_shuffle_epi8(rb, k.dup_even));
    b = _mm256_add_epi16(y, _mm256_shuffle_epi8(rb, k.dup_odd));
    g = _mm256_add_epi16(y, _mm256_shuffle_epi8(gs, k.dup_odd));
}

struct GrayConstants {
    __m256i m01, m20, m12;
};

QVX_AVX2_INLINE GrayConstants gray_constants() {
    return {pair(GRAY_MASK[0], GRAY_MASK[1]), pair(GRAY_MASK[2], GRAY_MASK[0]),
            pair(GRAY_MASK[1], GRAY_MASK[2])};
}

struct GrayMap {
    __m256i floor;
    QVX_AVX2_INLINE __m256i operator()(__m256i y) const { return _mm256_max_epu8(y, floor); }
};

// Y > threshold exactly when the saturating Y - threshold is not zero.
struct BinarizeMap {
    __m256i limit, white, span;
    QVX_AVX2_INLINE __m256i operator()(__m256i y) const {
        const __m256i not_above =
            _mm256_cmpeq_epi8(_mm256_subs_epu8(y, limit), _mm256_setzero_si256());
        return _mm256_sub_epi8(white, _mm256_and_si256(not_above, span));
    }
};

// The kernels that the shared driver (convert_driver.h) runs.
struct Avx2Kernels {
    static constexpr std::size_t STEP_GROUPS = 16;  // 64 input bytes

    // Counting policies of the step loops (see convert_kernels.h). Each is told the lumas of a
    // step either as 16-bit words (two vectors of 16, any order) or as the step's input bytes.
    struct NoCounting {
        static constexpr bool WANTS_WORDS = false;
        QVX_AVX2_INLINE void words(__m256i, __m256i) {}
        QVX_AVX2_INLINE void input(const std::uint8_t*) {}
        void finish() {}
    };

    struct PixelCounting {
        static constexpr bool WANTS_WORDS = false;
        LumaCounts* counts;
        QVX_AVX2_INLINE void words(__m256i, __m256i) {}
        QVX_AVX2_INLINE void input(const std::uint8_t* in) { counts->count_pairs(in, STEP_GROUPS); }
        void finish() {}
    };

    // Pair counting (convert_kernels.h, convert_pair_steps.h): the 16 pair indices of a step
    // packed into 16-bit words, parked or added at once.
    class PairCounting {
      public:
        static constexpr bool WANTS_WORDS = true;
        using Steps = ParkedPairSteps<std::uint16_t, STEP_GROUPS>;
        using Ring = Steps::Ring;

        PairCounting(std::uint32_t* table, Ring& ring) : steps_(table, ring) {}

        // Words are (first luma, second luma) of each group in the two halves of a 32-bit lane;
        // pmaddwd by (1, 256) turns each lane into its pair index, at most 65,535.
        QVX_AVX2_INLINE void words(__m256i a, __m256i b) {
            const __m256i weights = _mm256_set1_epi32(1 | (256 << 16));
            const __m256i index =
                _mm256_packus_epi32(_mm256_madd_epi16(a, weights), _mm256_madd_epi16(b, weights));
            const __m256i first = _mm256_broadcastw_epi16(_mm256_castsi256_si128(index));
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(index, first)) != -1) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(steps_.slot()), index);
                steps_.park();
            } else {
                steps_.add_step(static_cast<std::uint16_t>(_mm256_cvtsi256_si32(index)));
            }
            steps_.next();
        }
        QVX_AVX2_INLINE void input(const std::uint8_t* in) {
            words(_mm256_srli_epi16(load(in), 8), _mm256_srli_epi16(load(in + 32), 8));
        }
        void finish() { steps_.finish(); }

      private:
        Steps steps_;
    };

    // Folds a pair table into `histogram` and clears it: row sums count the second lumas, column
    // sums the first.
    QVX_AVX2 static void fold_pairs(std::uint32_t* table, Histogram& histogram, bool floor16) {
        __m256i columns[32];
        for (__m256i& c : columns) c = _mm256_setzero_si256();
        const __m256i zero = _mm256_setzero_si256();
        for (std::size_t second = 0; second < 256; ++second) {
            std::uint32_t* row = table + second * 256;
            __m256i sum = zero;
            for (int k = 0; k < 32; ++k) {
                __m256i* at = reinterpret_cast<__m256i*>(row + 8 * k);
                const __m256i v = _mm256_loadu_si256(at);
                columns[k] = _mm256_add_epi32(columns[k], v);
                sum = _mm256_add_epi32(sum, v);
                _mm256_storeu_si256(at, zero);
            }
            __m128i s =
                _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
            s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
            s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
            histogram[second] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
        }
        for (int k = 0; k < 32; ++k) {
            __m256i* at = reinterpret_cast<__m256i*>(histogram.data() + 8 * k);
            _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), columns[k]));
        }
        if (floor16) floor_histogram(histogram);
    }

    template <bool FLOOR, bool NEGATE, typename Counting>
    QVX_AVX2 static void color_steps(std::uint8_t* out, const std::uint8_t* in, std::size_t steps,
                                     Counting& counting) {
        Counting copy = counting;  // see ParkedPairSteps
        color_loop<FLOOR, NEGATE>(out, in, steps, copy);
        counting = copy;
    }

    template <bool FLOOR, bool NEGATE, typename Counting>
    QVX_AVX2_INLINE static void color_loop(std::uint8_t* out, const std::uint8_t* in,
                                           std::size_t steps, Counting& counting) {
        const ColorConstants k = color_constants();
        const __m256i ones = _mm256_set1_epi8(-1);
        for (std::size_t s = 0; s < steps; ++s, in += 64, out += 96) {
            __m256i ba, ga, ra, ya, bb, gb, rb, yb;
            color_words<FLOOR>(k, load_lanes(in, in + 32), ba, ga, ra, ya);
            color_words<FLOOR>(k, load_lanes(in + 16, in + 48), bb, gb, rb, yb);
            const __m256i bg_a = _mm256_packus_epi16(ba, ga);
            const __m256i bg_b = _mm256_packus_epi16(bb, gb);
            const __m256i rr = _mm256_packus_epi16(ra, rb);
            __m256i x0 = _mm256_or_si256(_mm256_shuffle_epi8(bg_a, k.m[0][SOURCE_BG_A]),
                                         _mm256_shuffle_epi8(rr, k.m[0][SOURCE_RR]));
            __m256i x1 =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(bg_a, k.m[1][SOURCE_BG_A]),
                                                _mm256_shuffle_epi8(bg_b, k.m[1][SOURCE_BG_B])),
                                _mm256_shuffle_epi8(rr, k.m[1][SOURCE_RR]));
            __m256i x2 = _mm256_or_si256(_mm256_shuffle_epi8(bg_b, k.m[2][SOURCE_BG_B]),
                                         _mm256_shuffle_epi8(rr, k.m[2][SOURCE_RR]));
            if constexpr (NEGATE) {
                x0 = _mm256_xor_si256(x0, ones);
                x1 = _mm256_xor_si256(x1, ones);
                x2 = _mm256_xor_si256(x2, ones);
            }
            // x0 = chunks 0 | 3, x1 = chunks 1 | 4, x2 = chunks 2 | 5.
            store(out, _mm256_permute2x128_si256(x0, x1, 0x20));
            store(out + 32, _mm256_permute2x128_si256(x2, x0, 0x30));
            store(out + 64, _mm256_permute2x128_si256(x1, x2, 0x31));
            if constexpr (Counting::WANTS_WORDS) {
                counting.words(ya, yb);
            } else {
                counting.input(in);
            }
        }
    }

    // Output chunks 0..5 take their lumas from 16 bytes at 0, 8, 16, 32, 40 and 48. Grey, or
    // binarised by `threshold` when BINARIZE.
    template <bool BINARIZE, typename Counting>
    QVX_AVX2 static void gray_steps(std::uint8_t* out, const std::uint8_t* in, std::size_t steps,
                                    std::uint8_t threshold, Counting& counting) {
        Counting copy = counting;  // see ParkedPairSteps
        gray_loop<BINARIZE>(out, in, steps, threshold, copy);
        counting = copy;
    }

    template <bool BINARIZE, typename Counting>
    QVX_AVX2_INLINE static void gray_loop(std::uint8_t* out, const std::uint8_t* in,
                                          std::size_t steps, std::uint8_t threshold,
                                          Counting& counting) {
        const GrayConstants k = gray_constants();
        using Map = std::conditional_t<BINARIZE, BinarizeMap, GrayMap>;
        Map map;
        if constexpr (BINARIZE) {
            map = {_mm256_set1_epi8(static_cast<char>(threshold)),
                   _mm256_set1_epi8(static_cast<char>(252)),
                   _mm256_set1_epi8(static_cast<char>(252 - 16))};
        } else {
            map = {_mm256_set1_epi8(16)};
        }
        for (std::size_t s = 0; s < steps; ++s, in += 64, out += 96) {
            store(out, map(_mm256_shuffle_epi8(load_lanes(in, in + 8), k.m01)));
            store(out + 32, map(_mm256_shuffle_epi8(load_lanes(in + 16, in + 32), k.m20)));
            store(out + 64, map(_mm256_shuffle_epi8(load_lanes(in + 40, in + 48), k.m12)));
            counting.input(in);
        }
    }
};

}  // namespace

constinit const ConverterSet AVX2_CONVERTERS =
    VectorConverters<Avx2Kernels>::table(CONVERT_ISA_AVX2, "avx2");

}  // namespace qvx::pipeline::detail

#endif
