#pragma once

// The driver that every vector version of the converters shares: how a frame is cut into the
// version's steps and a scalar tail, and how the histogram converters choose their counting.
// Internal to pipeline/; each vector file instantiates it once with its own kernels.
//
// A version's kernels are one type `Isa` with
//   STEP_GROUPS                          groups of 4 input bytes per step;
//   color_steps<FLOOR, NEGATE>(out, in, steps, counting&)
//                                        colour steps (lumas raised to 16 with FLOOR, every
//                                        output byte inverted with NEGATE);
//   gray_steps<BINARIZE>(out, in, steps, threshold, counting&)
//                                        grey steps, or black and white by `threshold`;
//   fold_pairs(table, histogram, floor16) a pair table folded into luma counts, table cleared;
//   NoCounting, PixelCounting{LumaCounts*}, PairCounting{std::uint32_t* table, Ring&}
//                                        the counting policies of the step loops
//                                        (see convert_kernels.h and convert_pair_steps.h),
//                                        which count with a copy of their own and copy it back;
//                                        a policy may hold back the counts of its last steps
//                                        until finish().
// The kernels carry their instruction set's target attributes; the driver carries none, so it
// is baseline code in every file that instantiates it and calls the kernels out of line. `Isa`
// lives in its file's anonymous namespace, so each instantiation stays in its own file and the
// linker can never pick one version's copy for another.

#include <cstddef>
#include <cstdint>

#include "pipeline/convert.h"
#include "pipeline/convert_kernels.h"
#include "pipeline/convert_pair_steps.h"

namespace qvx::pipeline::detail {

template <typename Isa>
class VectorConverters {
  public:
    // The version's entry in the table of converter sets.
    static constexpr ConverterSet table(ConvertIsa isa, const char* name) {
        return {isa, name, &color, &color_histogram, &negative, &gray, &gray_histogram, &binarize};
    }

  private:
    static constexpr std::size_t STEP_GROUPS = Isa::STEP_GROUPS;

    // Runs `steps` steps of a histogram converter over `frame` with the counting that suits its
    // length and its lumas (convert_kernels.h) and leaves the histogram of those steps in
    // `histogram`.
    template <typename Steps>
    static void counted_steps(const std::uint8_t* frame, std::size_t steps, Histogram& histogram,
                              bool floor16, Steps run) {
        const std::size_t groups = steps * STEP_GROUPS;
        const CountingChoice choice = thread_counting();
        if (groups >= PAIR_COUNT_MIN_GROUPS && choice != CountingChoice::PIXELS &&
            (choice == CountingChoice::PAIRS || pair_counting_pays(frame, groups))) {
            if (std::uint32_t* table = thread_pair_table()) {
                typename Isa::PairCounting::Ring ring;
                typename Isa::PairCounting counting{table, ring};
                run(counting);
                counting.finish();
                Isa::fold_pairs(table, histogram, floor16);
                return;
            }
        }
        LumaCounts counts;
        typename Isa::PixelCounting counting{&counts};
        run(counting);
        counting.finish();
        counts.fold_into(histogram, floor16);
    }

    static void color(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
        const std::size_t groups = length / 4;
        const std::size_t steps = groups / STEP_GROUPS;
        typename Isa::NoCounting none;
        Isa::template color_steps<false, false>(out, frame, steps, none);
        const std::size_t done = steps * STEP_GROUPS;
        scalar_color_groups(out + done * 6, frame + done * 4, groups - done);
    }

    static void color_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                                Histogram& histogram) {
        const std::size_t groups = length / 4;
        const std::size_t steps = groups / STEP_GROUPS;
        counted_steps(frame, steps, histogram, true, [&](auto& counting) {
            Isa::template color_steps<true, false>(out, frame, steps, counting);
        });
        const std::size_t done = steps * STEP_GROUPS;
        scalar_color_histogram_groups(out + done * 6, frame + done * 4, groups - done,
                                      histogram.data());
    }

    static void negative(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
        const std::size_t groups = length / 4;
        const std::size_t steps = groups / STEP_GROUPS;
        typename Isa::NoCounting none;
        Isa::template color_steps<false, true>(out, frame, steps, none);
        const std::size_t done = steps * STEP_GROUPS;
        scalar_negative_groups(out + done * 6, frame + done * 4, groups - done);
    }

    static void gray(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
        const std::size_t groups = length / 4;
        const std::size_t steps = groups / STEP_GROUPS;
        typename Isa::NoCounting none;
        Isa::template gray_steps<false>(out, frame, steps, 0, none);
        const std::size_t done = steps * STEP_GROUPS;
        scalar_gray_groups(out + done * 6, frame + done * 4, groups - done);
    }

    static void gray_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                               Histogram& histogram) {
        const std::size_t groups = length / 4;
        const std::size_t steps = groups / STEP_GROUPS;
        counted_steps(frame, steps, histogram, true, [&](auto& counting) {
            Isa::template gray_steps<false>(out, frame, steps, 0, counting);
        });
        const std::size_t done = steps * STEP_GROUPS;
        scalar_gray_histogram_groups(out + done * 6, frame + done * 4, groups - done,
                                     histogram.data());
    }

    static void binarize(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                         Histogram& histogram, std::uint8_t threshold) {
        const std::size_t groups = length / 4;
        const std::size_t steps = groups / STEP_GROUPS;
        counted_steps(frame, steps, histogram, false, [&](auto& counting) {
            Isa::template gray_steps<true>(out, frame, steps, threshold, counting);
        });
        const std::size_t done = steps * STEP_GROUPS;
        scalar_binarize_groups(out + done * 6, frame + done * 4, groups - done, histogram.data(),
                               threshold);
    }
};

}  // namespace qvx::pipeline::detail
