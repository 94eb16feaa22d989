// Rotation, edge detection, emboss and sharpening on pictures whose answers are known.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pipeline/bitmap.h"
#include "pipeline/bitmap_detail.h"
#include "tests/pipeline/bitmap_test_support.h"

namespace qvx::pipeline {
namespace {

using test::grey;
using test::make_bitmap;
using test::pixels_of;
using test::unique_pixel;

// A quarter turn clockwise of an 8 x 6 picture about its centre: the shown pixel (x, y) comes
// from (y + 1, 6 - x); columns 0 and 7 have no source and are black.
TEST(Rotate, QuarterTurnMovesEveryPixelExactly) {
    for (bool top_down : {false, true}) {
        Bitmap b = make_bitmap(8, 6, unique_pixel, top_down);
        ASSERT_EQ(b.rotate(9000), BITMAP_SUCCESS);
        EXPECT_EQ(b.width(), 8);
        EXPECT_EQ(b.height(), 6);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x) {
                const BgrPixel expected =
                    (x == 0 || x == 7) ? BgrPixel{} : unique_pixel(y + 1, 6 - x);
                ASSERT_EQ(b.pixel(x, y), expected)
                    << (top_down ? "top-down" : "bottom-up") << " at " << x << ", " << y;
            }
        }
    }
}

// Clockwise as shown: what was at the top right ends at the bottom right.
TEST(Rotate, PositiveAnglesTurnClockwise) {
    const auto marker = [](int x, int y) { return x == 6 && y == 0 ? grey(255) : grey(0); };
    Bitmap b = make_bitmap(8, 6, marker);
    b.rotate(9000);
    EXPECT_EQ(b.pixel(6, 5), grey(255));
    Bitmap c = make_bitmap(8, 6, marker);
    c.rotate(-9000);  // counter-clockwise: the top right goes to the top left
    EXPECT_EQ(c.pixel(1, 0), grey(255));
}

TEST(Rotate, EquivalentAnglesAgree) {
    const auto angle_pixels = [](int hundredths) {
        Bitmap b = make_bitmap(10, 8, unique_pixel);
        EXPECT_EQ(b.rotate(hundredths), BITMAP_SUCCESS);
        return pixels_of(b);
    };
    EXPECT_EQ(angle_pixels(27000), angle_pixels(-9000));
    EXPECT_EQ(angle_pixels(36000), pixels_of(make_bitmap(10, 8, unique_pixel)));
    EXPECT_EQ(angle_pixels(0), pixels_of(make_bitmap(10, 8, unique_pixel)));
    EXPECT_EQ(angle_pixels(18000), angle_pixels(-18000));
    EXPECT_EQ(angle_pixels(40000), angle_pixels(4000));
    // Half a turn: every pixel exactly at its mirror.
    const auto half = angle_pixels(18000);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            ASSERT_EQ(half[static_cast<std::size_t>(y * 10 + x)], unique_pixel(9 - x, 7 - y));
        }
    }
}

// A small turn of a flat picture: the middle keeps its colour exactly, the corners that no source
// pixel covers are black, the picture keeps its size.
TEST(Rotate, UncoveredCornersAreBlack) {
    for (int hundredths : {1500, -1500, 4500, 17000}) {
        Bitmap b = make_bitmap(64, 48, [](int, int) { return BgrPixel{30, 140, 250}; });
        ASSERT_EQ(b.rotate(hundredths), BITMAP_SUCCESS);
        EXPECT_EQ(b.width(), 64);
        EXPECT_EQ(b.height(), 48);
        EXPECT_EQ(b.pixel(32, 24), (BgrPixel{30, 140, 250})) << hundredths;
        EXPECT_EQ(b.pixel(30, 20), (BgrPixel{30, 140, 250})) << hundredths;
        for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}}) {
            EXPECT_EQ(b.pixel(x, y), BgrPixel{}) << hundredths << " at " << x << ", " << y;
        }
    }
}

