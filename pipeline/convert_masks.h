#pragma once

// Byte-shuffle masks shared by the SSSE3 and AVX2 converters. Data only (no code), so that the
// vector files can include it without pulling inline functions into their targets.
//
// Both vector versions work on 16-pixel units per 128-bit lane: two 16-byte input vectors
// (pixels 0..7 and 8..15), from which they form three byte vectors
//   BG_A = B of pixels 0..7, then G of pixels 0..7
//   BG_B = B of pixels 8..15, then G of pixels 8..15
//   RR   = R of pixels 0..15
// and interleave them into the 48 output bytes, chunk k (16 bytes) at a time.

#include <array>
#include <cstdint>

namespace qvx::pipeline::detail {

using ShuffleMask = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t MASK_ZERO = 0x80;

enum InterleaveSource : int { SOURCE_BG_A = 0, SOURCE_BG_B = 1, SOURCE_RR = 2 };

constexpr ShuffleMask make_interleave_mask(int chunk, int source) {
    ShuffleMask mask{};
    for (int j = 0; j < 16; ++j) {
        const int o = 16 * chunk + j;
        const int pixel = o / 3;
        const int channel = o % 3;  // 0 blue, 1 green, 2 red
        int from = SOURCE_RR;
        int index = pixel;
        if (channel == 0) {
            from = pixel < 8 ? SOURCE_BG_A : SOURCE_BG_B;
            index = pixel < 8 ? pixel : pixel - 8;
        } else if (channel == 1) {
            from = pixel < 8 ? SOURCE_BG_A : SOURCE_BG_B;
            index = pixel < 8 ? 8 + pixel : pixel;
        }
        mask[static_cast<std::size_t>(j)] =
            from == source ? static_cast<std::uint8_t>(index) : MASK_ZERO;
    }
    return mask;
}

// Repeats 16-bit word 2i (or 2i + 1 when `odd`) into words 2i and 2i + 1.
constexpr ShuffleMask make_pair_dup_mask(bool odd) {
    ShuffleMask mask{};
    for (int pair = 0; pair < 4; ++pair) {
        const int word = 2 * pair + (odd ? 1 : 0);
        for (int k = 0; k < 2; ++k) {
            mask[static_cast<std::size_t>(4 * pair + 2 * k)] = static_cast<std::uint8_t>(2 * word);
            mask[static_cast<std::size_t>(4 * pair + 2 * k + 1)] =
                static_cast<std::uint8_t>(2 * word + 1);
        }
    }
    return mask;
}

// Grey output chunk k (16 bytes) from 16 input bytes loaded at GRAY_LOAD_OFFSET[k]: each
// output byte takes the luma of its pixel.
inline constexpr int GRAY_LOAD_OFFSET[3] = {0, 8, 16};

constexpr ShuffleMask make_gray_mask(int chunk) {
    ShuffleMask mask{};
    for (int j = 0; j < 16; ++j) {
        const int pixel = (16 * chunk + j) / 3;
        mask[static_cast<std::size_t>(j)] =
            static_cast<std::uint8_t>(2 * pixel + 1 - GRAY_LOAD_OFFSET[chunk]);
    }
    return mask;
}

constexpr bool masks_in_range() {
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (std::uint8_t b : make_gray_mask(chunk)) {
            if (b > 15) return false;
        }
        for (int source = 0; source < 3; ++source) {
            for (std::uint8_t b : make_interleave_mask(chunk, source)) {
                if (b > 15 && b != MASK_ZERO) return false;
            }
        }
    }
    return true;
}
static_assert(masks_in_range());

alignas(16) inline constexpr ShuffleMask INTERLEAVE_MASK[3][3] = {
    {make_interleave_mask(0, 0), make_interleave_mask(0, 1), make_interleave_mask(0, 2)},
    {make_interleave_mask(1, 0), make_interleave_mask(1, 1), make_interleave_mask(1, 2)},
    {make_interleave_mask(2, 0), make_interleave_mask(2, 1), make_interleave_mask(2, 2)},
};
alignas(16) inline constexpr ShuffleMask DUP_EVEN_WORDS = make_pair_dup_mask(false);
alignas(16) inline constexpr ShuffleMask DUP_ODD_WORDS = make_pair_dup_mask(true);
alignas(16) inline constexpr ShuffleMask GRAY_MASK[3] = {make_gray_mask(0), make_gray_mask(1),
                                                         make_gray_mask(2)};

}  // namespace qvx::pipeline::detail
