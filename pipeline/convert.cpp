// Chooses the converter version once, by what the processor offers.

#include "pipeline/convert.h"

#include <memory>
#include <new>

#include "pipeline/convert_kernels.h"

namespace qvx::pipeline {
namespace {

bool processor_has(ConvertIsa isa) {
#if defined(__x86_64__) || defined(__i386__)
    switch (isa) {
        case CONVERT_ISA_SCALAR:
            return true;
        case CONVERT_ISA_SSSE3:
            return __builtin_cpu_supports("ssse3");
        case CONVERT_ISA_AVX2:
            return __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return isa == CONVERT_ISA_SCALAR;
#endif
}

const ConverterSet* built_set(ConvertIsa isa) {
    switch (isa) {
        case CONVERT_ISA_SCALAR:
            return &detail::SCALAR_CONVERTERS;
#if defined(__x86_64__) || defined(__i386__)
        case CONVERT_ISA_SSSE3:
            return &detail::SSSE3_CONVERTERS;
        case CONVERT_ISA_AVX2:
            return &detail::AVX2_CONVERTERS;
#else
        default:
            break;
#endif
    }
    return nullptr;
}

const ConverterSet& choose() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // in case the first conversion runs in a static constructor
#endif
    for (ConvertIsa isa : {CONVERT_ISA_AVX2, CONVERT_ISA_SSSE3}) {
        if (const ConverterSet* set = converter_set(isa)) return *set;
    }
    return detail::SCALAR_CONVERTERS;
}

}  // namespace

namespace detail {

bool pair_counting_pays(const std::uint8_t* frame, std::size_t groups) {
    if (groups == 0) return false;
    // An odd stride, so that the sample does not fall on one column of a pattern whose period
    // is a power of two (rows, text lines, a ramp).
    const std::size_t stride = (groups > LUMA_SAMPLE_GROUPS ? groups / LUMA_SAMPLE_GROUPS : 1) | 1;
    std::uint16_t counts[256] = {};
    // The sum of squared counts, grown as each count grows: (c + 1)^2 - c^2 = 2c + 1.
    std::uint64_t squares = 0;
    std::uint64_t differences = 0;
    std::uint64_t sampled = 0;
    for (std::size_t g = 0; g < groups && sampled < LUMA_SAMPLE_GROUPS; g += stride, ++sampled) {
        const std::uint8_t first = frame[4 * g + 1];
        const std::uint8_t second = frame[4 * g + 3];
        differences += static_cast<unsigned>(first > second ? first - second : second - first);
        for (const std::uint8_t y : {first, second}) squares += 2u * counts[y]++ + 1u;
    }
    // P(two lumas equal) = sum of squares / lumas^2 >= 1/32, with 2 * sampled lumas.
    const std::uint64_t lumas = 2 * sampled;
    return squares * 32 >= lumas * lumas || differences <= NEAR_LUMAS * sampled;
}

namespace {
thread_local CountingChoice counting_choice = CountingChoice::BY_CONTENT;
}  // namespace

void set_thread_counting(CountingChoice choice) {
    counting_choice = choice;
}

CountingChoice thread_counting() {
    return counting_choice;
}

std::uint32_t* thread_pair_table() {
    thread_local std::unique_ptr<std::uint32_t[]> table;
    thread_local bool unavailable = false;
    if (!table && !unavailable) {
        try {
            table = std::make_unique<std::uint32_t[]>(PAIR_TABLE_SIZE);  // zero-filled
        } catch (const std::bad_alloc&) {
            unavailable = true;  // count pixel by pixel on this thread from now on
        }
    }
    return table.get();
}

}  // namespace detail

const ConverterSet* converter_set(ConvertIsa isa) {
    return processor_has(isa) ? built_set(isa) : nullptr;
}

const ConverterSet& active_converter_set() {
    static const ConverterSet& active = choose();
    return active;
}

void convert_color(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
    active_converter_set().color(out, frame, length);
}

void convert_color_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                             Histogram& histogram) {
    active_converter_set().color_histogram(out, frame, length, histogram);
}

void convert_negative(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
    active_converter_set().negative(out, frame, length);
}

void convert_gray(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
    active_converter_set().gray(out, frame, length);
}

void convert_gray_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                            Histogram& histogram) {
    active_converter_set().gray_histogram(out, frame, length, histogram);
}

void convert_binarize(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                      Histogram& histogram, std::uint8_t threshold) {
    active_converter_set().binarize(out, frame, length, histogram, threshold);
}

}  // namespace qvx::pipeline