// Away from the edges a turned gradient shows, at each pixel, the gradient's value at the
// source point (within the interpolation's rounding).
TEST(Rotate, InterpolatesTheSourceBilinearly) {
    const auto ramp = [](int x, int y) {
        return BgrPixel{static_cast<std::uint8_t>(2 * x), static_cast<std::uint8_t>(3 * y), 77};
    };
    const int w = 100;
    const int h = 80;
    const double angle = 10.0;
    Bitmap b = make_bitmap(w, h, ramp);
    ASSERT_EQ(b.rotate(1000), BITMAP_SUCCESS);
    const double r = angle * 3.14159265358979323846 / 180.0;
    for (int y = 20; y < 60; y += 3) {
        for (int x = 20; x < 80; x += 3) {
            const double dx = x + 0.5 - w / 2.0;
            const double dy = y + 0.5 - h / 2.0;
            const double sx = w / 2.0 + std::cos(r) * dx + std::sin(r) * dy - 0.5;
            const double sy = h / 2.0 - std::sin(r) * dx + std::cos(r) * dy - 0.5;
            const BgrPixel p = b.pixel(x, y);
            EXPECT_NEAR(p.blue, 2 * sx, 1.6) << x << ", " << y;
            EXPECT_NEAR(p.green, 3 * sy, 2.1) << x << ", " << y;
            EXPECT_EQ(p.red, 77);
        }
    }
}

