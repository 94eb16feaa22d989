// The camera frame to I420 for the recorder's encoders: known values, the scalar reference
// against the formulas, the SSE2 version against the reference over every pair of chroma rows
// and every luma, with and without the half turn, and the turn itself.

#include "pipeline/convert_yuv420.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qvx::pipeline {
namespace {

struct Picture {
    int width;
    int height;
    std::vector<std::uint8_t> y, u, v;
    Picture(int w, int h)
        : width(w),
          height(h),
          y(static_cast<std::size_t>(w) * h, 0xEE),
          u(static_cast<std::size_t>(w / 2) * (h / 2), 0xEE),
          v(static_cast<std::size_t>(w / 2) * (h / 2), 0xEE) {}
    Yuv420Planes planes() {
        return {y.data(), u.data(), v.data(), static_cast<std::size_t>(width),
                static_cast<std::size_t>(width / 2)};
    }
    bool operator==(const Picture&) const = default;
};

using Version = void (*)(const Yuv420Planes&, const Yuv420Frame&, bool);

Picture convert(Version version, const std::vector<std::uint8_t>& frame, int width, int height,
                bool bottom_up, bool turn) {
    Picture p(width, height);
    version(p.planes(), Yuv420Frame{frame.data(), width, height, bottom_up}, turn);
    return p;
}

std::vector<std::uint8_t> random_frame(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    std::mt19937 random(seed);
    for (auto& b : frame) b = static_cast<std::uint8_t>(random());
    return frame;
}

TEST(Yuv420, KnownGroupsGiveKnownSamples) {
    struct Row {
        std::uint8_t cr_top, y_top, cb_top, cr_bottom, y_bottom, cb_bottom;
        std::uint8_t y_top_out, y_bottom_out, u_out, v_out;
    };
    const Row rows[] = {
        {128, 0, 128, 128, 255, 128, 16, 235, 128, 128},  // the luma ends
        {255, 16, 0, 255, 128, 0, 30, 126, 16, 240},      // the chroma ends
        {0, 100, 255, 0, 100, 255, 102, 102, 240, 16},
        {10, 50, 20, 11, 50, 21, 59, 59, 34, 25},  // averaged up: (20 + 21 + 1) / 2 = 21
    };
    for (const Row& r : rows) {
        // One group wide, two rows; the frame is bottom-up, so the second row in memory is
        // the top one.
        const std::vector<std::uint8_t> frame{r.cr_bottom, r.y_bottom, r.cb_bottom, r.y_bottom,
                                              r.cr_top,    r.y_top,    r.cb_top,    r.y_top};
        for (Version version : {&detail::convert_yuv420_scalar, &detail::convert_yuv420_sse2}) {
            const Picture p = convert(version, frame, 2, 2, true, false);
            EXPECT_EQ(p.y[0], r.y_top_out);
            EXPECT_EQ(p.y[1], r.y_top_out);
            EXPECT_EQ(p.y[2], r.y_bottom_out);
            EXPECT_EQ(p.y[3], r.y_bottom_out);
            EXPECT_EQ(p.u[0], r.u_out);
            EXPECT_EQ(p.v[0], r.v_out);
        }
    }
}

// The reference against the BT.601 full-to-limited scaling in floating point: within 0.65 of a
// level (0.5 of rounding, 0.15 for 220/256 and 225/256 standing for 219/255 and 224/255).
TEST(Yuv420, ReferenceFollowsTheLimitedRangeScaling) {
    for (int value = 0; value < 256; ++value) {
        const std::vector<std::uint8_t> frame{
            static_cast<std::uint8_t>(value),       static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(255 - value), static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value),       static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(255 - value), static_cast<std::uint8_t>(value)};
        const Picture p = convert(&detail::convert_yuv420_scalar, frame, 2, 2, true, false);
        EXPECT_NEAR(p.y[0], 16 + value * 219.0 / 255.0, 0.65) << value;
        EXPECT_NEAR(p.v[0], 128 + (value - 128) * 224.0 / 255.0, 0.65) << value;
        EXPECT_NEAR(p.u[0], 128 + (127 - value) * 224.0 / 255.0, 0.65) << value;
    }
}

