#include <gtest/gtest.h>

#include <QFontMetrics>
#include <algorithm>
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

// The I420 surface of a compressed recording: the text is luma over neutral chroma, the luma
// being what the RGB surface's cell converts to; nothing outside the cell changes.
class Yuv420SurfaceTest : public ::testing::Test {
  protected:
    static constexpr std::uint8_t LUMA = 100;
    static constexpr std::uint8_t CB = 60;
    static constexpr std::uint8_t CR = 200;
    void SetUp() override {
        test::recorder::ensure_qt_application();
        auto made = OverlaySurface::make(nullptr, VideoPicture::YUV420);
        ASSERT_TRUE(made.surface) << "no drawing surface";
        surface = std::move(made.surface);
        ASSERT_EQ(surface->picture().size(), PICTURE_YUV420_BYTES);
        paint();
    }
    void paint() {
        const pipeline::Yuv420Planes p = surface->planes();
        std::memset(p.y, LUMA, PICTURE_Y_BYTES);
        std::memset(p.u, CB, PICTURE_CHROMA_BYTES);
        std::memset(p.v, CR, PICTURE_CHROMA_BYTES);
    }
    std::uint8_t luma(int x, int y) { return surface->planes().y[y * FRAME_WIDTH + x]; }
    std::uint8_t cb(int x, int y) { return surface->planes().u[y * (FRAME_WIDTH / 2) + x]; }
    std::uint8_t cr(int x, int y) { return surface->planes().v[y * (FRAME_WIDTH / 2) + x]; }
    // Columns of the top rows whose luma the text changed.
    int cell_width() {
        int width = 0;
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            for (int y = 0; y < OverlaySurface::CELL_HEIGHT; ++y) {
                if (luma(x, y) != LUMA) width = x + 1;
            }
        }
        return width;
    }
    std::unique_ptr<OverlaySurface> surface;
};

TEST_F(Yuv420SurfaceTest, DrawsTheTextAsLumaOverNeutralChroma) {
    const std::string text = "2010.09.07 14:05:09  Lecture 3";
    surface->draw(text);
    const int width = cell_width();
    ASSERT_GT(width, 150);
    int black = 0;
    int white = 0;
    for (int y = 0; y < OverlaySurface::CELL_HEIGHT; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t l = luma(x, y);
            ASSERT_GE(l, 16);
            ASSERT_LE(l, 235);
            black += l == 16 ? 1 : 0;
            white += l > 200 ? 1 : 0;
        }
    }
    EXPECT_GT(black, 16 * width / 2);
    EXPECT_GT(white, 50);
    for (int y = 0; y < OverlaySurface::CELL_HEIGHT / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            ASSERT_EQ(cb(x, y), 128);
            ASSERT_EQ(cr(x, y), 128);
        }
        // Right of the cell and below it the picture is as it was.
        ASSERT_EQ(cb((width + 1) / 2, y), CB);
        ASSERT_EQ(cr((width + 1) / 2, y), CR);
    }
    for (int x = 0; x < FRAME_WIDTH; ++x) ASSERT_EQ(luma(x, OverlaySurface::CELL_HEIGHT), LUMA);
    for (int x = 0; x < FRAME_WIDTH / 2; ++x) {
        ASSERT_EQ(cb(x, OverlaySurface::CELL_HEIGHT / 2), CB);
        ASSERT_EQ(cr(x, OverlaySurface::CELL_HEIGHT / 2), CR);
    }

    // The same text on the RGB surface: each pixel's grey gives the luma above.
    auto rgb = OverlaySurface::make(nullptr, VideoPicture::BGR_BOTTOM_UP);
    ASSERT_TRUE(rgb.surface);
    rgb.surface->draw(text);
    for (int y = 0; y < OverlaySurface::CELL_HEIGHT; ++y) {
        const std::uint8_t* row =
            rgb.surface->pixels() +
            static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * PICTURE_ROW_BYTES;
        for (int x = 0; x < width; ++x) {
            const int grey = row[x * 3 + 1];
            ASSERT_EQ(luma(x, y), (220 * grey + 128 + 16 * 256) >> 8) << x << "," << y;
        }
    }
}

TEST_F(Yuv420SurfaceTest, RedrawsOnlyWhatTheTextNowIs) {
    surface->draw("2010.09.07 14:05:09  A much longer caption than the next");
    const int long_width = cell_width();
    // A new picture under the next frame's text, as the recording thread makes one.
    paint();
    surface->draw("2010.09.07 14:05:10");
    const int short_width = cell_width();
    EXPECT_LT(short_width, long_width);
    for (int y = 0; y < OverlaySurface::CELL_HEIGHT; ++y) {
        for (int x = short_width; x < long_width; ++x) ASSERT_EQ(luma(x, y), LUMA);
    }
    // The same text again on a new picture gives the same cell.
    std::vector<std::uint8_t> first(surface->picture().begin(), surface->picture().end());
    paint();
    surface->draw("2010.09.07 14:05:10");
    EXPECT_TRUE(std::equal(first.begin(), first.end(), surface->picture().begin()));
}

TEST_F(Yuv420SurfaceTest, EmptyTextDrawsNothing) {
    surface->draw("");
    EXPECT_EQ(cell_width(), 0);
    EXPECT_EQ(cb(0, 0), CB);
}

}  // namespace
}  // namespace qvx::recorder