// The vector and the scalar path give the same bytes, including near the edges.
TEST(Rotate, VectorPathEqualsScalarPath) {
    if (!detail::rotation_vectors_available()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(5);
    const auto noise = [&random](int, int) {
        return BgrPixel{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                        static_cast<std::uint8_t>(random())};
    };
    const auto dib = test::make_dib(203, 117, noise);
    for (int hundredths : {1, 250, 1500, -3333, 8999, 12345, -17999, 9000}) {
        Bitmap vector_result;
        Bitmap scalar_result;
        vector_result.fill_from_dib(dib);
        scalar_result.fill_from_dib(dib);
        detail::set_rotation_vectors(true);
        vector_result.rotate(hundredths);
        detail::set_rotation_vectors(false);
        scalar_result.rotate(hundredths);
        detail::set_rotation_vectors(true);
        ASSERT_EQ(pixels_of(vector_result), pixels_of(scalar_result)) << hundredths;
    }
}

TEST(Sharpen, LevelZeroIsTheIdentity) {
    std::mt19937 random(9);
    const auto dib = test::make_dib(37, 21, [&random](int, int) {
        return BgrPixel{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                        static_cast<std::uint8_t>(random())};
    });
    Bitmap original;
    Bitmap b;
    original.fill_from_dib(dib);
    for (int level : {0, -1, -1000}) {
        b.fill_from_dib(dib);
        ASSERT_EQ(b.sharpen(level), BITMAP_SUCCESS);
        EXPECT_EQ(pixels_of(b), pixels_of(original)) << level;
    }
}

// A dot of 100 on 80: the Laplacian is 4 * 100 - 4 * 80 = 80 at the dot, -20 beside it.
TEST(Sharpen, FollowsTheLaplacian) {
    const auto dot = [](int x, int y) { return grey(x == 4 && y == 3 ? 100 : 80); };
    struct Case {
        int level;
        std::uint8_t centre;
        std::uint8_t beside;
        std::uint8_t far;
    };
    for (const Case c : {Case{16, 180, 60, 80}, Case{8, 140, 70, 80}, Case{1, 105, 79, 80},
                         Case{99, 180, 60, 80}, Case{3, 115, 76, 80}}) {
        Bitmap b = make_bitmap(9, 7, dot);
        ASSERT_EQ(b.sharpen(c.level), BITMAP_SUCCESS);
        EXPECT_EQ(b.pixel(4, 3), grey(c.centre)) << c.level;
        EXPECT_EQ(b.pixel(5, 3), grey(c.beside)) << c.level;
        EXPECT_EQ(b.pixel(4, 2), grey(c.beside)) << c.level;
        EXPECT_EQ(b.pixel(5, 4), grey(c.far)) << c.level;  // diagonal: not a neighbour
        EXPECT_EQ(b.pixel(0, 0), grey(c.far)) << c.level;  // the edge repeats itself
    }
    Bitmap flat = make_bitmap(9, 7, [](int, int) { return grey(123); });
    flat.sharpen(16);
    EXPECT_EQ(flat.pixel(0, 0), grey(123));
    EXPECT_EQ(flat.pixel(8, 6), grey(123));
}

// A vertical step between columns 3 and 4, per channel.
BgrPixel step(int x, int, int left, int right) {
    return grey(static_cast<std::uint8_t>(x < 4 ? left : right));
}

TEST(DetectEdges, StrengthAboveTheThresholdScalesToWhite) {
    struct Case {
        int left, right, span, threshold, polarity;
        std::uint8_t at_step, away;
    };
    const Case cases[] = {
        {50, 200, 70, 25, 0, 255, 0},     // strength 150: full white
        {100, 160, 70, 25, 0, 127, 0},    // strength 60: (60 - 25) * 255 / 70
        {100, 120, 70, 25, 0, 0, 0},      // strength 20: under the threshold, dropped
        {100, 195, 70, 25, 0, 255, 0},    // strength 95 = threshold + span: just white
        {100, 160, 70, 25, 1, 128, 255},  // dark on light: the inverse
        {100, 160, 35, 0, 0, 255, 0},
    };
    for (const Case& c : cases) {
        for (bool top_down : {false, true}) {
            Bitmap b = make_bitmap(
                8, 5, [&](int x, int y) { return step(x, y, c.left, c.right); }, top_down);
            ASSERT_EQ(b.detect_edges(c.span, c.threshold, c.polarity), BITMAP_SUCCESS);
            for (int y = 0; y < 5; ++y) {
                EXPECT_EQ(b.pixel(3, y), grey(c.at_step)) << c.left << "|" << c.right << " y " << y;
                EXPECT_EQ(b.pixel(4, y), grey(c.at_step)) << c.left << "|" << c.right << " y " << y;
                EXPECT_EQ(b.pixel(1, y), grey(c.away)) << c.left << "|" << c.right;
                EXPECT_EQ(b.pixel(6, y), grey(c.away)) << c.left << "|" << c.right;
            }
        }
    }
}

TEST(DetectEdges, RefusesMeaninglessParameters) {
    Bitmap b = make_bitmap(8, 5, unique_pixel);
    const auto before = pixels_of(b);
    EXPECT_EQ(b.detect_edges(0, 25, 0), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.detect_edges(70, -1, 0), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.detect_edges(70, 25, 2), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.detect_edges(1021, 25, 0), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(pixels_of(b), before);
    EXPECT_EQ(b.detect_edges(1, 0, 0), BITMAP_SUCCESS);  // the steepest scale does not overflow
}

TEST(Emboss, DifferenceAcrossTheLightTimesDepthOver500) {
    // Light from the right: 128 + (left neighbour - right neighbour) * depth / 500.
    struct Case {
        int direction, depth;
        std::uint8_t at_step, flat;
    };
    for (const Case c :
         {Case{EMBOSS_FROM_RIGHT, 500, 88, 128}, Case{EMBOSS_FROM_RIGHT, 1000, 48, 128},
          Case{EMBOSS_FROM_RIGHT, 250, 108, 128}, Case{EMBOSS_FROM_LEFT, 500, 168, 128},
          Case{EMBOSS_FROM_TOP, 500, 128, 128}, Case{EMBOSS_FROM_TOP_RIGHT, 500, 88, 128},
          Case{EMBOSS_FROM_RIGHT, 0, 128, 128}, Case{EMBOSS_FROM_RIGHT, 5000, 48, 128}}) {
        Bitmap b = make_bitmap(8, 5, [](int x, int y) { return step(x, y, 100, 140); });
        ASSERT_EQ(b.emboss(c.direction, c.depth), BITMAP_SUCCESS);
        EXPECT_EQ(b.pixel(3, 2), grey(c.at_step)) << c.direction << ", " << c.depth;
        EXPECT_EQ(b.pixel(4, 2), grey(c.at_step)) << c.direction << ", " << c.depth;
        EXPECT_EQ(b.pixel(1, 2), grey(c.flat)) << c.direction << ", " << c.depth;
    }
    Bitmap b = make_bitmap(8, 5, unique_pixel);
    EXPECT_EQ(b.emboss(8, 500), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.emboss(-1, 500), BITMAP_ERROR_INVALID_ARGUMENT);
}

// "From the top" means the top as shown, whatever the row order in memory.
TEST(Emboss, DirectionsFollowThePictureAsShown) {
    const auto horizontal_step = [](int, int y) {
        return grey(static_cast<std::uint8_t>(y < 3 ? 100 : 140));
    };
    for (bool top_down : {false, true}) {
        Bitmap b = make_bitmap(6, 6, horizontal_step, top_down);
        ASSERT_EQ(b.emboss(EMBOSS_FROM_TOP, 500), BITMAP_SUCCESS);
        // 128 + (below - above) = 128 + 40 on both sides of the step.
        EXPECT_EQ(b.pixel(2, 2), grey(168)) << top_down;
        EXPECT_EQ(b.pixel(2, 3), grey(168)) << top_down;
        EXPECT_EQ(b.pixel(2, 0), grey(128)) << top_down;
    }
}

}  // namespace
}  // namespace qvx::pipeline
