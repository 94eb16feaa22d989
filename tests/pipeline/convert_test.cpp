// Known answers, lengths and bounds of every converter version.

#include "pipeline/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "tests/pipeline/convert_test_support.h"

namespace qvx::pipeline::test {
namespace {

using Group = std::array<std::uint8_t, 4>;
using Pixels = std::array<std::uint8_t, 6>;

// A group holds Cr, the first luma, Cb and the second luma, so its two pixels share their chroma.
// The threshold matters to BINARIZE alone; the other rows leave it at 0.
struct KnownGroup {
    const char* what;
    Converter converter;
    Group group;
    std::uint8_t threshold;
    Pixels expected;  // blue, green, red of the first pixel, then of the second
};

// In the first row Cr is 10 above 128, which raises red from 100 to 114, and Cb is 20 below it,
// which lowers blue to 64. COLOR and NEGATIVE work from the raw luma, while the two histogram
// converters and GRAY first raise it to at least 16: in the last row luma 5 gives the same pixel
// as luma 16. BINARIZE compares the raw luma and gives 252 only above the threshold, otherwise 16,
// so luma 0 with threshold 0 stays at 16.
const KnownGroup KNOWN_GROUPS[] = {
    {"mid grey with chroma", COLOR, {138, 100, 108, 100}, 0, {64, 99, 114, 64, 99, 114}},
    {"white then black", COLOR, {128, 255, 128, 0}, 0, {255, 255, 255, 0, 0, 0}},
    {"black raised to 16", COLOR_HISTOGRAM, {128, 255, 128, 0}, 0, {255, 255, 255, 16, 16, 16}},
    {"black raised to 16", GRAY, {128, 255, 128, 0}, 0, {255, 255, 255, 16, 16, 16}},
    {"black raised to 16", GRAY_HISTOGRAM, {128, 255, 128, 0}, 0, {255, 255, 255, 16, 16, 16}},
    {"negative of white and black", NEGATIVE, {128, 255, 128, 0}, 0, {0, 0, 0, 255, 255, 255}},
    {"negative intermediate clamps to 0", COLOR, {255, 0, 0, 0}, 0, {0, 0, 178, 0, 0, 178}},
    {"negative of the clamped red", NEGATIVE, {255, 0, 0, 0}, 0, {255, 255, 77, 255, 255, 77}},
    {"luma 16 and 0 give 16", GRAY, {128, 16, 128, 0}, 0, {16, 16, 16, 16, 16, 16}},
    {"luma 17 stays 17", GRAY, {0, 17, 255, 18}, 0, {17, 17, 17, 18, 18, 18}},
    {"gray ignores chroma", GRAY, {0, 200, 255, 100}, 0, {200, 200, 200, 100, 100, 100}},
    {"threshold itself gives 16", BINARIZE, {128, 128, 128, 129}, 128, {16, 16, 16, 252, 252, 252}},
    {"no floor before the threshold",
     BINARIZE,
     {128, 3, 128, 255},
     2,
     {252, 252, 252, 252, 252, 252}},
    {"threshold 255 is never passed", BINARIZE, {0, 255, 0, 254}, 255, {16, 16, 16, 16, 16, 16}},
    {"threshold 0 passes all but 0", BINARIZE, {0, 0, 0, 1}, 0, {16, 16, 16, 252, 252, 252}},
    {"upper clamp of blue", COLOR, {128, 250, 255, 250}, 0, {255, 206, 250, 255, 206, 250}},
    {"floored luma in the formulas", COLOR_HISTOGRAM, {138, 5, 108, 16}, 0, {0, 15, 30, 0, 15, 30}},
};

// The parameter is one complete set of converters, so each test below runs once for every version
// that runnable_sets returns.
class ConvertKnown : public ::testing::TestWithParam<const ConverterSet*> {};

// Each known group is repeated so that it passes through the vector steps as well as the
// scalar tail of every version.
constexpr std::size_t REPEAT = 37;

TEST_P(ConvertKnown, KnownGroupsGiveKnownPixels) {
    const ConverterSet& set = *GetParam();
    for (const KnownGroup& k : KNOWN_GROUPS) {
        std::vector<std::uint8_t> frame;
        for (std::size_t i = 0; i < REPEAT; ++i)
            frame.insert(frame.end(), k.group.begin(), k.group.end());
        std::vector<std::uint8_t> out(REPEAT * 6);
        Histogram histogram{};
        // run takes the same arguments for every converter, so a histogram and a threshold are
        // passed even where the converter has no use for them.
        run(set, k.converter, out.data(), frame.data(), frame.size(), histogram, k.threshold);
        for (std::size_t i = 0; i < REPEAT; ++i) {
            Pixels pixels;
            std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(6 * i), 6, pixels.begin());
            // Whole pixel pairs are compared, so a failure prints all six bytes, and the group
            // index tells whether it lies early in the frame or in the tail.
            ASSERT_EQ(pixels, k.expected)
                << converter_name(k.converter) << ": " << k.what << ", group " << i;
        }
    }
}

// Lumas as counted: floored for the colour and grey histograms, raw for binarisation.
TEST_P(ConvertKnown, HistogramCountsEachPixelOnce) {
    const ConverterSet& set = *GetParam();
    struct Case {
        Converter converter;
        std::array<std::uint8_t, 8> lumas;
        // The counts are for one repetition and add up to its 8 lumas.
        std::vector<std::pair<int, std::uint32_t>> counts;  // every non-zero counter
    };
    // In the grey case 15, 16, 0, 1 and 2 all count as 16, which makes 5. In the binarise case 0
    // and 3 keep counters of their own.
    const Case cases[] = {
        {COLOR_HISTOGRAM, {0, 16, 17, 255, 3, 3, 200, 200}, {{16, 4}, {17, 1}, {200, 2}, {255, 1}}},
        {GRAY_HISTOGRAM, {15, 16, 17, 0, 1, 2, 100, 100}, {{16, 5}, {17, 1}, {100, 2}}},
        {BINARIZE, {3, 3, 0, 16, 17, 255, 255, 255}, {{0, 1}, {3, 2}, {16, 1}, {17, 1}, {255, 3}}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> frame;
        for (std::size_t r = 0; r < REPEAT; ++r) {
            for (std::size_t i = 0; i < c.lumas.size(); i += 2) {
                // Two lumas go into each group. The chroma values 90 and 170 occur in none of the
                // lists, so a converter that counted chroma by mistake would fill counters
                // expected to be zero.
                frame.insert(frame.end(), {90, c.lumas[i], 170, c.lumas[i + 1]});
            }
        }
        std::vector<std::uint8_t> out(frame.size() / 4 * 6);
        Histogram histogram;
        histogram.fill(12345);  // cleared by the converter
        run(set, c.converter, out.data(), frame.data(), frame.size(), histogram, 128);
        Histogram expected{};
        for (const auto& [luma, count] : c.counts) {
            // With 37 repetitions, the five lumas counted as 16 in the grey case become 185.
            expected[static_cast<std::size_t>(luma)] = count * static_cast<std::uint32_t>(REPEAT);
        }
        // All counters are compared, so a stray count or a leftover 12345 fails as well as a wrong
        // total.
        EXPECT_EQ(histogram, expected) << converter_name(c.converter);
    }
}

// A length of 10 converts two groups and ignores the last 2 bytes.
TEST_P(ConvertKnown, TrailingBytesAreIgnored) {
    const ConverterSet& set = *GetParam();
    const std::vector<std::uint8_t> frame = {138, 100, 108, 100, 128, 255, 128, 0, 77, 99};
    for (Converter c : ALL_CONVERTERS) {
        // Two groups fill 12 bytes. The 8 marked bytes behind them have room for the 6 that a
        // wrongly converted third group would write.
        std::vector<std::uint8_t> out(12 + 8, 0xA5);
        Histogram histogram{};
        run(set, c, out.data(), frame.data(), frame.size(), histogram, 128);
        // The reference comes from the same version, given just the two whole groups, so any
        // difference is due to the trailing bytes.
        std::vector<std::uint8_t> exact(12);
        Histogram exact_histogram{};
        run(set, c, exact.data(), frame.data(), 8, exact_histogram, 128);
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), out.begin())) << converter_name(c);
        for (std::size_t i = 12; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xA5) << converter_name(c) << " wrote byte " << i;
        }
        if (counts_histogram(c)) {
            // Two groups hold four lumas; a higher sum would mean that the leftover bytes were
            // counted.
            EXPECT_EQ(std::accumulate(histogram.begin(), histogram.end(), 0u), 4u);
        }
    }
}

