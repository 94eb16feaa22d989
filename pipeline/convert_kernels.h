#pragma once

// Internals of the converters: the scalar group kernels that every version uses for the groups
// its vector loop leaves over, the luma counting of the vector versions, and the per-version
// tables. Not for use outside pipeline/.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pipeline/convert.h"

namespace qvx::pipeline::detail {

// Group kernels: `groups` whole 4-byte groups. The histogram kernels add to `counts` and never
// clear it, so that a vector version can hand its tail over after counting its own part.
void scalar_color_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups);
void scalar_color_histogram_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups,
                                   std::uint32_t* counts);
void scalar_negative_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups);
void scalar_gray_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups);
void scalar_gray_histogram_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups,
                                  std::uint32_t* counts);
void scalar_binarize_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups,
                            std::uint32_t* counts, std::uint8_t threshold);

// Luma counting in the vector versions.
//
// The counters are updated one increment at a time (there is no vector scatter), and that, not
// the colour arithmetic, sets the speed of the histogram converters: each increment is a load,
// an add and a store, four or five micro-operations, and a core commits about one store a cycle
// to lines other than the one before, the conversion's own stores included, while the
// conversion itself takes about half a cycle a pixel. Counting each pixel would cost twice the
// conversion on its own, so the vector versions count two pixels with each increment:
//
// - Pair counting (frames of PAIR_COUNT_MIN_GROUPS groups or more): one byte-wide cell per
//   unordered pair of lumas, the two lumas of a group; the cell's index is the larger luma times
//   256 plus the smaller, so only the 32,896 cells on and below the diagonal are ever used,
//   about 40 KiB of lines, which mostly stays in the nearest cache even when every pair occurs
//   (a photograph, noise), where a table of 32-bit counters per ordered pair (256 KiB) missed it
//   on every increment. A cell that wraps past 255 hands 256 to each of its two lumas' carry
//   counts (PairCells::carried), rare but for lumas that repeat. After the frame the cells are
//   folded into the 256 luma counts (row sums count the larger lumas, column sums the smaller;
//   a pair of equal lumas is on the diagonal and counted twice, rightly), which costs about two
//   microseconds and clears them again. Steps whose groups are all one pair (a black or
//   blown-out area, flat paper) add up in a register while the pair stays the same, instead of
//   chaining sixteen increments on one cell.
// - Pixel counting, four tables of 256 counters used in turn: for shorter frames, where the
//   fold would cost more than the pairs save, and when the cells cannot be had.
//
// Even so the increments, about one for two pixels, take longer than the conversion they run
// beside, and a histogram converter costs two to three times convert_color but on flat content.
// Both count raw lumas; the floor to 16 of the colour and grey histograms is applied when the
// counts are folded (counts 0..16 all belong to 16), which gives the same histogram as counting
// raised lumas.

inline constexpr std::size_t PAIR_TABLE_SIZE = 65536;  // index: larger luma * 256 + smaller
inline constexpr std::size_t PAIR_COUNT_MIN_GROUPS = 16384;

// The pair cells of one frame and the counts their wraps carried.
struct PairCells {
    std::uint8_t* cells;  // PAIR_TABLE_SIZE, all zero at the start and again after the fold
    alignas(64) std::uint32_t carried[256] = {};

    explicit PairCells(std::uint8_t* c) : cells(c) {}

    // Adds `n` to the cell of pair `index`.
    void add(std::uint32_t index, std::uint32_t n) {
        const std::uint32_t sum = cells[index] + n;
        cells[index] = static_cast<std::uint8_t>(sum);
        if (sum > 255) carry(index, sum >> 8);
    }
    // `times` * 256 pairs of the cell's two lumas: as many more of each (twice as many of a
    // luma paired with itself).
    void carry(std::uint32_t index, std::uint32_t times) {
        carried[index >> 8] += 256 * times;
        carried[index & 0xFF] += 256 * times;
    }
};

// Which counting the histogram converters of the calling thread use: the one the frame's length
// asks for (the default), or one of the two, so that tests can hold every input to both. Pair
// counting still needs PAIR_COUNT_MIN_GROUPS groups and the pair cells.
enum class CountingChoice : std::uint8_t { BY_LENGTH, PAIRS, PIXELS };
void set_thread_counting(CountingChoice choice);
CountingChoice thread_counting();

// The calling thread's pair cells, all zero; allocated on the thread's first call and kept
// until the thread ends. nullptr when the memory cannot be had. Whoever counts into them folds
// them back to zero before returning.
std::uint8_t* thread_pair_table();

// Moves the counts of lumas 0..15 to 16.
inline void floor_histogram(Histogram& histogram) {
    for (std::size_t i = 0; i < 16; ++i) {
        histogram[16] += histogram[i];
        histogram[i] = 0;
    }
}

struct LumaCounts {
    static constexpr int TABLES = 4;
    alignas(64) std::uint32_t table[TABLES][256];

    LumaCounts() { std::memset(table, 0, sizeof table); }

    // Counts both lumas of `groups` groups; `groups` is even. One 8-byte load per two groups:
    // a byte load per luma would keep the address units busier than the increments do.
    void count_pairs(const std::uint8_t* in, std::size_t groups) {
        for (std::size_t g = 0; g < groups; g += 2, in += 8) {
            std::uint64_t w;
            std::memcpy(&w, in, 8);
            ++table[0][(w >> 8) & 0xFF];
            ++table[1][(w >> 24) & 0xFF];
            ++table[2][(w >> 40) & 0xFF];
            ++table[3][w >> 56];
        }
    }

    // Writes the sum of the tables into `histogram`.
    void fold_into(Histogram& histogram, bool floor16) const {
        for (std::size_t i = 0; i < 256; ++i) {
            histogram[i] = table[0][i] + table[1][i] + table[2][i] + table[3][i];
        }
        if (floor16) floor_histogram(histogram);
    }
};

extern const ConverterSet SCALAR_CONVERTERS;
#if defined(__x86_64__) || defined(__i386__)
extern const ConverterSet SSSE3_CONVERTERS;
extern const ConverterSet AVX2_CONVERTERS;
#endif

}  // namespace qvx::pipeline::detail
