// The histogram graph read back pixel by pixel.

#include "pipeline/histogram_graph.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <limits>
#include <string>
#include <vector>

namespace qvx::pipeline {
namespace {

// The three channels differ, so a target that mixed up red and blue could not pass for the right
// one.
const QRgb BACKGROUND = qRgb(10, 20, 30);
const QRgb BLACK = qRgb(0, 0, 0);
const QRgb WHITE = qRgb(255, 255, 255);
const QRgb BAR = qRgb(255, 192, 0);
const QRgb RED = qRgb(255, 0, 0);

// With the 320 x 200 image the origin falls on pixel (28, 170). The frame then covers columns 28
// to 268 and rows 42 to 170, which leaves room to look one pixel outside each side.
constexpr int LEFT = 20;
constexpr int TOP = 10;
constexpr int OX = LEFT + 8;  // graph origin
constexpr int OY = TOP + 160;

QImage blank(QImage::Format format = QImage::Format_RGB32) {
    QImage image(320, 200, format);
    image.fill(QColor(BACKGROUND));
    return image;
}

// The colour at graph coordinates (x, y).
QRgb at(const QImage& image, int x, int y) {
    // Graph y is 0 on the base line and negative above it. The alpha byte is forced to 255 because
    // qRgb, which made the expected colours, sets it so.
    return image.pixel(OX + x, OY + y) | 0xFF000000u;
}

// The largest count is 128, so each count is also its bar's height: 64 * 128 / 128 = 64.
Histogram known_histogram() {
    Histogram h{};
    h[16] = 128;   // x = 3, full height
    h[100] = 64;   // x = 87, half
    h[200] = 1;    // x = 187, height 1: hidden by the base line
    h[252] = 128;  // x = 239, full height
    h[5] = 3;      // below the drawn range
    return h;
}

TEST(HistogramGraph, FrameSidesAndLines) {
    QImage image = blank();
    draw_histogram(image, Histogram{}, LEFT, TOP);
    // Rows 0 and -128 are left out because the white lines run over the left side there. Looking
    // at both neighbours of each side proves that it is one pixel wide.
    for (int y = -127; y <= -1; ++y) {
        EXPECT_EQ(at(image, 0, y), BLACK) << y;
        EXPECT_EQ(at(image, 240, y), BLACK) << y;
        EXPECT_EQ(at(image, 1, y), BACKGROUND) << y;
        EXPECT_EQ(at(image, 239, y), BACKGROUND) << y;
        EXPECT_EQ(at(image, -1, y), BACKGROUND) << y;
        EXPECT_EQ(at(image, 241, y), BACKGROUND) << y;
    }
    // Base line 0..239 (its end point 240 is not drawn, the black side stays), top line 0..240.
    for (int x = 0; x <= 239; ++x) EXPECT_EQ(at(image, x, 0), WHITE) << x;
    EXPECT_EQ(at(image, 240, 0), BLACK);
    for (int x = 0; x <= 240; ++x) EXPECT_EQ(at(image, x, -128), WHITE) << x;
    EXPECT_EQ(at(image, 241, -128), BACKGROUND);
    EXPECT_EQ(at(image, 0, 1), BACKGROUND);
    EXPECT_EQ(at(image, 0, -129), BACKGROUND);
}

// The bar of luma v covers columns v - 14 and v - 13: luma 100 gives 86 and 87.
TEST(HistogramGraph, BarsStandAtLumaMinus13AndCoverTwoColumns) {
    QImage image = blank();
    draw_histogram(image, known_histogram(), LEFT, TOP);
    struct Bar {
        int x;
        int height;
    };
    for (const Bar bar : {Bar{3, 128}, Bar{87, 64}, Bar{239, 128}}) {
        for (int column : {bar.x - 1, bar.x}) {
            // A bar's height includes the row under the base line. Height 64 therefore shows in
            // rows -63 to -1, and row -64 is already background.
            for (int y = -(bar.height - 1); y <= -1; ++y) {
                ASSERT_EQ(at(image, column, y), BAR) << "column " << column << ", y " << y;
            }
            // Above a full-height bar comes the white top line, so there is no background to look
            // for.
            if (bar.height < 128) {
                EXPECT_EQ(at(image, column, -bar.height), BACKGROUND);
            }
        }
        EXPECT_EQ(at(image, bar.x + 1, -1), bar.x + 1 == 240 ? BLACK : BACKGROUND) << bar.x;
        EXPECT_EQ(at(image, bar.x - 2, -1), bar.x - 2 == 0 ? BLACK : BACKGROUND) << bar.x;
    }
    // Height 1 lies under the white base line; luma 5 is never drawn.
    EXPECT_EQ(at(image, 187, 0), WHITE);
    EXPECT_EQ(at(image, 187, -1), BACKGROUND);
    // A bar for luma 5 would stand at graph x = -8, left of the frame but still inside the image,
    // so it would be seen here.
    EXPECT_EQ(at(image, 5 - 13, -1), BACKGROUND);
    // The sides stay black next to the outermost bars.
    EXPECT_EQ(at(image, 1, -50), BACKGROUND);
    EXPECT_EQ(at(image, 240, -50), BLACK);
}

// The scale comes from the whole histogram, so an entry that is never drawn can still set it: 500
// * 128 / 1000 = 64.
TEST(HistogramGraph, HeightsAreCountTimes128OverTheLargestOfAll256) {
    Histogram h{};
    h[3] = 1000;  // undrawn, but the largest
    h[50] = 500;
    h[60] = 999;
    EXPECT_EQ(histogram_bar_height(h, 50), 64);
    EXPECT_EQ(histogram_bar_height(h, 60), 127);  // 127.872, truncated
    EXPECT_EQ(histogram_bar_height(h, 3), 128);
    // With all counts zero the largest is zero too; the height must be 0, not the result of a
    // division by it.
    EXPECT_EQ(histogram_bar_height(Histogram{}, 50), 0);
    // No overflow with counts near the limit.
    Histogram big{};
    big[40] = std::numeric_limits<std::uint32_t>::max();
    // Half the limit, rounded down, gives just under 64, which truncates to 63. The product with
    // 128 does not fit in 32 bits, so this fails if it is formed there.
    big[41] = std::numeric_limits<std::uint32_t>::max() / 2;
    EXPECT_EQ(histogram_bar_height(big, 40), 128);
    EXPECT_EQ(histogram_bar_height(big, 41), 63);
    QImage image = blank();
    draw_histogram(image, h, LEFT, TOP);
    EXPECT_EQ(at(image, 50 - 13, -63), BAR);
    EXPECT_EQ(at(image, 50 - 13, -64), BACKGROUND);
}

TEST(HistogramGraph, OnlyTheFrameForEmptyOrLowHistograms) {
    Histogram low{};
    // Luma 0 to 15 lies below the drawn range. These counts are the largest, so the scale is not
    // zero and only the range check keeps the bars away.
    for (int i = 0; i < 16; ++i)
        low[static_cast<std::size_t>(i)] = 100 + static_cast<std::uint32_t>(i);
    for (const Histogram& h : {Histogram{}, low}) {
        QImage image = blank();
        draw_histogram(image, h, LEFT, TOP);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The whole image is searched, so a bar outside the frame is found as well. ASSERT
                // stops at the first one instead of reporting up to 64000 pixels.
                ASSERT_NE(image.pixel(x, y) | 0xFF000000u, BAR) << x << ", " << y;
            }
        }
        EXPECT_EQ(at(image, 0, -10), BLACK);
        EXPECT_EQ(at(image, 10, 0), WHITE);
    }
}

