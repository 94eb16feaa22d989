// SSSE3 converters: 16 pixels (32 input bytes, 48 output bytes) per step.
//
// The same arithmetic, shuffles and counting as the AVX2 version (see convert_avx2.cpp for why
// each step is exact), one 16-pixel unit per step. Target attributes rather than -mssse3 on the
// file, for the same reason as there.

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <type_traits>

#include "pipeline/convert_driver.h"
#include "pipeline/convert_kernels.h"
#include "pipeline/convert_masks.h"
#include "pipeline/convert_pair_steps.h"

#define QVX_SSSE3 __attribute__((target("ssse3")))
#define QVX_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

namespace qvx::pipeline::detail {
namespace {

QVX_SSSE3_INLINE __m128i load_mask(const ShuffleMask& mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(mask.data()));
}

QVX_SSSE3_INLINE __m128i load(const std::uint8_t* in) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

QVX_SSSE3_INLINE void store(std::uint8_t* out, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

struct ColorConstants {
    __m128i dup_even;
    __m128i dup_odd;
    __m128i coef_rb;  // words 359, 454: red from Cr', blue from Cb'
    __m128i coef_g;   // words -183, -88
    __m128i sign;
    __m128i floor;
    __m128i m[3][3];
};

QVX_SSSE3_INLINE ColorConstants color_constants() {
    ColorConstants k;
    k.dup_even = load_mask(DUP_EVEN_WORDS);
    k.dup_odd = load_mask(DUP_ODD_WORDS);
    k.coef_rb = _mm_set1_epi32((454 << 16) | 359);
    k.coef_g = _mm_set1_epi32(static_cast<int>((0xFFFFu & static_cast<unsigned>(-88)) << 16 |
                                               (0xFFFFu & static_cast<unsigned>(-183))));
    k.sign = _mm_set1_epi16(static_cast<short>(0x8000));
    k.floor = _mm_set1_epi16(16);
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (int source = 0; source < 3; ++source) {
            k.m[chunk][source] = load_mask(INTERLEAVE_MASK[chunk][source]);
        }
    }
    return k;
}

// Blue, green and red of the 8 pixels of `v`, as 16-bit words before clamping;
// `y` gets the (raised, with FLOOR) lumas.
template <bool FLOOR>
QVX_SSSE3_INLINE void color_words(const ColorConstants& k, __m128i v, __m128i& b, __m128i& g,
                                  __m128i& r, __m128i& y) {
    y = _mm_srli_epi16(v, 8);
    if constexpr (FLOOR) y = _mm_max_epi16(y, k.floor);
    const __m128i c = _mm_xor_si128(_mm_slli_epi16(v, 8), k.sign);  // (C - 128) * 256
    const __m128i rb = _mm_mulhi_epi16(c, k.coef_rb);
    const __m128i gs = _mm_madd_epi16(c, k.coef_g);
    r = _mm_add_epi16(y, _mm_shuffle_epi8(rb, k.dup_even));
    b = _mm_add_epi16(y, _mm_shuffle_epi8(rb, k.dup_odd));
    g = _mm_add_epi16(y, _mm_shuffle_epi8(gs, k.dup_odd));
}

struct GrayConstants {
    __m128i m0, m1, m2;
};

QVX_SSSE3_INLINE GrayConstants gray_constants() {
    return {load_mask(GRAY_MASK[0]), load_mask(GRAY_MASK[1]), load_mask(GRAY_MASK[2])};
}

struct GrayMap {
    __m128i floor;
    QVX_SSSE3_INLINE __m128i operator()(__m128i y) const { return _mm_max_epu8(y, floor); }
};

// Y > threshold exactly when the saturating Y - threshold is not zero.
struct BinarizeMap {
    __m128i limit, white, span;
    QVX_SSSE3_INLINE __m128i operator()(__m128i y) const {
        const __m128i not_above = _mm_cmpeq_epi8(_mm_subs_epu8(y, limit), _mm_setzero_si128());
        return _mm_sub_epi8(white, _mm_and_si128(not_above, span));
    }
};

// The kernels that the shared driver (convert_driver.h) runs.
struct Ssse3Kernels {
    static constexpr std::size_t STEP_GROUPS = 8;  // 32 input bytes

