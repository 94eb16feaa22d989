// Every vector version against the scalar reference over the whole input space: all 256^3
// combinations of (Cr, Cb, Y) for the first luma of a group and, through a permutation of Y
// that changes with Cr and Cb, all of them for the second luma too. One slice per Cr value of
// 65,536 groups; binarisation takes the slice's Cr as its threshold, so every threshold meets
// every luma. The histogram converters go through the slices once with each way of counting.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/pipeline/convert_test_support.h"

namespace qvx::pipeline::test {
namespace {

constexpr std::size_t SLICE_GROUPS = 256 * 256;

void fill_slice(std::vector<std::uint8_t>& frame, int cr) {
    std::uint8_t* p = frame.data();
    for (int cb = 0; cb < 256; ++cb) {
        for (int y = 0; y < 256; ++y, p += 4) {
            p[0] = static_cast<std::uint8_t>(cr);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(cb);
            // Odd multiplier: a bijection of Y for each (Cr, Cb).
            p[3] = static_cast<std::uint8_t>(y * 167 + cb * 29 + cr * 7 + 13);
        }
    }
}

std::size_t first_difference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return a.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return i;
    }
    return a.size();
}

class ConvertSweep : public ::testing::TestWithParam<Converter> {};

TEST_P(ConvertSweep, EveryVersionEqualsScalarOnEveryInput) {
    const Converter converter = GetParam();
    const std::vector<const ConverterSet*> sets = runnable_sets();
    ASSERT_EQ(sets.front()->isa, CONVERT_ISA_SCALAR);
    if (sets.size() == 1) GTEST_SKIP() << "this processor runs no vector version";

    std::vector<std::uint8_t> frame(SLICE_GROUPS * 4);
    std::vector<std::uint8_t> expected(SLICE_GROUPS * 6);
    std::vector<std::uint8_t> actual(SLICE_GROUPS * 6);
    Histogram expected_histogram{};
    Histogram actual_histogram{};
    const std::vector<detail::CountingChoice> countings =
        counts_histogram(converter)
            ? std::vector<detail::CountingChoice>(std::begin(EVERY_COUNTING),
                                                  std::end(EVERY_COUNTING))
            : std::vector<detail::CountingChoice>{detail::CountingChoice::BY_CONTENT};
    for (const detail::CountingChoice counting : countings) {
        const ForcedCounting forced(counting);
        for (int cr = 0; cr < 256; ++cr) {
            fill_slice(frame, cr);
            const auto threshold = static_cast<std::uint8_t>(cr);
            run(*sets.front(), converter, expected.data(), frame.data(), frame.size(),
                expected_histogram, threshold);
            for (std::size_t s = 1; s < sets.size(); ++s) {
                actual_histogram.fill(0xDEADBEEF);
                run(*sets[s], converter, actual.data(), frame.data(), frame.size(),
                    actual_histogram, threshold);
                const std::size_t at = first_difference(expected, actual);
                if (at != expected.size()) {
                    const std::uint8_t* group = frame.data() + at / 6 * 4;
                    FAIL() << sets[s]->name << " differs at output byte " << at << " for group ("
                           << int(group[0]) << ", " << int(group[1]) << ", " << int(group[2])
                           << ", " << int(group[3]) << "): " << int(actual[at]) << " instead of "
                           << int(expected[at]);
                }
                if (counts_histogram(converter)) {
                    ASSERT_EQ(actual_histogram, expected_histogram)
                        << sets[s]->name << ", " << counting_name(counting) << ", Cr = " << cr;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllConverters, ConvertSweep, ::testing::ValuesIn(ALL_CONVERTERS),
                         [](const auto& param_info) {
                             return std::string(converter_name(param_info.param));
                         });

}  // namespace
}  // namespace qvx::pipeline::test
