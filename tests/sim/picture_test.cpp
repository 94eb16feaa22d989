/*
 * Renders simulated camera frames and compares the decoded pixels with the scene they were drawn
 * from. Tests build a recipe, change its live settings, render it into a Frame and read colours or
 * luma statistics back. project() works out where a scene point should land for the frame size,
 * zoom and rotation, and expect_patch() compares the pixels there with the patch's own colour.
 * Settings that change brightness or sharpness are judged by the mean or variance of the same
 * window in two renders.
 */
#include "sim/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/scene.h"
#include "tests/sim/sim_test_support.h"

namespace qvx::sim {
namespace {

using testing::decode_pixel;
using testing::luma_stats;

// Keeps the recipe beside the bytes because a pixel can't be found without the width, height and
// row order. Callers use the same picture coordinates for both row orders.
struct Frame {
    FrameRecipe recipe;
    std::vector<std::uint8_t> bytes;

    Rgb at(int x, int y) const {
        return decode_pixel(bytes, recipe.width, recipe.height, x, y, recipe.bottom_up);
    }
    testing::LumaStats stats(int x, int y, int w, int h) const {
        return luma_stats(bytes, recipe.width, recipe.height, x, y, w, h, recipe.bottom_up);
    }
};

// The buffer gets its full size before rendering, two bytes per pixel: 512 x 384 takes 393,216
// bytes. The static scratch is shared between calls, so renders have to run one after another.
Frame render(const FrameRecipe& recipe) {
    static RenderScratch scratch;
    Frame f{recipe,
            std::vector<std::uint8_t>(static_cast<std::size_t>(recipe.width) * recipe.height * 2)};
    render_frame(recipe, f.bytes, scratch);
    return f;
}

// Frames are 4:3: widths 1024, 512 and 256 give heights 768, 384 and 192. Settings not assigned
// here keep the FrameRecipe defaults.
FrameRecipe recipe(int width, bool bottom_up = false) {
    FrameRecipe r;
    r.width = width;
    r.height = width * 3 / 4;
    r.bottom_up = bottom_up;
    return r;
}

// Where a scene point appears with the zoom's magnification and a clockwise rotation.
struct Point {
    int x;
    int y;
};
// Offsets are taken from the scene centre, scaled, turned and then added to the frame centre, so
// the centre stays put at any zoom or rotation. The result isn't clamped: a zoomed or turned point
// may lie outside the frame, and callers must check before reading pixels there.
Point project(const FrameRecipe& r, double sx, double sy) {
    const double scale =
        r.width / static_cast<double>(SCENE_WIDTH) * zoom_magnification(r.live.zoom);
    double dx = (sx - SCENE_WIDTH / 2.0) * scale;
    double dy = (sy - SCENE_HEIGHT / 2.0) * scale;
    // Each pass is a quarter turn. With y pointing down, an offset of (10, 0), right of the
    // centre, becomes (0, 10), below it, which is clockwise. The mask makes four turns equal to
    // none.
    for (int i = 0; i < (r.live.rotation & 3); ++i) {
        const double t = dx;
        dx = -dy;
        dy = t;
    }
    return {static_cast<int>(std::lround(r.width / 2.0 + dx)),
            static_cast<int>(std::lround(r.height / 2.0 + dy))};
}

void expect_near(Rgb got, Rgb want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
}

// Checks a few pixels round the middle of a patch, away from its edges.
void expect_patch(const Frame& f, const ScenePatch& patch, int tolerance) {
    const Point c = project(f.recipe, patch.x + patch.width / 2.0, patch.y + patch.height / 2.0);
    // Probes 15 pixels: rows -2, 0 and 2, and five neighbouring columns so that both even and odd
    // x are covered. The centre must lie at least two pixels inside the frame.
    for (int dy = -2; dy <= 2; dy += 2) {
        for (int dx = -2; dx <= 2; ++dx) {
            SCOPED_TRACE(::testing::Message() << "at " << c.x + dx << "," << c.y + dy);
            expect_near(f.at(c.x + dx, c.y + dy), patch.colour, tolerance);
        }
    }
}

TEST(Picture, ColourChartDecodesToItsColoursAtEveryFrameSizeAndRowOrder) {
    for (int width : {1024, 512, 256}) {
        for (bool bottom_up : {false, true}) {
            SCOPED_TRACE(::testing::Message() << width << (bottom_up ? " bottom-up" : " top-down"));
            const Frame f = render(recipe(width, bottom_up));
            for (const ScenePatch& patch : colour_chart()) expect_patch(f, patch, 6);
        }
    }
}

// Makes the other chart tests meaningful. They allow at most 8 levels of error per channel, 24 in
// sum, so patches at least 90 apart can't pass for one another.
TEST(Picture, ColourChartPatchesAreDistinctAndSaturated) {
    const auto chart = colour_chart();
    for (std::size_t i = 0; i < chart.size(); ++i) {
        const Rgb c = chart[i].colour;
        const int spread = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
        EXPECT_GT(spread, 120) << i;
        for (std::size_t j = 0; j < i; ++j) {
            const Rgb d = chart[j].colour;
            EXPECT_GE(std::abs(c.r - d.r) + std::abs(c.g - d.g) + std::abs(c.b - d.b), 90)
                << i << " " << j;
        }
    }
}

TEST(Picture, GreyRampDecodesToItsGreys) {
    const Frame f = render(recipe(512));
    // Starts below zero so that a first step decoding to 0 still counts as rising.
    int previous = -1;
    for (const ScenePatch& step : grey_ramp()) {
        SCOPED_TRACE(step.colour.r);
        expect_patch(f, step, 3);
        const Point c = project(f.recipe, step.x + step.width / 2.0, step.y + step.height / 2.0);
        const int grey = f.at(c.x, c.y).g;
        EXPECT_GT(grey, previous);
        previous = grey;
    }
}

TEST(Picture, TheWideViewShowsThePageOnTheStage) {
    const Frame f = render(recipe(512));
    expect_near(f.at(2, 2), SCENE_STAGE, 3);              // corner: the bare stage
    expect_near(f.at(256, 360), SCENE_PAPER, 3);          // below the ruler: paper
    EXPECT_GT(f.stats(30, 20, 200, 60).variance, 100.0);  // text: light and dark
}

TEST(Picture, ZoomMagnifiesTheCentre) {
    for (int zoom : {300, 600, 900}) {
        SCOPED_TRACE(zoom);
        FrameRecipe r = recipe(512);
        r.live.zoom = zoom;
        const Frame f = render(r);
        // The chart moves outward as the zoom grows; check the patches that are still inside.
        int seen = 0;
        for (const ScenePatch& patch : colour_chart()) {
            // Both corners are taken 20 scene units inside the patch. Without rotation, a is the
            // upper left and b the lower right, so these comparisons prove that the whole inset
            // rectangle is in view.
            const Point a = project(r, patch.x + 20, patch.y + 20);
            const Point b = project(r, patch.x + patch.width - 20, patch.y + patch.height - 20);
            if (a.x < 0 || a.y < 0 || b.x >= r.width || b.y >= r.height) continue;
            expect_patch(f, patch, 8);
            ++seen;
        }
        // Without this, a zoom that pushed every patch out of view would pass with nothing
        // checked.
        EXPECT_GT(seen, 0);
    }
    EXPECT_DOUBLE_EQ(zoom_magnification(0), 1.0);
    EXPECT_DOUBLE_EQ(zoom_magnification(ZOOM_OPTICAL_MAX), 4.0);
    EXPECT_DOUBLE_EQ(zoom_magnification(ZOOM_MAX), 16.0);
}

TEST(Picture, RotationTurnsThePictureClockwise) {
    for (int rotation : {1, 2, 3}) {
        SCOPED_TRACE(rotation);
        for (int width : {512, 256}) {
            FrameRecipe r = recipe(width, true);
            r.live.rotation = rotation;
            const Frame f = render(r);
            // Only the middle 3 x 2 patches are inside every rotated view.
            for (const ScenePatch& patch : colour_chart()) {
                const Point c =
                    project(r, patch.x + patch.width / 2.0, patch.y + patch.height / 2.0);
                // expect_patch() reads up to two pixels from the centre, so a margin of four keeps
                // its probes inside the frame.
                if (c.x < 4 || c.y < 4 || c.x >= r.width - 4 || c.y >= r.height - 4) continue;
                expect_patch(f, patch, 6);
            }
        }
    }
}

TEST(Picture, DefocusBlursTheFocusTarget) {
    FrameRecipe r = recipe(512);
    r.live.zoom = 900;
    // project() doesn't look at focus or aperture, so this position holds for all the renders
    // below.
    const Point star = project(r, SCENE_WIDTH / 2.0, 760);
    const double sharp = render(r).stats(star.x - 30, star.y - 30, 60, 60).variance;
    double previous = sharp;
    // Each step must lose more than a tenth of the previous variance, so the blur has to keep
    // growing up to FOCUS_MAX.
    for (int focus : {FOCUS_SHARP + 120, FOCUS_SHARP + 300, FOCUS_MAX}) {
        r.live.focus = focus;
        const double blurred = render(r).stats(star.x - 30, star.y - 30, 60, 60).variance;
        EXPECT_LT(blurred, previous * 0.9) << focus;
        previous = blurred;
    }
    // Focus goes back to sharp first, so that any loss of variance comes from aperture_off alone.
    r.live.focus = FOCUS_SHARP;
    r.live.aperture_off = true;
    EXPECT_LT(render(r).stats(star.x - 30, star.y - 30, 60, 60).variance, sharp);
}

TEST(Picture, ExposureAndColourControlsShowInThePicture) {
    const FrameRecipe base = recipe(256);
    const double paper = render(base).stats(40, 176, 176, 8).mean;  // paper below the ruler
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(PictureParams&);
        bool brighter;
    };
    const Case cases[] = {
        {"lamp", [](PictureParams& p) { p.lamp_on = true; }, true},
        {"iris open", [](PictureParams& p) { p.iris = 160; }, true},
        {"iris closed", [](PictureParams& p) { p.iris = 60; }, false},
        {"negative", [](PictureParams& p) { p.negative = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from base, so that one case's change can't carry over into the next.
        FrameRecipe r = base;
        c.change(r.live);
        const double mean = render(r).stats(40, 176, 176, 8).mean;
        if (c.brighter) {
            EXPECT_GT(mean, paper + 2);
        } else {
            EXPECT_LT(mean, paper - 40);
        }
    }

    // The gains tint a grey step.
    const ScenePatch& grey = grey_ramp()[8];
    const Point c = project(base, grey.x + grey.width / 2.0, grey.y + grey.height / 2.0);
    FrameRecipe r = base;
    r.live.red_gain = 200;
    Rgb tinted = render(r).at(c.x, c.y);
    EXPECT_GT(tinted.r, tinted.b + 40);
    // The red gain is reset before blue is raised; otherwise both would tint the same render.
    r.live.red_gain = GAIN_DEFAULT;
    r.live.blue_gain = 200;
    tinted = render(r).at(c.x, c.y);
    EXPECT_GT(tinted.b, tinted.r + 40);
}

TEST(Picture, ExternalInputShowsColourBars) {
    FrameRecipe r = recipe(512);
    r.live.external = true;
    const Frame f = render(r);
    expect_near(f.at(10, 100), {191, 191, 191}, 4);
    // x is 330, ten pixels into the sixth of eight 64-pixel columns.
    expect_near(f.at(512 * 5 / 8 + 10, 100), {191, 0, 0}, 6);
}

TEST(Picture, MemoryDisplays) {
    FrameRecipe live = recipe(512);
    live.live.zoom = 600;
    FrameRecipe stored_view = recipe(512);  // what memory 2 holds: the wide view, negative
    stored_view.live.negative = true;
    const Frame live_frame = render(live);
    const Frame stored_frame = render(stored_view);

    FrameRecipe r = live;
    // Slots count from zero but memory numbers from one, so memories[1] is memory 2.
    r.memories[1] = stored_view.live;
    r.memory = 2;

    r.display = DisplayMode::RECALL;
    // Recall must match byte for byte, so the live zoom of 600 may have no effect on the result.
    EXPECT_TRUE(render(r).bytes == stored_frame.bytes);

    // Split screen: live on the left, the stored picture on the right; shifted the other way.
    r.display = DisplayMode::DIVIDED;
    for (bool shifted : {false, true}) {
        SCOPED_TRACE(shifted);
        r.shifted = shifted;
        const Frame f = render(r);
        // Columns 128 and 384 are the middles of the two halves. In either arrangement the offsets
        // below lead back to column 256 of the full picture (128 + 128 or 384 - 128), so each half
        // is expected to show the middle of its source.
        const int live_x = shifted ? 384 : 128;
        const int stored_x = shifted ? 128 : 384;
        for (int y : {60, 200, 330}) {
            expect_near(f.at(live_x, y), live_frame.at(live_x - (shifted ? 128 : -128), y), 2);
            expect_near(f.at(stored_x, y), stored_frame.at(stored_x - (shifted ? -128 : 128), y),
                        2);
        }
    }

    // Nine-way: memories 1..8 as thumbnails, the live picture in the last cell.
    r.display = DisplayMode::NINE_WAY;
    // A cell is about 171 x 128 pixels, so (85, 64) is the middle of the first one. The last
    // begins near (341, 256) and contains the whole window used for the live picture.
    const Frame nine = render(r);
    expect_near(nine.at(85, 64), {16, 24, 96}, 4);  // memory 1 is empty
    // Memory 2's thumbnail is the negative page: dark where the paper is (the strip between
    // the text and the colour chart).
    EXPECT_LT(nine.stats(252, 20, 6, 28).mean, 80);
    EXPECT_GT(nine.stats(345, 300, 160, 60).variance, 100.0);  // the live picture
}

}  // namespace
}  // namespace qvx::sim
