/*
 * Checks the conversion between float and TW_FIX32 in both directions, where the value is Whole
 * plus Frac / 65536 and Frac is never negative. A table pins chosen values, rounding and clamping,
 * and a sweep then checks that fixed-point numbers survive the trip through float.
 */
#include "twain/fix32.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace qvx::twain {
namespace {

struct Fix32Case {
    const char* name;
    float value;
    TW_INT16 whole;
    TW_UINT16 frac;
    float back;  // what the fixed-point number reads as
};
// Whole is the floor, so -1.25 is stored as -2 plus 0xC000 / 65536 (0.75).
constexpr Fix32Case CASES[] = {
    {"Zero", 0.0f, 0, 0, 0.0f},
    {"One", 1.0f, 1, 0, 1.0f},
    {"Half", 0.5f, 0, 0x8000, 0.5f},
    {"EightAndAHalf", 8.5f, 8, 0x8000, 8.5f},
    {"Hundred", 100.0f, 100, 0, 100.0f},
    {"RoundsUp", 99.99f, 99, 64881, 99.99f},
    {"MinusOneThousand", -1000.0f, -1000, 0, -1000.0f},
    {"MinusHalf", -0.5f, -1, 0x8000, -0.5f},
    {"MinusOneAndAQuarter", -1.25f, -2, 0xC000, -1.25f},
    {"ClampedHigh", 40000.0f, 32767, 0xFFFF, 32767.0f + 65535.0f / 65536.0f},
    {"ClampedLow", -40000.0f, -32768, 0, -32768.0f},
};

class Fix32 : public ::testing::TestWithParam<Fix32Case> {};

TEST_P(Fix32, ConvertsBothWays) {
    const Fix32Case& c = GetParam();
    const TW_FIX32 f = to_fix32(c.value);
    EXPECT_EQ(f.Whole, c.whole);
    EXPECT_EQ(f.Frac, c.frac);
    EXPECT_NEAR(from_fix32(f), c.back, 1.0 / 65536);
}

INSTANTIATE_TEST_SUITE_P(Values, Fix32, ::testing::ValuesIn(CASES), test::CaseName{});

TEST(Fix32, EveryStepOfOneSixtyFifthThousandthReadsBackExactly) {
    for (int bits = -200000; bits <= 200000; bits += 7) {
        // The shift floors and the mask keeps the remainder: -200000 gives -4 and 62144. These
        // magnitudes fit in a float's 24-bit significand, so exact equality can be demanded.
        const TW_FIX32 f{static_cast<TW_INT16>(bits >> 16), static_cast<TW_UINT16>(bits & 0xFFFF)};
        const TW_FIX32 again = to_fix32(from_fix32(f));
        EXPECT_EQ(again.Whole, f.Whole) << bits;
        EXPECT_EQ(again.Frac, f.Frac) << bits;
    }
}

}  // namespace
}  // namespace qvx::twain