    // Counting policies of the step loops (see convert_kernels.h). Each is told the lumas of a
    // step either as 16-bit words (two vectors of 8, any order) or as the step's input bytes.
    struct NoCounting {
        static constexpr bool WANTS_WORDS = false;
        QVX_SSSE3_INLINE void words(__m128i, __m128i) {}
        QVX_SSSE3_INLINE void input(const std::uint8_t*) {}
        void finish() {}
    };

    struct PixelCounting {
        static constexpr bool WANTS_WORDS = false;
        LumaCounts* counts;
        QVX_SSSE3_INLINE void words(__m128i, __m128i) {}
        QVX_SSSE3_INLINE void input(const std::uint8_t* in) {
            counts->count_pairs(in, STEP_GROUPS);
        }
        void finish() {}
    };

    // Pair counting as in the AVX2 version (see there). The indices stay 32-bit: SSSE3 has no
    // unsigned pack to 16 bits.
    class PairCounting {
      public:
        static constexpr bool WANTS_WORDS = true;
        using Steps = ParkedPairSteps<std::uint32_t, STEP_GROUPS>;
        using Ring = Steps::Ring;

        PairCounting(std::uint32_t* table, Ring& ring) : steps_(table, ring) {}

        // Words are (first luma, second luma) of each group in the two halves of a 32-bit lane;
        // pmaddwd by (1, 256) turns each lane into its pair index.
        QVX_SSSE3_INLINE void words(__m128i a, __m128i b) {
            const __m128i weights = _mm_set1_epi32(1 | (256 << 16));
            const __m128i ia = _mm_madd_epi16(a, weights);
            const __m128i ib = _mm_madd_epi16(b, weights);
            const __m128i first = _mm_shuffle_epi32(ia, 0);
            const __m128i same =
                _mm_and_si128(_mm_cmpeq_epi32(ia, first), _mm_cmpeq_epi32(ib, first));
            if (_mm_movemask_epi8(same) != 0xFFFF) {
                std::uint32_t* slot = steps_.slot();
                _mm_store_si128(reinterpret_cast<__m128i*>(slot), ia);
                _mm_store_si128(reinterpret_cast<__m128i*>(slot + 4), ib);
                steps_.park();
            } else {
                steps_.add_step(static_cast<std::uint32_t>(_mm_cvtsi128_si32(ia)));
            }
            steps_.next();
        }
        QVX_SSSE3_INLINE void input(const std::uint8_t* in) {
            words(_mm_srli_epi16(load(in), 8), _mm_srli_epi16(load(in + 16), 8));
        }
        void finish() { steps_.finish(); }

      private:
        Steps steps_;
    };