TEST(HistogramGraph, ThresholdLineIsDashedRedOnTheThresholdBar) {
    Histogram h{};
    // A single count is its own maximum, 10 * 128 / 10 = 128, so the gaps between the dashes show
    // the bar over the full height.
    h[128] = 10;  // full-height bar under the line
    QImage image = blank();
    draw_histogram_threshold(image, h, 128, LEFT, TOP);
    const int x = 128 - 13;
    for (int t = 1; t < 128; ++t) {
        // The pattern repeats every 24 rows counted up from the base line: rows 1 to 17 are red,
        // 18 to 23 show the bar, 24 to 41 are red again.
        const bool dash = t % 24 < 18;
        for (int column : {x - 1, x}) {
            ASSERT_EQ(at(image, column, -t), dash ? RED : BAR) << "t " << t;
        }
    }
    EXPECT_EQ(at(image, x, 0), WHITE);     // the base line is drawn last
    EXPECT_EQ(at(image, x, -128), WHITE);  // and the top line
    EXPECT_EQ(at(image, x + 1, -5), BACKGROUND);
    EXPECT_EQ(at(image, x - 2, -5), BACKGROUND);
}

TEST(HistogramGraph, ThresholdWithoutBarsAndAtTheEnds) {
    // Thresholds 0 and 255 put the line at x = -13 and 242, outside the frame, and it is still
    // drawn there.
    for (int threshold : {16, 251, 0, 255}) {
        QImage image = blank();
        draw_histogram_threshold(image, Histogram{}, static_cast<std::uint8_t>(threshold), LEFT,
                                 TOP);
        const int x = threshold - 13;
        EXPECT_EQ(at(image, x, -3), RED) << threshold;
        EXPECT_EQ(at(image, x - 1, -3), RED) << threshold;
        // Row 20 falls in a gap of the dashes, and with no bars the background shows through.
        EXPECT_EQ(at(image, x, -20), x == 0 || x == 240 ? BLACK : BACKGROUND) << threshold;
    }
}

// Every target format and both entry points give the same pixels; a graph partly outside the
// image is clipped.
TEST(HistogramGraph, SamePixelsOnEveryTarget) {
    const Histogram h = known_histogram();
    struct Place {
        int left;
        int top;
    };
    // The second place puts the origin at (-92, 40), which cuts off the left and the top; the
    // third puts it at (208, 260), which cuts off the right and the bottom.
    for (const Place place : {Place{LEFT, TOP}, Place{-100, -120}, Place{200, 100}}) {
        QImage reference = blank();
        draw_histogram_threshold(reference, h, 140, place.left, place.top);
        for (QImage::Format format :
             {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888,
              QImage::Format_BGR888, QImage::Format_RGBX8888, QImage::Format_RGBA8888}) {
            QImage image = blank(format);
            draw_histogram_threshold(image, h, 140, place.left, place.top);
            // Images of different formats do not compare equal, so each is converted to the
            // reference's format first.
            EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32), reference)
                << "format " << int(format) << " at " << place.left << ", " << place.top;
        }
        QImage painted = blank();
        {
            // The inner block ends the painter before the image is compared.
            QPainter painter(&painted);
            draw_histogram_threshold(painter, h, 140, place.left, place.top);
        }
        EXPECT_EQ(painted, reference) << "painter at " << place.left << ", " << place.top;
    }
    QImage plain = blank();
    QImage painted = blank();
    draw_histogram(plain, h, LEFT, TOP);
    {
        QPainter painter(&painted);
        draw_histogram(painter, h, LEFT, TOP);
    }
    EXPECT_EQ(painted, plain);
}

}  // namespace
}  // namespace qvx::pipeline
