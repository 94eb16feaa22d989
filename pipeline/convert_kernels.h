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
// conversion itself takes about half a cycle a pixel. So the vector versions count two pixels,
// the two lumas of a group, with each increment, into a table of pairs that is folded into the
// 256 luma counts after the frame (row sums count one luma of each pair, column sums the other;
// a pair of equal lumas lies on the diagonal and is counted twice, rightly), and the fold clears
// the table again. Which table costs least depends on the picture, so the driver looks at a
// sample of the frame's lumas before it counts:
//
// - Pair counting, when the lumas repeat (a document: paper of a few brightnesses, text of a
//   few more): one 32-bit counter per (first luma, second luma), 65,536 of them (256 KiB).
//   Few pairs occur, so the counters that are used stay in the nearest cache; the fold costs a
//   fixed few microseconds. Byte-wide cells for such frames were slower by a tenth to a fifth,
//   the hot pairs' cells sharing words.
// - Spread pair counting, when they do not (a photograph filling the view, noise), where pairs
//   of such lumas spread over the whole 256 KiB table, which then misses the nearest cache on
//   every increment: one byte-wide cell per unordered pair (index larger luma * 256 + smaller),
//   so that only the 32,896 cells on and below the diagonal are used, about 40 KiB of lines,
//   which mostly stay in the cache. A cell that wraps past 255 hands 256 to each of its two
//   lumas' carry counts (SpreadPairCells::carried); the fold reads the lower triangle only and
//   costs one to two microseconds.
// - Pixel counting, four tables of 256 counters used in turn: for frames shorter than
//   PAIR_COUNT_MIN_GROUPS groups, where a fold would cost more than the pairs save, and when a
//   pair table cannot be had.
//
// In both pair countings a step whose groups are all one pair (a black or blown-out area, flat
// paper) adds its count at once instead of chaining sixteen increments on one cell. Even so the
// increments, one for two pixels, take longer than the conversion they run beside, and a
// histogram converter costs two to three times convert_color but on flat content.
//
// All count raw lumas; the floor to 16 of the colour and grey histograms is applied when the
// counts are folded (counts 0..16 all belong to 16), which gives the same histogram as counting
// raised lumas.

inline constexpr std::size_t PAIR_TABLE_SIZE = 65536;  // index: first luma + 256 * second luma
inline constexpr std::size_t PAIR_COUNT_MIN_GROUPS = 65536;

// Whether the lumas of a frame of `groups` groups repeat enough for pair counting, rather than
// spread pair counting: true when two lumas of a sample of LUMA_SAMPLE_GROUPS groups spread
// over the frame are equal with a probability of at least 1/32 (as if they took at most 32
// values, equally often). A document page gives about 1/13 (the simulated camera's page 0.3),
// random lumas 1/256. Reads the sample only; a guess about speed, never about the result.
inline constexpr std::size_t LUMA_SAMPLE_GROUPS = 256;
bool lumas_repeat(const std::uint8_t* frame, std::size_t groups);

// Which counting the histogram converters of the calling thread use: the one the sample asks
// for (the default), or one of the three whatever the frame holds, so that tests can hold every
// input to each. The pair countings still need PAIR_COUNT_MIN_GROUPS groups and their table.
enum class CountingChoice : std::uint8_t { BY_CONTENT, PAIRS, SPREAD_PAIRS, PIXELS };
void set_thread_counting(CountingChoice choice);
CountingChoice thread_counting();

// The calling thread's pair table (PAIR_TABLE_SIZE counters) and spread pair cells
// (PAIR_TABLE_SIZE bytes), all zero; each allocated on the thread's first call and kept until
// the thread ends. nullptr when the memory cannot be had. Whoever counts into one folds it back
// to zero before returning.
std::uint32_t* thread_pair_table();
std::uint8_t* thread_spread_pair_cells();

// The spread pair cells of one frame and the counts their wraps carried.
struct SpreadPairCells {
    std::uint8_t* cells;  // index larger luma * 256 + smaller
    alignas(64) std::uint32_t carried[256] = {};

    explicit SpreadPairCells(std::uint8_t* c) : cells(c) {}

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
