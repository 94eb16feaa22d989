/*
 * Checks how make_scan_picture turns one camera frame into the bytes of a scan, taking the line
 * length from scan_parameters. A frame whose luma equals its row number goes through three modes
 * in both row orders, so a wrong row, flip or stride shows as a wrong value. Separate tests cover
 * the order of the colour bytes and a frame that is too short.
 */
#include "sane/still_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "pipeline/effect_settings.h"
#include "support/case_name.h"

namespace qvx::sane {
namespace {

constexpr link::FrameFormat FRAME = link::FRAME_QUARTER;

// A quarter frame without colour whose rows, in the order the camera sends them, have the luma
// of their number (0 to 191).
std::vector<std::uint8_t> row_numbered_frame() {
    std::vector<std::uint8_t> frame(FRAME.bytes);
    for (int row = 0; row < FRAME.height; ++row) {
        // Two pixels share a four-byte group, hence two bytes per pixel here and the step of 2 in
        // x. Chroma 128 is neutral, so red, green and blue must all come out equal to the luma.
        std::uint8_t* g = frame.data() + static_cast<std::size_t>(row) * FRAME.width * 2;
        for (int x = 0; x < FRAME.width; x += 2, g += 4) {
            g[0] = 128;
            g[1] = static_cast<std::uint8_t>(row);
            g[2] = 128;
            g[3] = static_cast<std::uint8_t>(row);
        }
    }
    return frame;
}

struct OrderCase {
    std::string name;
    bool bottom_up;
    ScanMode mode;
    std::uint8_t effect_mode;
};

void PrintTo(const OrderCase& row, std::ostream* out) {
    *out << row.name;
}

class RowOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RowOrder, TopRowFirstInTheModesFormat) {
    const OrderCase& c = GetParam();
    ScanRequest r;
    r.frame = FRAME;
    r.mode = c.mode;
    r.effect_mode = c.effect_mode;
    r.threshold = 128;
    const auto out = make_scan_picture(row_numbered_frame(), FRAME, c.bottom_up, r);
    const SANE_Parameters p = scan_parameters(r);
    // The loops below index by line length and height, so a wrong size must end the test before
    // they read past the end.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(p.bytes_per_line) * FRAME.height);
    for (int y = 0; y < FRAME.height; ++y) {
        // With bottom_up the camera's last row becomes the top one: y 0 expects luma 191, y 191
        // expects 0.
        const int luma = c.bottom_up ? FRAME.height - 1 - y : y;
        const std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * p.bytes_per_line;
        for (int x = 0; x < FRAME.width; ++x) {
            switch (c.mode) {
                case ScanMode::COLOR:
                    ASSERT_EQ(row[3 * x], luma) << x << "," << y;
                    ASSERT_EQ(row[3 * x + 1], luma) << x << "," << y;
                    ASSERT_EQ(row[3 * x + 2], luma) << x << "," << y;
                    break;
                case ScanMode::GRAY:
                    // Grey has a floor of 16: row 5 comes out as 16, row 40 stays 40.
                    ASSERT_EQ(row[x], std::max(luma, 16)) << x << "," << y;
                    break;
                case ScanMode::LINEART: {
                    // Eight pixels share a byte, the leftmost in the highest bit: x 10 is bit 5 of
                    // byte 1.
                    const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
                    // A luma equal to the threshold is black, one above it white.
                    ASSERT_EQ(black, luma <= 128) << x << "," << y;
                    break;
                }
            }
        }
    }
}

using namespace pipeline;
INSTANTIATE_TEST_SUITE_P(
    Table, RowOrder,
    ::testing::Values(OrderCase{"ColourBottomUp", true, ScanMode::COLOR, EFFECT_NORMAL},
                      OrderCase{"ColourTopDown", false, ScanMode::COLOR, EFFECT_NORMAL},
                      OrderCase{"GreyBottomUp", true, ScanMode::GRAY, EFFECT_BW},
                      OrderCase{"GreyTopDown", false, ScanMode::GRAY, EFFECT_BW},
                      OrderCase{"LineArtBottomUp", true, ScanMode::LINEART, EFFECT_BINARIZE},
                      OrderCase{"LineArtTopDown", false, ScanMode::LINEART, EFFECT_BINARIZE}),
    qvx::test::CaseName());

// Cr is 10 above neutral and Cb 20 below, so the three results differ and swapped channels cannot
// pass. Byte 3 is the red of the group's second pixel.
TEST(Colour, IsRedGreenBlueInThatOrder) {
    // The group (Cr 138, Y 100, Cb 108, Y 100) is blue 64, green 99, red 114 twice.
    std::vector<std::uint8_t> frame(FRAME.bytes);
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = 138;
        frame[i + 1] = 100;
        frame[i + 2] = 108;
        frame[i + 3] = 100;
    }
    ScanRequest r;
    r.frame = FRAME;
    const auto out = make_scan_picture(frame, FRAME, true, r);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[0], 114);
    EXPECT_EQ(out[1], 99);
    EXPECT_EQ(out[2], 64);
    EXPECT_EQ(out[3], 114);
}

TEST(Picture, ShortFrameGivesNothing) {
    std::vector<std::uint8_t> frame(FRAME.bytes - 1);
    EXPECT_TRUE(make_scan_picture(frame, FRAME, true, ScanRequest{}).empty());
}

}  // namespace
}  // namespace qvx::sane
