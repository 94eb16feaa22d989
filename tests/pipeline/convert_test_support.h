#pragma once

// Shared by the converter tests: the six converters behind one call shape, and the versions
// this processor can run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/convert.h"
#include "pipeline/convert_kernels.h"

namespace qvx::pipeline::test {

enum Converter : int {
    COLOR,
    COLOR_HISTOGRAM,
    NEGATIVE,
    GRAY,
    GRAY_HISTOGRAM,
    BINARIZE,
};
inline constexpr Converter ALL_CONVERTERS[] = {COLOR, COLOR_HISTOGRAM, NEGATIVE,
                                               GRAY,  GRAY_HISTOGRAM,  BINARIZE};

inline const char* converter_name(Converter c) {
    switch (c) {
        case COLOR:
            return "color";
        case COLOR_HISTOGRAM:
            return "color_histogram";
        case NEGATIVE:
            return "negative";
        case GRAY:
            return "gray";
        case GRAY_HISTOGRAM:
            return "gray_histogram";
        case BINARIZE:
            return "binarize";
    }
    return "?";
}

inline bool counts_histogram(Converter c) {
    return c == COLOR_HISTOGRAM || c == GRAY_HISTOGRAM || c == BINARIZE;
}

inline void run(const ConverterSet& set, Converter c, std::uint8_t* out, const std::uint8_t* in,
                std::size_t length, Histogram& histogram, std::uint8_t threshold) {
    switch (c) {
        case COLOR:
            set.color(out, in, length);
            return;
        case COLOR_HISTOGRAM:
            set.color_histogram(out, in, length, histogram);
            return;
        case NEGATIVE:
            set.negative(out, in, length);
            return;
        case GRAY:
            set.gray(out, in, length);
            return;
        case GRAY_HISTOGRAM:
            set.gray_histogram(out, in, length, histogram);
            return;
        case BINARIZE:
            set.binarize(out, in, length, histogram, threshold);
            return;
    }
}

// Every version this build has and this processor runs, the scalar one first.
inline std::vector<const ConverterSet*> runnable_sets() {
    std::vector<const ConverterSet*> sets;
    for (int i = 0; i < CONVERT_ISA_COUNT; ++i) {
        if (const ConverterSet* set = converter_set(static_cast<ConvertIsa>(i))) {
            sets.push_back(set);
        }
    }
    return sets;
}

// The ways the vector histogram converters count (pipeline/convert_kernels.h), forced on this
// thread for the life of the object, so that every input meets each whatever the sample of its
// frame would choose.
inline constexpr detail::CountingChoice EVERY_COUNTING[] = {detail::CountingChoice::PAIRS,
                                                            detail::CountingChoice::PIXELS};

inline const char* counting_name(detail::CountingChoice c) {
    switch (c) {
        case detail::CountingChoice::PAIRS:
            return "pair counting";
        case detail::CountingChoice::PIXELS:
            return "pixel counting";
        case detail::CountingChoice::BY_CONTENT:
            break;
    }
    return "counting by content";
}

class ForcedCounting {
  public:
    explicit ForcedCounting(detail::CountingChoice choice) { detail::set_thread_counting(choice); }
    ~ForcedCounting() { detail::set_thread_counting(detail::CountingChoice::BY_CONTENT); }
    ForcedCounting(const ForcedCounting&) = delete;
    ForcedCounting& operator=(const ForcedCounting&) = delete;
};

}  // namespace qvx::pipeline::test
