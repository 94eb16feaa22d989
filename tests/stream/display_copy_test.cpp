// The copy of a composed frame into the window surfaces' format, against Qt's own conversion.

#include "pipeline/render/display_copy.h"

#include <gtest/gtest.h>

#include <QImage>

namespace qvx::test {
namespace {

// Feeds generated BGR888 pictures to copy_to_display. pattern returns the same bytes for the same
// size, so a test can rebuild its input instead of keeping it. The parameterised test checks the
// pixels at several sizes, and the other hands one display image through three copies to see when
// its memory is kept.
QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        // QImage pads each line to a multiple of 4 bytes, 45 to 48 at width 15, so each row must
        // start from scanLine.
        std::uint8_t* row = image.scanLine(y);
        for (int i = 0; i < width * 3; ++i) row[i] = static_cast<std::uint8_t>(i * 7 + y * 13 + 1);
    }
    return image;
}

class DisplayCopyTest : public ::testing::TestWithParam<QSize> {};

// Widths around the vector step (16 pixels and the loads' overhang) and the views' sizes.
TEST_P(DisplayCopyTest, MatchesQtsConversionPixelForPixel) {
    const QImage frame = pattern(GetParam().width(), GetParam().height());
    QImage display;
    render::copy_to_display(frame, display);
    ASSERT_EQ(display.format(), QImage::Format_RGB32);
    EXPECT_EQ(display, frame.convertToFormat(QImage::Format_RGB32));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DisplayCopyTest,
                         ::testing::Values(QSize(1, 1), QSize(15, 3), QSize(16, 2), QSize(21, 2),
                                           QSize(22, 2), QSize(23, 5), QSize(38, 4),
                                           QSize(256, 192), QSize(1024, 768)),
                         [](const auto& row) {
                             return std::to_string(row.param.width()) + "x" +
                                    std::to_string(row.param.height());
                         });

TEST(DisplayCopy, ReusesTheDisplayImageAndFollowsASizeChange) {
    QImage display;
    render::copy_to_display(pattern(512, 384), display);
    // constBits does not detach the image, so asking for the address cannot itself move the
    // memory.
    const uchar* memory = display.constBits();
    render::copy_to_display(pattern(512, 384), display);
    EXPECT_EQ(display.constBits(), memory);
    // The smaller picture must bring its own size with it, not sit in a corner of the 512 x 384
    // image.
    render::copy_to_display(pattern(256, 192), display);
    EXPECT_EQ(display.size(), QSize(256, 192));
    EXPECT_EQ(display, pattern(256, 192).convertToFormat(QImage::Format_RGB32));
}

}  // namespace
}  // namespace qvx::test
