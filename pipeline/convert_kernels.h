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
// an add and a store, and a core writes about one line of its cache a cycle, the conversion's
// own stores included. Which of two ways costs least depends on the picture, so the driver
// looks at a sample of the frame's lumas before it counts:
//
// - Pair counting, when the lumas repeat (a document: paper of a few brightnesses, text of a
//   few more): one counter per (first luma, second luma) of a group, so one increment counts
//   two pixels. The 65,536 counters (256 KiB) are folded into the 256 luma counts after the
//   frame, which costs a fixed few microseconds and clears them again. Few pairs occur, so the
//   counters that are used stay in the nearest cache. A step whose groups are all one pair (a
//   black or blown-out area, flat paper) adds its count at once instead of chaining sixteen
//   increments on one counter.
// - Pixel counting, when they do not (a photograph filling the view): four tables of 256
//   counters used in turn. Pairs of such lumas spread over the whole pair table, which then no
//   longer fits the nearest cache, and each increment waits for its line; 4 KiB of pixel
//   counters always fit. Also for frames shorter than PAIR_COUNT_MIN_GROUPS groups, where the
//   fold would cost more than the pairs save, and when the pair table cannot be had.
//
// Both count raw lumas; the floor to 16 of the colour and grey histograms is applied when the
// counts are folded (counts 0..16 all belong to 16), which gives the same histogram as counting
// raised lumas.

inline constexpr std::size_t PAIR_TABLE_SIZE = 65536;  // index: first luma + 256 * second luma
inline constexpr std::size_t PAIR_COUNT_MIN_GROUPS = 65536;

// Whether the lumas of a frame of `groups` groups repeat enough for pair counting: true when two
// lumas of a sample of LUMA_SAMPLE_GROUPS groups spread over the frame are equal with a
// probability of at least 1/32 (as if they took at most 32 values, equally often). A document
// page gives about 1/13 (the simulated camera's page 0.3), random lumas 1/256. Reads the sample
// only; a guess about speed, never about the result.
inline constexpr std::size_t LUMA_SAMPLE_GROUPS = 256;
bool lumas_repeat(const std::uint8_t* frame, std::size_t groups);

// Which counting the histogram converters of the calling thread use: the one the sample asks
// for (the default), or one of the two whatever the frame holds, so that tests can hold every
// input to both. Pair counting still needs PAIR_COUNT_MIN_GROUPS groups and the pair table.
enum class CountingChoice : std::uint8_t { BY_CONTENT, PAIRS, PIXELS };
void set_thread_counting(CountingChoice choice);
CountingChoice thread_counting();

// The calling thread's pair table, all zero; allocated on the thread's first call and kept
// until the thread ends. nullptr when the memory cannot be had. Whoever counts into it folds it
// back to zero before returning.
std::uint32_t* thread_pair_table();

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