// Every (top, bottom) pair of chroma values meets every luma: 256 groups across, 256 row pairs
// down; group g of pair p carries (g, p) as its Cr rows and (p, g) as its Cb rows.
TEST(Yuv420, Sse2EqualsTheReferenceOnEveryChromaPairAndLuma) {
    constexpr int WIDTH = 512;
    constexpr int HEIGHT = 512;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(WIDTH) * HEIGHT * 2);
    for (int r = 0; r < HEIGHT; ++r) {
        for (int g = 0; g < WIDTH / 2; ++g) {
            std::uint8_t* p = frame.data() + (static_cast<std::size_t>(r) * WIDTH / 2 + g) * 4;
            const int pair = r / 2;
            const bool top = r % 2 == 0;
            p[0] = static_cast<std::uint8_t>(top ? g : pair);
            p[1] = static_cast<std::uint8_t>(g + r);
            p[2] = static_cast<std::uint8_t>(top ? pair : g);
            p[3] = static_cast<std::uint8_t>(g * 7 + r * 3);
        }
    }
    for (const bool bottom_up : {true, false}) {
        for (const bool turn : {false, true}) {
            EXPECT_TRUE(
                convert(&detail::convert_yuv420_sse2, frame, WIDTH, HEIGHT, bottom_up, turn) ==
                convert(&detail::convert_yuv420_scalar, frame, WIDTH, HEIGHT, bottom_up, turn))
                << "bottom_up " << bottom_up << ", turn " << turn;
        }
    }
}

// Sizes whose rows end in groups the vector loop leaves over; every sample written, nothing
// outside the planes.
TEST(Yuv420, AnySizeMatchesTheReference) {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{2, 2}, Size{30, 4}, Size{32, 2}, Size{34, 6}, Size{66, 10},
                         Size{250, 190}, Size{512, 384}}) {
        const auto frame = random_frame(s.width, s.height, static_cast<unsigned>(s.width));
        for (const bool turn : {false, true}) {
            const Picture vector =
                convert(&detail::convert_yuv420_sse2, frame, s.width, s.height, true, turn);
            EXPECT_TRUE(vector == convert(&detail::convert_yuv420_scalar, frame, s.width, s.height,
                                          true, turn))
                << s.width << " x " << s.height << ", turn " << turn;
            for (std::uint8_t b : vector.y) ASSERT_NE(b, 0xEE) << "a luma sample left unwritten";
        }
    }
}

// The turn mirrors the picture both ways: the camera's top-left pixel (in a bottom-up frame the
// first pixel of the last row) lands at the bottom right, its chroma with it.
TEST(Yuv420, TheTurnPutsTheTopLeftAtTheBottomRight) {
    constexpr int WIDTH = 64;
    constexpr int HEIGHT = 8;
    auto frame = random_frame(WIDTH, HEIGHT, 9);
    std::uint8_t* top_left = frame.data() + static_cast<std::size_t>(HEIGHT - 1) * WIDTH * 2;
    top_left[1] = 255;  // the luma of the picture's top-left pixel
    top_left[3] = 0;    // of the pixel right of it
    const Picture straight = convert(&convert_yuv420, frame, WIDTH, HEIGHT, true, false);
    const Picture turned = convert(&convert_yuv420, frame, WIDTH, HEIGHT, true, true);
    EXPECT_EQ(straight.y[0], 235);
    EXPECT_EQ(straight.y[1], 16);
    const std::size_t last = straight.y.size() - 1;
    EXPECT_EQ(turned.y[last], 235);
    EXPECT_EQ(turned.y[last - 1], 16);
    for (int r = 0; r < HEIGHT; ++r) {
        for (int x = 0; x < WIDTH; ++x) {
            ASSERT_EQ(turned.y[static_cast<std::size_t>(r) * WIDTH + x],
                      straight.y[static_cast<std::size_t>(HEIGHT - 1 - r) * WIDTH + WIDTH - 1 - x]);
        }
    }
    for (int r = 0; r < HEIGHT / 2; ++r) {
        for (int x = 0; x < WIDTH / 2; ++x) {
            const std::size_t at = static_cast<std::size_t>(r) * WIDTH / 2 + x;
            const std::size_t mirrored =
                static_cast<std::size_t>(HEIGHT / 2 - 1 - r) * WIDTH / 2 + WIDTH / 2 - 1 - x;
            ASSERT_EQ(turned.u[at], straight.u[mirrored]);
            ASSERT_EQ(turned.v[at], straight.v[mirrored]);
        }
    }
}

TEST(Yuv420, OddSizesWriteNothing) {
    const auto frame = random_frame(4, 4, 1);
    for (const auto& [w, h] : {std::pair{3, 2}, std::pair{4, 3}, std::pair{0, 2}}) {
        Picture p(4, 4);
        convert_yuv420(p.planes(), Yuv420Frame{frame.data(), w, h, true}, false);
        EXPECT_TRUE(p == Picture(4, 4)) << w << " x " << h;
    }
}

}  // namespace
}  // namespace qvx::pipeline
