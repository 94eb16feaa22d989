#include <gtest/gtest.h>

#include <QFontMetrics>
#include <cstring>
#include <string>
#include <vector>

#include "recorder/frame_feed.h"
#include "recorder/recorder_types.h"
#include "recorder_test_support.h"

namespace qvx::recorder {
namespace {

// A bottom-up picture of one green, which white-on-black text (greys only) never produces.
constexpr std::uint8_t GREEN[3] = {20, 180, 90};

struct Cell {
    int white = 0;      // pixels brighter than the grey by far
    int black = 0;      // pure black pixels
    int untouched = 0;  // still green
};

// Counts the displayed rows [y0, y1) and columns [x0, x1) of a bottom-up picture.
Cell count(const std::uint8_t* picture, int y0, int y1, int x0, int x1) {
    Cell c;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row =
            picture + static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * PICTURE_ROW_BYTES;
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = row + x * 3;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                ++c.black;
            else if (p[0] > 200 && p[1] > 200 && p[2] > 200)
                ++c.white;
            else if (p[0] == GREEN[0] && p[1] == GREEN[1] && p[2] == GREEN[2])
                ++c.untouched;
        }
    }
    return c;
}

class OverlaySurfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::recorder::ensure_qt_application();
        auto made = OverlaySurface::make(nullptr);
        ASSERT_TRUE(made.surface) << "no drawing surface";
        surface = std::move(made.surface);
        for (std::size_t i = 0; i < PICTURE_BYTES; ++i) surface->pixels()[i] = GREEN[i % 3];
    }
    std::unique_ptr<OverlaySurface> surface;
};

TEST_F(OverlaySurfaceTest, FontCellFitsSixteenPixels) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(surface->font_pixel_size());
    EXPECT_LE(QFontMetrics(font).height(), OverlaySurface::CELL_HEIGHT);
    EXPECT_GE(surface->font_pixel_size(), 12);
}

TEST_F(OverlaySurfaceTest, DrawsWhiteOnBlackAtTheTopLeft) {
    surface->draw("2010.09.07 14:05:09  Lecture 3");
    const Cell cell = count(surface->pixels(), 0, OverlaySurface::CELL_HEIGHT, 0, 100);
    EXPECT_GT(cell.white, 50);
    EXPECT_GT(cell.black, 300);
    EXPECT_EQ(cell.untouched, 0);  // the whole character cell is filled
    // Below the cell, and right of the text, the picture is as it was.
    EXPECT_EQ(count(surface->pixels(), OverlaySurface::CELL_HEIGHT, FRAME_HEIGHT, 0, FRAME_WIDTH)
                  .untouched,
              (FRAME_HEIGHT - OverlaySurface::CELL_HEIGHT) * FRAME_WIDTH);
    EXPECT_EQ(count(surface->pixels(), 0, OverlaySurface::CELL_HEIGHT, 480, FRAME_WIDTH).untouched,
              16 * 32);
}

TEST_F(OverlaySurfaceTest, EmptyTextDrawsNothing) {
    surface->draw("");
    for (std::size_t i = 0; i < PICTURE_BYTES; ++i)
        ASSERT_EQ(surface->pixels()[i], GREEN[i % 3]) << i;
}

TEST_F(OverlaySurfaceTest, LongTextIsCutAtTheRightEdge) {
    surface->draw(std::string(200, 'W'));
    const Cell cell = count(surface->pixels(), 0, OverlaySurface::CELL_HEIGHT, 0, FRAME_WIDTH);
    EXPECT_EQ(cell.untouched, 0);
    EXPECT_EQ(count(surface->pixels(), OverlaySurface::CELL_HEIGHT, 18, 0, FRAME_WIDTH).untouched,
              2 * FRAME_WIDTH);
}

TEST_F(OverlaySurfaceTest, KoreanCaptionIsDrawn) {
    surface->draw("한국어 강의");
    const Cell cell = count(surface->pixels(), 0, OverlaySurface::CELL_HEIGHT, 0, 80);
    EXPECT_GT(cell.white, 40);
    EXPECT_GT(cell.black, 200);
}

}  // namespace
}  // namespace qvx::recorder