// Short and odd lengths, unaligned buffers: the same bytes as scalar, nothing written past the
// last whole group. The input vector is exactly `length` bytes long so that AddressSanitizer
// sees any read past its end.
TEST_P(ConvertKnown, AnyLengthMatchesScalarAndStaysInBounds) {
    const ConverterSet& set = *GetParam();
    const ConverterSet& scalar = *converter_set(CONVERT_ISA_SCALAR);
    constexpr std::size_t GUARD = 64;
    // The fixed seed gives the same input bytes and thresholds on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::vector<std::size_t> lengths;
    // This run includes length 0, lengths too short for one group and all four remainders of a
    // division by 4.
    for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (std::size_t n :
         {127u, 128u, 129u, 130u, 131u, 255u, 256u, 257u, 258u, 259u, 1000u, 4097u, 65538u}) {
        lengths.push_back(n);
    }
    for (std::size_t length : lengths) {
        for (std::size_t misalign = 0; misalign < 4; ++misalign) {
            // With length and offset both 0 the vector is empty and its data pointer may be null,
            // which the converters have to accept.
            std::vector<std::uint8_t> input(misalign + length);
            for (auto& b : input) b = static_cast<std::uint8_t>(random());
            const std::uint8_t* frame = input.data() + misalign;
            // The division comes first so that only whole groups count: 131 bytes are 32 groups
            // and give 192 bytes of output.
            const std::size_t bytes = length / 4 * 6;
            for (Converter c : ALL_CONVERTERS) {
                const auto threshold = static_cast<std::uint8_t>(random());
                std::vector<std::uint8_t> expected(bytes);
                // The marked buffer consists of the offset bytes, the output and the guard. Input
                // and output are shifted by the same amount.
                std::vector<std::uint8_t> actual(misalign + bytes + GUARD, 0x5A);
                Histogram expected_histogram{};
                Histogram actual_histogram{};
                // The reference call writes to a buffer without the offset. When the tested set is
                // the scalar one itself, the comparison still checks that the offset has no
                // influence and that the bounds are kept.
                run(scalar, c, expected.data(), frame, length, expected_histogram, threshold);
                run(set, c, actual.data() + misalign, frame, length, actual_histogram, threshold);
                // Bytes before the output are checked too, as a version that stored whole aligned
                // blocks could overwrite them.
                for (std::size_t i = 0; i < misalign; ++i) {
                    ASSERT_EQ(actual[i], 0x5A) << "wrote before the output";
                }
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(),
                                       actual.begin() + static_cast<std::ptrdiff_t>(misalign)))
                    << converter_name(c) << ", length " << length << ", offset " << misalign;
                // The guard begins right after the last whole group, so the byte number in the
                // message counts from 0 at the first byte past the end.
                for (std::size_t i = misalign + bytes; i < actual.size(); ++i) {
                    ASSERT_EQ(actual[i], 0x5A)
                        << converter_name(c) << ", length " << length << ": byte "
                        << i - misalign - bytes << " past the end written";
                }
                if (counts_histogram(c)) {
                    ASSERT_EQ(actual_histogram, expected_histogram)
                        << converter_name(c) << ", length " << length;
                }
            }
        }
    }
}

