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
// an add and a store, and a core keeps up about one of them a cycle at best, while the
// conversion itself takes about half a cycle a pixel. Two ways of counting, one of which the
// driver picks by a sample of the frame's lumas before it counts:
//
// - Pair counting, when neighbouring lumas repeat or are alike (a document: paper of a few
//   brightnesses, text of a few more; a photograph's smooth areas): the two lumas of a group
//   with one increment, into a table of one 32-bit counter per (first luma, second luma),
//   65,536 of them (256 KiB), which is folded into the 256 luma counts after the frame (row
//   sums count one luma of each pair, column sums the other; a pair of equal lumas lies on the
//   diagonal and is counted twice, rightly), and the fold clears the table again. The pairs of
//   such frames lie on few lines of the table, near its diagonal, which stay in the nearest
//   cache; the fold costs a fixed few microseconds. A step whose groups are all one pair (a
//   black or blown-out area, flat paper) adds its count at once instead of chaining sixteen
//   increments on one counter.
// - Pixel counting, four tables of 256 counters used in turn (4 KiB, always in the nearest
//   cache): when neighbouring lumas are unrelated (noise, fine texture filling the view), whose
//   pairs spread over the whole pair table and miss the cache with nearly every increment, so
//   that twice the increments into the small tables cost less; for frames shorter than
//   PAIR_COUNT_MIN_GROUPS groups, where a fold would cost more than the pairs save; and when a
//   pair table cannot be had. (Byte-wide cells of unordered pairs, a 32 KiB triangle, were
//   tried for such frames too: no faster than pixel counting, with carries and a fold of their
//   own.)
//
// Even so the increments take longer than the conversion they run beside, and a histogram
// converter costs two to three times convert_color but on flat content.
//
// All count raw lumas; the floor to 16 of the colour and grey histograms is applied when the
// counts are folded (counts 0..16 all belong to 16), which gives the same histogram as counting
// raised lumas.

inline constexpr std::size_t PAIR_TABLE_SIZE = 65536;  // index: first luma + 256 * second luma
inline constexpr std::size_t PAIR_COUNT_MIN_GROUPS = 65536;

// Whether pair counting pays for a frame of `groups` groups, judged by a sample of
// LUMA_SAMPLE_GROUPS groups spread over the frame: true when two of its lumas are equal with a
// probability of at least 1/32 (as if they took at most 32 values, equally often), or when the
// two lumas of a group differ by at most NEAR_LUMAS on average. A document page gives about 1/13
// and a difference of 5 (the simulated camera's page 0.3 and 8 to 10), a smooth photograph with
// a fine grain a difference of 6, random lumas 1/256 and 85; pair counting was the faster up to
// differences of about 10. Reads the sample only; a guess about speed, never about the result.
inline constexpr std::size_t LUMA_SAMPLE_GROUPS = 256;
inline constexpr unsigned NEAR_LUMAS = 8;
bool pair_counting_pays(const std::uint8_t* frame, std::size_t groups);

// Which counting the histogram converters of the calling thread use: the one the sample asks
// for (the default), or one of the two whatever the frame holds, so that tests can hold every
// input to each. Pair counting still needs PAIR_COUNT_MIN_GROUPS groups and its table.
enum class CountingChoice : std::uint8_t { BY_CONTENT, PAIRS, PIXELS };
void set_thread_counting(CountingChoice choice);
CountingChoice thread_counting();

// The calling thread's pair table (PAIR_TABLE_SIZE counters), all zero; allocated on the
// thread's first call and kept until the thread ends. nullptr when the memory cannot be had.
// Whoever counts into it folds it back to zero before returning.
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