    // Folds a pair table into `histogram` and clears it: row sums count the second lumas, column
    // sums the first. Column sums are gathered 64 at a time to stay in registers.
    QVX_SSSE3 static void fold_pairs(std::uint32_t* table, Histogram& histogram, bool floor16) {
        const __m128i zero = _mm_setzero_si128();
        alignas(16) std::uint32_t rows[256];
        for (std::size_t second = 0; second < 256; ++second) rows[second] = 0;
        for (std::size_t part = 0; part < 256; part += 64) {
            __m128i columns[16];
            for (__m128i& c : columns) c = zero;
            for (std::size_t second = 0; second < 256; ++second) {
                std::uint32_t* row = table + second * 256 + part;
                __m128i sum = zero;
                for (int k = 0; k < 16; ++k) {
                    __m128i* at = reinterpret_cast<__m128i*>(row + 4 * k);
                    const __m128i v = _mm_loadu_si128(at);
                    columns[k] = _mm_add_epi32(columns[k], v);
                    sum = _mm_add_epi32(sum, v);
                    _mm_storeu_si128(at, zero);
                }
                sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
                sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
                rows[second] += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
            }
            for (int k = 0; k < 16; ++k) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(histogram.data() + part + 4 * k),
                                 columns[k]);
            }
        }
        for (std::size_t i = 0; i < 256; ++i) histogram[i] += rows[i];
        if (floor16) floor_histogram(histogram);
    }

    template <bool FLOOR, bool NEGATE, typename Counting>
    QVX_SSSE3 static void color_steps(std::uint8_t* out, const std::uint8_t* in, std::size_t steps,
                                      Counting& counting) {
        Counting copy = counting;  // see ParkedPairSteps
        color_loop<FLOOR, NEGATE>(out, in, steps, copy);
        counting = copy;
    }

    template <bool FLOOR, bool NEGATE, typename Counting>
    QVX_SSSE3_INLINE static void color_loop(std::uint8_t* out, const std::uint8_t* in,
                                            std::size_t steps, Counting& counting) {
        const ColorConstants k = color_constants();
        const __m128i ones = _mm_set1_epi8(-1);
        for (std::size_t s = 0; s < steps; ++s, in += 32, out += 48) {
            __m128i ba, ga, ra, ya, bb, gb, rb, yb;
            color_words<FLOOR>(k, load(in), ba, ga, ra, ya);
            color_words<FLOOR>(k, load(in + 16), bb, gb, rb, yb);
            const __m128i bg_a = _mm_packus_epi16(ba, ga);
            const __m128i bg_b = _mm_packus_epi16(bb, gb);
            const __m128i rr = _mm_packus_epi16(ra, rb);
            __m128i x0 = _mm_or_si128(_mm_shuffle_epi8(bg_a, k.m[0][SOURCE_BG_A]),
                                      _mm_shuffle_epi8(rr, k.m[0][SOURCE_RR]));
            __m128i x1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bg_a, k.m[1][SOURCE_BG_A]),
                                                   _mm_shuffle_epi8(bg_b, k.m[1][SOURCE_BG_B])),
                                      _mm_shuffle_epi8(rr, k.m[1][SOURCE_RR]));
            __m128i x2 = _mm_or_si128(_mm_shuffle_epi8(bg_b, k.m[2][SOURCE_BG_B]),
                                      _mm_shuffle_epi8(rr, k.m[2][SOURCE_RR]));
            if constexpr (NEGATE) {
                x0 = _mm_xor_si128(x0, ones);
                x1 = _mm_xor_si128(x1, ones);
                x2 = _mm_xor_si128(x2, ones);
            }
            store(out, x0);
            store(out + 16, x1);
            store(out + 32, x2);
            if constexpr (Counting::WANTS_WORDS) {
                counting.words(ya, yb);
            } else {
                counting.input(in);
            }
        }
    }

    // Output chunks 0..2 take their lumas from 16 bytes at 0, 8 and 16. Grey, or
    // binarised by `threshold` when BINARIZE.
    template <bool BINARIZE, typename Counting>
    QVX_SSSE3 static void gray_steps(std::uint8_t* out, const std::uint8_t* in, std::size_t steps,
                                     std::uint8_t threshold, Counting& counting) {
        Counting copy = counting;  // see ParkedPairSteps
        gray_loop<BINARIZE>(out, in, steps, threshold, copy);
        counting = copy;
    }

    template <bool BINARIZE, typename Counting>
    QVX_SSSE3_INLINE static void gray_loop(std::uint8_t* out, const std::uint8_t* in,
                                           std::size_t steps, std::uint8_t threshold,
                                           Counting& counting) {
        const GrayConstants k = gray_constants();
        using Map = std::conditional_t<BINARIZE, BinarizeMap, GrayMap>;
        Map map;
        if constexpr (BINARIZE) {
            map = {_mm_set1_epi8(static_cast<char>(threshold)),
                   _mm_set1_epi8(static_cast<char>(252)),
                   _mm_set1_epi8(static_cast<char>(252 - 16))};
        } else {
            map = {_mm_set1_epi8(16)};
        }
        for (std::size_t s = 0; s < steps; ++s, in += 32, out += 48) {
            store(out, map(_mm_shuffle_epi8(load(in), k.m0)));
            store(out + 16, map(_mm_shuffle_epi8(load(in + 8), k.m1)));
            store(out + 32, map(_mm_shuffle_epi8(load(in + 16), k.m2)));
            counting.input(in);
        }
    }
};

}  // namespace

constinit const ConverterSet SSSE3_CONVERTERS =
    VectorConverters<Ssse3Kernels>::table(CONVERT_ISA_SSSE3, "ssse3");

}  // namespace qvx::pipeline::detail

#endif