// Whole frames, long enough for the vector versions' pair counting, whose content has long runs
// of equal groups (a covered lens, a blown-out lamp reflection), runs broken by one group, and
// two alternating values; odd lengths leave a scalar tail.
TEST_P(ConvertKnown, FramesWithRunsMatchScalar) {
    const ConverterSet& set = *GetParam();
    const ConverterSet& scalar = *converter_set(CONVERT_ISA_SCALAR);
    std::mt19937 random(11);
    using Pattern = std::uint8_t (*)(std::size_t byte, std::mt19937 & random);
    // The pattern is called for each byte, not each group. Odd byte numbers are lumas and even
    // ones are chroma, which is why the patterns test b % 2.
    struct Frame {
        const char* what;
        std::size_t groups;
        Pattern pattern;
    };
    // In the broken runs 36 equal groups are followed by one whose four bytes are all 250. The
    // alternating frame has lumas 240 and 10 in every group, so neighbouring pixels differ while
    // all its groups are equal.
    const Frame frames[] = {
        {"uniform black", 512 * 384, [](std::size_t, std::mt19937&) -> std::uint8_t { return 0; }},
        {"uniform grey", 1024 * 768 / 2 + 3,
         [](std::size_t b, std::mt19937&) -> std::uint8_t { return b % 2 ? 200 : 128; }},
        {"runs broken by one group", 512 * 384 + 1,
         [](std::size_t b, std::mt19937&) -> std::uint8_t {
             return (b / 4) % 37 == 36 ? 250 : (b % 2 ? 16 : 128);
         }},
        {"two alternating lumas", 512 * 384,
         [](std::size_t b, std::mt19937&) -> std::uint8_t {
             return b % 2 ? ((b / 2) % 2 ? 10 : 240) : 100;
         }},
        {"noisy paper", 512 * 384 + 7,
         [](std::size_t b, std::mt19937& r) -> std::uint8_t {
             return static_cast<std::uint8_t>(b % 2 ? 212 + r() % 7 : 127 + r() % 3);
         }},
    };
    for (const Frame& f : frames) {
        // The 3 extra bytes do not make a group and must change neither pixels nor counts.
        std::vector<std::uint8_t> frame(f.groups * 4 + 3);
        for (std::size_t b = 0; b < frame.size(); ++b) frame[b] = f.pattern(b, random);
        for (Converter c : ALL_CONVERTERS) {
            // The way of counting concerns converters with a histogram. GRAY is kept as well, so
            // that long runs also pass through a converter that does not count.
            if (!counts_histogram(c) && c != GRAY) continue;
            std::vector<std::uint8_t> expected(f.groups * 6);
            std::vector<std::uint8_t> actual(f.groups * 6);
            Histogram expected_histogram{};
            Histogram actual_histogram{};
            run(scalar, c, expected.data(), frame.data(), frame.size(), expected_histogram, 99);
            for (const detail::CountingChoice counting : EVERY_COUNTING) {
                // The object needs a name: a temporary would be destroyed at the end of this
                // statement, before the two passes run.
                const ForcedCounting forced(counting);
                // Twice: the second call finds the pair table as the first one left it.
                for (int pass = 0; pass < 2; ++pass) {
                    // actual_histogram is not cleared between calls, so a converter that added to
                    // the old counts would fail on the second pass.
                    run(set, c, actual.data(), frame.data(), frame.size(), actual_histogram, 99);
                    ASSERT_EQ(actual, expected) << converter_name(c) << ": " << f.what;
                    ASSERT_EQ(actual_histogram, expected_histogram)
                        << converter_name(c) << ": " << f.what << ", " << counting_name(counting)
                        << ", pass " << pass;
                }
            }
        }
    }
}

