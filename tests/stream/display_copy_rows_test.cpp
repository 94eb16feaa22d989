// The display copy's row loop against the plain definition of its result, on every processor
// (the cross build of the pixel pipeline runs it for aarch64, where only the plain loop exists).

#include "pipeline/render/display_copy_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvx::render {
namespace {

class DisplayCopyRows : public ::testing::TestWithParam<int> {};

// Widths around the vector step (16 pixels and the loads' overhang) and the views' widths. The
// input ends the buffer exactly and the output has guard bytes, so that a read or write past the
// row shows (under AddressSanitizer, or in the guard).
TEST_P(DisplayCopyRows, SpreadsEachPixelAndTouchesNothingElse) {
    const int pixels = GetParam();
    std::vector<std::uint8_t> in(static_cast<std::size_t>(pixels) * 3);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7 + 1);
    constexpr std::uint8_t GUARD = 0x5A;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels) * 4 + 16, GUARD);
    expand_bgr_row(out.data(), in.data(), pixels);
    for (int x = 0; x < pixels; ++x) {
        const auto at = static_cast<std::size_t>(x);
        ASSERT_EQ(out[at * 4 + 0], in[at * 3 + 0]) << "pixel " << x;
        ASSERT_EQ(out[at * 4 + 1], in[at * 3 + 1]) << "pixel " << x;
        ASSERT_EQ(out[at * 4 + 2], in[at * 3 + 2]) << "pixel " << x;
        ASSERT_EQ(out[at * 4 + 3], 0xFF) << "pixel " << x;
    }
    for (std::size_t i = static_cast<std::size_t>(pixels) * 4; i < out.size(); ++i)
        ASSERT_EQ(out[i], GUARD) << "written past the row at byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Widths, DisplayCopyRows,
                         ::testing::Values(1, 15, 16, 21, 22, 23, 38, 256, 512, 1024),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return "width_" + std::to_string(row.param);
                         });

TEST(DisplayCopyRows, VectorVersionOnlyOnX86) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(expand_bgr_row_is_vectorised(), __builtin_cpu_supports("ssse3") != 0);
#else
    EXPECT_FALSE(expand_bgr_row_is_vectorised());
#endif
}

}  // namespace
}  // namespace qvx::render