// The sample that chooses the counting: frames whose lumas repeat (a document, a flat area) or
// whose neighbouring lumas are alike (a photograph's smooth areas) ask for pair counting, frames
// of unrelated neighbours (noise) for pixel counting.
TEST(CountingChoice, PairsWhereLumasRepeatOrNeighboursAreAlike) {
    // luma is called twice per group, with which = 0 for the first pixel and 1 for the second, and
    // pairs is the decision expected for the frame.
    struct Case {
        const char* what;
        std::size_t groups;
        bool pairs;
        std::uint8_t (*luma)(std::size_t group, int which, std::mt19937& random);
    };
    // A smooth field of every brightness, plus noise of +-amplitude.
    static constexpr auto field = [](std::size_t g, int which, std::mt19937& r, int amplitude) {
        // A row is 1024 pixels, or 512 groups. Group 513 with which = 1 is pixel 1027, so x is 3
        // and y is 1.
        const double x = static_cast<double>((2 * g + static_cast<std::size_t>(which)) % 1024);
        const double y = static_cast<double>(g / 512);
        // For amplitude 8 the remainder runs from 0 to 16, and subtracting the amplitude below
        // turns this into -8 to 8.
        const int noise = static_cast<int>(r() % static_cast<unsigned>(2 * amplitude + 1));
        // The waves alone stay between 28 and 228. Noise of 32 can push that to -4 or 260, so the
        // value is clamped first: converting a double outside the range of the byte type is
        // undefined.
        const double v = 128 + 60 * std::sin(x * 0.013 + y * 0.007) +
                         40 * std::sin(x * 0.041 - y * 0.029) + noise - amplitude;
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    // The two photographs share the same field and differ only in grain, 8 against 32, and the
    // expected decision changes between them. A frame of 100 groups must be sampled within its
    // length, and one without groups has to answer false.
    const Case cases[] = {
        {"one flat luma", 512 * 384, true,
         [](std::size_t, int, std::mt19937&) -> std::uint8_t { return 245; }},
        {"paper of seven lumas, text of twenty", 512 * 384, true,
         [](std::size_t g, int, std::mt19937& r) -> std::uint8_t {
             // The choice between text and paper depends on the group alone, so both lumas of
             // every fifth group are text, from 30 to 49, and the others are paper, from 212 to
             // 218.
             return static_cast<std::uint8_t>(g % 5 == 0 ? 30 + r() % 20 : 212 + r() % 7);
         }},
        {"two lumas far apart in every group", 512 * 384, true,
         [](std::size_t, int which, std::mt19937&) -> std::uint8_t { return which ? 240 : 10; }},
        {"a smooth ramp over every luma", 1024 * 768 / 2, true,
         [](std::size_t g, int which, std::mt19937&) -> std::uint8_t {
             // Each luma covers four pixels in a row, so the two in a group are equal: group 2 has
             // pixels 4 and 5, both of luma 1.
             return static_cast<std::uint8_t>((2 * g + static_cast<std::size_t>(which)) % 1024 / 4);
         }},
        {"a photograph with fine grain", 512 * 384, true,
         [](std::size_t g, int which, std::mt19937& r) { return field(g, which, r, 8); }},
        {"a photograph with coarse grain", 512 * 384, false,
         [](std::size_t g, int which, std::mt19937& r) { return field(g, which, r, 32); }},
        {"random lumas", 512 * 384, false,
         [](std::size_t, int, std::mt19937& r) -> std::uint8_t {
             return static_cast<std::uint8_t>(r());
         }},
        {"a frame shorter than the sample", 100, true,
         [](std::size_t g, int, std::mt19937&) -> std::uint8_t {
             return static_cast<std::uint8_t>(g % 8);
         }},
        {"no groups", 0, false, [](std::size_t, int, std::mt19937&) -> std::uint8_t { return 0; }},
    };
    // The generator is shared by all the cases, so adding or moving one changes the random values
    // that later cases receive.
    std::mt19937 random(3);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> frame(c.groups * 4);
        for (std::size_t g = 0; g < c.groups; ++g) {
            // Chroma is random in every frame, even the flat one, so the decision has to rest on
            // the lumas.
            frame[4 * g] = static_cast<std::uint8_t>(random());
            frame[4 * g + 1] = c.luma(g, 0, random);
            frame[4 * g + 2] = static_cast<std::uint8_t>(random());
            frame[4 * g + 3] = c.luma(g, 1, random);
        }
        // The second argument is a number of groups, not bytes. For the case without groups the
        // data pointer may be null.
        EXPECT_EQ(detail::pair_counting_pays(frame.data(), c.groups), c.pairs) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(AllVersions, ConvertKnown, ::testing::ValuesIn(runnable_sets()),
                         [](const auto& param_info) {
                             // GoogleTest builds the test name from this string, so set names have
                             // to be unique and made of letters, digits or underscores.
                             return std::string(param_info.param->name);
                         });

TEST(ConvertDispatch, ChoosesTheBestVersionTheProcessorRuns) {
    ASSERT_NE(converter_set(CONVERT_ISA_SCALAR), nullptr);
    const ConverterSet& active = active_converter_set();
    const std::vector<const ConverterSet*> sets = runnable_sets();
    // This relies on the order of runnable_sets: the best version has to come last, as the sweep
    // test relies on the scalar one coming first.
    EXPECT_EQ(&active, sets.back());
    // The addresses are compared, so a lookup has to return the very object that is in the list,
    // not an equal copy.
    for (const ConverterSet* set : sets) EXPECT_EQ(converter_set(set->isa), set);
#if defined(__x86_64__)
    // The check works both ways: a supported version must be found and an unsupported one must
    // give null. The builtin promises just a nonzero value, hence the comparison with 0 before the
    // two are compared.
    EXPECT_EQ(converter_set(CONVERT_ISA_AVX2) != nullptr, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(converter_set(CONVERT_ISA_SSSE3) != nullptr, __builtin_cpu_supports("ssse3") != 0);
#endif
}

// The plain entry points reach the active version.
TEST(ConvertDispatch, EntryPointsConvert) {
    // The second luma, 3, lies below the floor of 16, so converters with and without the floor
    // give different second pixels.
    const std::array<std::uint8_t, 4> group = {138, 100, 108, 3};
    Pixels out{};
    Histogram histogram{};
    convert_color(out.data(), group.data(), 4);
    // Without the floor, luma 3 leaves blue clamped at 0 and gives 2 for green and 17 for red.
    // With the floor, as in the next call, the pixel is that of luma 16: 0, 15, 30.
    EXPECT_EQ(out, (Pixels{64, 99, 114, 0, 2, 17}));
    convert_color_histogram(out.data(), group.data(), 4, histogram);
    EXPECT_EQ(out, (Pixels{64, 99, 114, 0, 15, 30}));
    // Luma 3 is counted as 16, the value used for the pixel.
    EXPECT_EQ(histogram[16], 1u);
    EXPECT_EQ(histogram[100], 1u);
    convert_negative(out.data(), group.data(), 4);
    // Each byte is 255 minus the one from convert_color: 64 becomes 191 and 17 becomes 238.
    EXPECT_EQ(out, (Pixels{191, 156, 141, 255, 253, 238}));
    convert_gray(out.data(), group.data(), 4);
    EXPECT_EQ(out, (Pixels{100, 100, 100, 16, 16, 16}));
    convert_gray_histogram(out.data(), group.data(), 4, histogram);
    // The histogram still held a 1 here from the colour call, so a count of 1 and not 2 shows that
    // it was cleared.
    EXPECT_EQ(histogram[16], 1u);
    // Luma 100 is just above the threshold of 99 and becomes 252, while 3 becomes 16.
    convert_binarize(out.data(), group.data(), 4, histogram, 99);
    EXPECT_EQ(out, (Pixels{252, 252, 252, 16, 16, 16}));
    EXPECT_EQ(histogram[3], 1u);
    // Binarisation counts the raw 3, so counter 16 is zero again, although the grey call had left
    // a 1 in it.
    EXPECT_EQ(histogram[16], 0u);
}

}  // namespace
}  // namespace qvx::pipeline::test
