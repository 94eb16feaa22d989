// The render threads' bodies, driven by hand: placement, row order, value texts, effects and
// the frozen pictures' requests, read back from the frame sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "link/command_set.h"
#include "pipeline/effect_settings.h"
#include "pipeline/render/value_text.h"
#include "stream/render_test_support.h"
#include "support/case_name.h"

namespace qvx::test {
namespace {

using render::FramePainter;

// Frames built from this luma pass 128 for both Cr and Cb, so the conversion leaves no colour. A
// pixel that is yellow, red or white must then come from something painted on top, which is what
// the text searches rely on.
constexpr std::uint8_t GREY_Y = 100;  // a grey picture: B = G = R = 100

// Every yellow (or red) text pixel has its black shadow, or more text, one pixel right of and
// below it.
void expect_shadowed(const QImage& image, Bgr colour) {
    // Counts the text pixels compared, so that an image with no text in this colour fails at the
    // end instead of passing with nothing checked.
    int checked = 0;
    // Both loops stop one short of the edge because the neighbour at (x + 1, y + 1) is read. Text
    // pixels in the last row or column are not checked.
    for (int y = 0; y + 1 < image.height(); ++y) {
        for (int x = 0; x + 1 < image.width(); ++x) {
            if (!(pixel_at(image, x, y) == colour)) continue;
            const Bgr below = pixel_at(image, x + 1, y + 1);
            EXPECT_TRUE(below == colour || below == BGR_BLACK) << "at " << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

// --- Placement --------------------------------------------------------------------------------

struct PlacementCase {
    // GoogleTest finds this function by argument-dependent lookup and prints the case name when a
    // test fails, instead of the raw bytes of the struct.
    friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    link::ViewMode view;
    link::FrameFormat frame;
    QRect rect;
    // Row of the text inside the picture, not on the screen. For the quarter view, corner row 142
    // plus offset 173 gives screen row 315.
    int text_offset;
};

class RendererPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(RendererPlacement, PaintsAtTheViewsCornerWithTheTextAtItsOffset) {
    const PlacementCase& c = GetParam();
    // The first argument picks the path: true is high speed, painted by render A or B, and false
    // is full speed, painted by the chunk renderer. The view and the value flags are stored before
    // the start, so that the first frame already sees them.
    RenderRig rig(true, c.frame);
    rig.context.view_mode.store(c.view);
    // Just the screen case expects this corner, (448, 156). The other cases expect their own fixed
    // corners although the same values are stored, which shows that those views do not follow it.
    rig.view.screen_x.store(448);
    rig.view.screen_y.store(156);
    rig.context.zoom_shown.store(true);
    // The upper bits mark the reply as valid. A nonzero position without them gives no text, as
    // the zoom_reply_not_valid case shows. Position 1234 lies below the digital-zoom limit, so the
    // text is yellow.
    rig.context.zoom_value.store(0x69800000u | 1234u);
    rig.start_render_a(uniform_frame(c.frame, 128, GREY_Y, 128));
    ASSERT_TRUE(rig.paint_one());
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info.rect, c.rect);
    EXPECT_EQ(frame->info.painter, FramePainter::RENDER_A);
    EXPECT_EQ(frame->info.view_mode, c.view);
    // The rectangle encloses the yellow pixels and is in picture coordinates, so it can be
    // compared with the offsets without adding the corner.
    const QRect text = pixels_of(frame->image, BGR_YELLOW);
    ASSERT_FALSE(text.isEmpty());
    // The ranges leave a few pixels of slack, because the ink of the first character begins a
    // little inside the corner of the text line.
    EXPECT_GE(text.left(), render::VALUE_TEXT_LEFT);
    EXPECT_LE(text.left(), render::VALUE_TEXT_LEFT + 3);
    EXPECT_GE(text.top(), c.text_offset);
    EXPECT_LE(text.top(), c.text_offset + 7);
    // A point in the middle of row 5 is far above the text, whose offset is at least 173, so it
    // must still show the plain grey picture.
    EXPECT_EQ(pixel_at(frame->image, c.rect.width() / 2, 5), (Bgr{GREY_Y, GREY_Y, GREY_Y}));
}

INSTANTIATE_TEST_SUITE_P(
    Views, RendererPlacement,
    testing::Values(
        PlacementCase{"full", link::VIEW_FULL, link::FRAME_FULL, QRect(0, 0, 1024, 768), 739},
        PlacementCase{"half", link::VIEW_HALF, link::FRAME_HALF, QRect(44, 46, 512, 384), 365},
        PlacementCase{"quarter", link::VIEW_QUARTER, link::FRAME_QUARTER, QRect(172, 142, 256, 192),
                      173},
        PlacementCase{"screen", link::VIEW_SCREEN, link::FRAME_FULL, QRect(448, 156, 1024, 768),
                      749}),
    CaseName{});

// The first paint is needed to set a corner, (44, 46) for the half view. View mode 3 is then
// stored between two frames, and the second paint must reuse that corner and size.
TEST(RendererPlacement, AnUnknownViewKeepsThePreviousCorner) {
    RenderRig rig(true, link::FRAME_HALF);
    rig.context.view_mode.store(link::VIEW_HALF);
    rig.start_render_a(uniform_frame(link::FRAME_HALF, 128, GREY_Y, 128));
    ASSERT_TRUE(rig.paint_one());
    ASSERT_NE(rig.newest(), nullptr);
    rig.context.view_mode.store(3);
    ASSERT_TRUE(rig.paint_one());
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info.rect, QRect(44, 46, 512, 384));
}

TEST(RendererText, TheQuarterViewsValueTextStandsAt181And315WithItsShadow) {
    RenderRig rig(true, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.context.iris_shown.store(true);
    rig.context.iris_value.store(0x00650042u);
    rig.start_render_a(uniform_frame(link::FRAME_QUARTER, 128, GREY_Y, 128));
    ASSERT_TRUE(rig.paint_one());
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    // Moves the rectangle from picture to screen coordinates. With the corner at (172, 142), a
    // text pixel at (9, 173) in the picture becomes (181, 315).
    const QRect text = pixels_of(frame->image, BGR_YELLOW).translated(frame->info.rect.topLeft());
    ASSERT_FALSE(text.isEmpty());
    // The text line's top-left corner is (181, 315); its first pixels lie just inside it.
    EXPECT_GE(text.left(), 181);
    EXPECT_LE(text.left(), 184);
    EXPECT_GE(text.top(), 315);
    EXPECT_LE(text.top(), 322);
    expect_shadowed(frame->image, BGR_YELLOW);
    // Red is the digital-zoom colour, and here just the iris value is shown.
    EXPECT_TRUE(pixels_of(frame->image, BGR_RED).isEmpty());
}

// --- Row order --------------------------------------------------------------------------------

TEST(RendererRows, AtHighSpeedTheFirstRowIsShownAtTheBottom) {
    RenderRig rig(true, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    // Eight white rows come first in a frame of 192 rows. Shown bottom up, they fill rows 184 to
    // 191, so rows 183 and 184 are the two sides of the edge. A picture that was not turned over
    // would be white at row 0.
    rig.start_render_a(first_rows_white(link::FRAME_QUARTER, 8));
    ASSERT_TRUE(rig.paint_one());
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(pixel_at(frame->image, 100, 191), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixel_at(frame->image, 100, 184), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixel_at(frame->image, 100, 183), (Bgr{16, 16, 16}));
    EXPECT_EQ(pixel_at(frame->image, 100, 0), (Bgr{16, 16, 16}));
}

TEST(RendererRows, AtFullSpeedTheFirstRowIsShownAtTheTop) {
    RenderRig rig(false, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.start_chunk_renderer();
    // A whole frame is fed, because a single chunk brings 64 of the 192 rows and the checks reach
    // down to row 191.
    ASSERT_TRUE(rig.feed_frame(first_rows_white(link::FRAME_QUARTER, 8)));
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    // At full speed the rows keep their order, so the same eight white rows stay at 0 to 7 and the
    // edge lies between rows 7 and 8.
    EXPECT_EQ(pixel_at(frame->image, 200, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixel_at(frame->image, 200, 7), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixel_at(frame->image, 200, 8), (Bgr{16, 16, 16}));
    EXPECT_EQ(pixel_at(frame->image, 200, 191), (Bgr{16, 16, 16}));
}

// --- Value texts ------------------------------------------------------------------------------

struct ValueTextCase {
    friend void PrintTo(const ValueTextCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    bool high_speed;
    bool zoom_shown;
    // The raw reply word, not the bare position: the upper bits take part in deciding whether a
    // text is shown.
    std::uint32_t zoom_value;
    bool iris_shown;
    std::uint32_t iris_value;
    std::string text;  // empty: nothing is written
    // Compared only when a text is expected. The hidden cases carry 0 here, which stands for no
    // colour at all.
    QRgb colour;
};

// Builds a valid zoom reply. The position has 16 bits and the marker sits above them, so the two
// cannot overlap: zoom(1862) is 0x69800746.
std::uint32_t zoom(std::uint16_t position) {
    return 0x69800000u | position;
}

// The cases pin the edges. At high speed digital zoom begins exactly at 1862; at full speed it
// begins somewhere above 1769 and at 1800 at the latest. Zoom 2560 hides the text while zoom 1280
// is shown, but for the iris both values hide it. An all-zero zoom word is shown as 0000 although
// it lacks the valid bits. The iris needs no such bits: 0x123 is shown as 291.
const ValueTextCase VALUE_TEXT_CASES[] = {
    {"high_1862_digital", true, true, zoom(1862), false, 0, "Zoom Value : 1862 (Digital Zoom)",
     render::TEXT_RED},
    {"high_1861_optical", true, true, zoom(1861), false, 0, "Zoom Value : 1861",
     render::TEXT_YELLOW},
    {"high_1800_optical", true, true, zoom(1800), false, 0, "Zoom Value : 1800",
     render::TEXT_YELLOW},
    {"full_1800_digital", false, true, zoom(1800), false, 0, "Zoom Value : 1800 (Digital Zoom)",
     render::TEXT_RED},
    {"full_1862_digital", false, true, zoom(1862), false, 0, "Zoom Value : 1862 (Digital Zoom)",
     render::TEXT_RED},
    {"full_1769_optical", false, true, zoom(1769), false, 0, "Zoom Value : 1769",
     render::TEXT_YELLOW},
    {"high_2560_hidden", true, true, zoom(2560), false, 0, "", 0},
    {"full_2560_hidden", false, true, zoom(2560), false, 0, "", 0},
    {"high_1280_optical", true, true, zoom(1280), false, 0, "Zoom Value : 1280",
     render::TEXT_YELLOW},
    {"zoom_reply_not_valid", true, true, 0x00000746u, false, 0, "", 0},
    {"zoom_reply_zero_used", true, true, 0x00000000u, false, 0, "Zoom Value : 0000",
     render::TEXT_YELLOW},
    {"zoom_wins_over_iris", true, true, zoom(5), true, 0x65800007u, "Zoom Value : 0005",
     render::TEXT_YELLOW},
    {"iris", true, false, 0, true, 0x65800007u, "IRIS Value : 007", render::TEXT_YELLOW},
    {"iris_without_validity", false, false, 0, true, 0x00000123u, "IRIS Value : 291",
     render::TEXT_YELLOW},
    {"iris_1280_hidden", true, false, 0, true, 1280, "", 0},
    {"iris_2560_hidden", true, false, 0, true, 2560, "", 0},
    {"nothing_shown", true, false, zoom(1862), false, 7, "", 0},
};

class ValueTextFormat : public testing::TestWithParam<ValueTextCase> {};

// Tests the formatting function alone, without a renderer. The same table then runs through the
// painted pictures, so a failure in the painted suite alone points at the drawing or at how the
// flags are passed on.
TEST_P(ValueTextFormat, GivesTheTextAndColour) {
    const ValueTextCase& c = GetParam();
    const render::ValueText text =
        render::value_text(c.zoom_shown, c.zoom_value, c.iris_shown, c.iris_value, c.high_speed);
    EXPECT_EQ(std::string(text.text()), c.text);
    // The colour has no meaning when there is no text, so it is left unchecked then.
    if (!c.text.empty()) {
        EXPECT_EQ(text.colour, c.colour);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ValueTextFormat, testing::ValuesIn(VALUE_TEXT_CASES), CaseName{});

class ValueTextPainted : public testing::TestWithParam<ValueTextCase> {};

TEST_P(ValueTextPainted, OnTheLivePictureOfItsPath) {
    const ValueTextCase& c = GetParam();
    RenderRig rig(c.high_speed, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.context.zoom_shown.store(c.zoom_shown);
    rig.context.zoom_value.store(c.zoom_value);
    rig.context.iris_shown.store(c.iris_shown);
    rig.context.iris_value.store(c.iris_value);
    const auto bytes = uniform_frame(link::FRAME_QUARTER, 128, GREY_Y, 128);
    // Each speed has its own renderer and its own way to take a frame: render A gets the bytes at
    // its start and paints on request, while the chunk renderer paints when a chunk is fed.
    if (c.high_speed) {
        rig.start_render_a(bytes);
        ASSERT_TRUE(rig.paint_one());
    } else {
        rig.start_chunk_renderer();
        // One chunk is enough. It brings rows 0 to 63, yet the text is expected near row 173, so
        // the chunk renderer has to draw the text on the whole picture even before those rows
        // arrive.
        ASSERT_TRUE(rig.feed_chunk(bytes, 0));
    }
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    const QRect red = pixels_of(frame->image, BGR_RED);
    const QRect yellow = pixels_of(frame->image, BGR_YELLOW);
    if (c.text.empty()) {
        EXPECT_TRUE(red.isEmpty());
        EXPECT_TRUE(yellow.isEmpty());
        return;
    }
    // Picks the rectangle of the expected colour and keeps the other one, which must be empty: a
    // text is drawn in one colour, and zoom and iris are not shown together.
    const QRect& drawn = c.colour == render::TEXT_RED ? red : yellow;
    const QRect& other = c.colour == render::TEXT_RED ? yellow : red;
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_TRUE(other.isEmpty());
    // Integer division accepts rows 170 to 179, as the ink starts some rows below the top of the
    // text line.
    EXPECT_EQ(drawn.top() / 10, 173 / 10);
    // The text is as wide as its characters: the digital-zoom text reaches much further right.
    const int expected = render::TextStamp::live_font().width_of(c.text);
    // The last character's ink may end before its full width, so up to 6 pixels less and 2 more
    // are accepted. That is still narrow enough to tell whether the suffix "(Digital Zoom)" was
    // drawn.
    EXPECT_GE(drawn.right() - render::VALUE_TEXT_LEFT, expected - 6);
    EXPECT_LE(drawn.right() - render::VALUE_TEXT_LEFT, expected + 2);
}

INSTANTIATE_TEST_SUITE_P(Values, ValueTextPainted, testing::ValuesIn(VALUE_TEXT_CASES), CaseName{});

// --- Effects ----------------------------------------------------------------------------------

// A colourful frame whose every luma is 120: the grey picture is (120, 120, 120) and the
// histogram has a single bar, at luma 120.
constexpr std::uint8_t COLOUR_CR = 200, COLOUR_Y = 120, COLOUR_CB = 60;

// Looks at the bar's column and one on either side, in the row 64 above the base line: 160 - 64 =
// 96. For luma 120 the caller passes 8 + 120 - 13 = 115, so columns 114 to 116 are tried.
bool has_graph_bar_at(const QImage& image, int x) {
    // The graph's base line is 160 below the corner; the bar of the only counter is full height.
    for (int dx = -1; dx <= 1; ++dx) {
        if (pixel_at(image, x + dx, 160 - 64) == BGR_GRAPH) return true;
    }
    return false;
}

TEST(RendererEffects, BwHistogramAtHighSpeedIsGreyWithTheGraph) {
    RenderRig rig(true, link::FRAME_HALF);
    rig.context.view_mode.store(link::VIEW_HALF);
    rig.effects.mode.store(pipeline::EFFECT_BW_HISTOGRAM);
    rig.start_render_a(uniform_frame(link::FRAME_HALF, COLOUR_CR, COLOUR_Y, COLOUR_CB));
    ASSERT_TRUE(rig.paint_one());
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    // The point lies outside the graph: even the bar of luma 255 would stand at x = 8 + 255 - 13 =
    // 250. It therefore shows the converted picture itself.
    EXPECT_EQ(pixel_at(frame->image, 400, 300), (Bgr{COLOUR_Y, COLOUR_Y, COLOUR_Y}));
    // The bar of luma i stands at x = 8 + i - 13 from the picture's corner.
    EXPECT_TRUE(has_graph_bar_at(frame->image, 8 + COLOUR_Y - 13));
    EXPECT_FALSE(pixels_of(frame->image, BGR_GRAPH).isEmpty());
}

// The same mode and the same frame as in the high-speed test, but the full-speed path is expected
// to ignore the mode: colour stays and no graph is drawn.
TEST(RendererEffects, BwHistogramAtFullSpeedIsColourWithoutGraph) {
    RenderRig rig(false, link::FRAME_HALF);
    rig.context.view_mode.store(link::VIEW_HALF);
    rig.effects.mode.store(pipeline::EFFECT_BW_HISTOGRAM);
    rig.start_chunk_renderer();
    ASSERT_TRUE(rig.feed_frame(uniform_frame(link::FRAME_HALF, COLOUR_CR, COLOUR_Y, COLOUR_CB)));
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    // A grey pixel has equal blue and red, so a difference between the two is enough to show that
    // the picture kept its colour.
    const Bgr p = pixel_at(frame->image, 400, 300);
    EXPECT_NE(p.b, p.r) << "a colour picture";
    EXPECT_TRUE(pixels_of(frame->image, BGR_GRAPH).isEmpty());
}

struct ModeCase {
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::uint8_t mode;
    Bgr pixel;  // of the colourful frame
    bool graph;
};

class RendererModes : public testing::TestWithParam<ModeCase> {};

TEST_P(RendererModes, ConvertByTheModeAndDrawTheGraphWhereAsked) {
    const ModeCase& c = GetParam();
    RenderRig rig(true, link::FRAME_HALF);
    rig.context.view_mode.store(link::VIEW_HALF);
    rig.effects.mode.store(c.mode);
    // Matters for the binarize case: the frame's luma of 120 is above this threshold, so its
    // pixels must turn into the bright value 252.
    rig.effects.threshold.store(100);
    rig.start_render_a(uniform_frame(link::FRAME_HALF, COLOUR_CR, COLOUR_Y, COLOUR_CB));
    ASSERT_TRUE(rig.paint_one());
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(pixel_at(frame->image, 400, 300), c.pixel);
    // Compares in both directions, so a graph that is missing fails as well as one drawn in a mode
    // that should have none.
    EXPECT_EQ(!pixels_of(frame->image, BGR_GRAPH).isEmpty(), c.graph);
}

// convert_color of (Cr 200, Y 120, Cb 60): B = (30720 - 30872) >> 8 clamps to 0,
// G = (30720 - 7192) >> 8 = 91, R = (30720 + 25848) >> 8 = 220.
constexpr Bgr COLOUR_PIXEL{0, 91, 220};

// The negative case inverts each channel of the colour pixel (0, 91, 220), giving (255, 164, 35).
// Binarize is expected to draw the graph too, although its mode name does not mention a histogram.
INSTANTIATE_TEST_SUITE_P(
    Modes, RendererModes,
    testing::Values(
        ModeCase{"normal", pipeline::EFFECT_NORMAL, COLOUR_PIXEL, false},
        ModeCase{"normal_histogram", pipeline::EFFECT_NORMAL_HISTOGRAM, COLOUR_PIXEL, true},
        ModeCase{"bw", pipeline::EFFECT_BW, Bgr{120, 120, 120}, false},
        ModeCase{"negative", pipeline::EFFECT_NEGATIVE, Bgr{255, 255 - 91, 255 - 220}, false},
        ModeCase{"binarize_above", pipeline::EFFECT_BINARIZE, Bgr{252, 252, 252}, true}),
    CaseName{});

// --- Per-frame duties -------------------------------------------------------------------------

// The panel refreshes after each frame are the stream's (frame_stream_test).

TEST(RendererDuties, RenderBRedrawsTheKeysOverTheFirstFrameOnce) {
    RenderRig rig(true, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.start_render_b(uniform_frame(link::FRAME_QUARTER, 128, GREY_Y, 128));
    // Three frames are painted so that a redraw on each frame would count 3 and be told apart from
    // the single one expected.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.paint_one());
    rig.stop();
    EXPECT_EQ(rig.host.first_frame_redraws.load(), 1);
    // Render B's entry carries the "(panel)" suffix; the chunk renderer's test looks for the plain
    // "first frame".
    EXPECT_TRUE(rig.log.contains("first frame (panel)"));
    EXPECT_TRUE(rig.view.first_frame_shown.load());
}

// The counterpart of the render B test, with the same frames. Render A must also leave
// first_frame_shown unset, so that flag cannot be used to tell whether render A has painted.
TEST(RendererDuties, RenderADoesNotRedrawTheKeys) {
    RenderRig rig(true, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.start_render_a(uniform_frame(link::FRAME_QUARTER, 128, GREY_Y, 128));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.paint_one());
    rig.stop();
    EXPECT_EQ(rig.host.first_frame_redraws.load(), 0);
    EXPECT_FALSE(rig.view.first_frame_shown.load());
}

TEST(RendererDuties, TheChunkRendererRedrawsTheKeysOnceAndKeepsItsLastPicture) {
    RenderRig rig(false, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.start_chunk_renderer();
    ASSERT_TRUE(rig.feed_frame(uniform_frame(link::FRAME_QUARTER, 128, GREY_Y, 128)));
    rig.stop();
    EXPECT_TRUE(rig.log.contains("first frame"));
    EXPECT_EQ(rig.host.first_frame_redraws.load(), 1);
    // The pointer is asserted before it is read, so a renderer that kept nothing ends the test
    // instead of crashing it. The width of 256 is that of the quarter frame.
    ASSERT_NE(rig.last_picture, nullptr);
    EXPECT_EQ(rig.last_picture->width, 256);
}

struct MiniBarCase {
    friend void PrintTo(const MiniBarCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    bool minibar_shown;
    bool panel_chosen;
    // The expected result is minibar_shown and not panel_chosen: a chosen panel hides the bar even
    // while its own flag is set.
    bool shown;
};

class RendererMiniBar : public testing::TestWithParam<MiniBarCase> {};

TEST_P(RendererMiniBar, TheScreenViewShowsOrHidesItOnEveryFrame) {
    const MiniBarCase& c = GetParam();
    RenderRig rig(true, link::FRAME_FULL);
    rig.context.view_mode.store(link::VIEW_SCREEN);
    rig.view.minibar_shown.store(c.minibar_shown);
    rig.view.panel_chosen.store(c.panel_chosen);
    rig.start_render_a(uniform_frame(link::FRAME_FULL, 128, GREY_Y, 128));
    // Two frames with unchanged flags must give two calls. A renderer that called the host only
    // when a flag changed would count 1 and fail.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(rig.paint_one());
    rig.stop();
    // Together the two counts show that each frame makes one call, either to show or to hide, and
    // not both.
    EXPECT_EQ(rig.host.mini_bar_shown.load(), c.shown ? 2 : 0);
    EXPECT_EQ(rig.host.mini_bar_hidden.load(), c.shown ? 0 : 2);
}

// The table holds all four combinations of the two flags.
INSTANTIATE_TEST_SUITE_P(Flags, RendererMiniBar,
                         testing::Values(MiniBarCase{"shown", true, false, true},
                                         MiniBarCase{"panel_chosen", true, true, false},
                                         MiniBarCase{"timed_out", false, false, false},
                                         MiniBarCase{"both", false, true, false}),
                         CaseName{});

// --- Chunk renderer ---------------------------------------------------------------------------

TEST(ChunkRenderer, RowsNotYetArrivedStillShowThePreviousFrame) {
    RenderRig rig(false, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.start_chunk_renderer();
    // A complete grey frame comes first, so that the rows the next chunk does not cover have a
    // known earlier content.
    ASSERT_TRUE(rig.feed_frame(uniform_frame(link::FRAME_QUARTER, 128, GREY_Y, 128)));
    // The first chunk of the next frame (its top 64 rows) is white.
    ASSERT_TRUE(rig.feed_chunk(uniform_frame(link::FRAME_QUARTER, 128, 255, 128), 0));
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    // Rows 63 and 64 are the two sides of the chunk's edge: the chunk replaces rows 0 to 63 in
    // place and the rest of the picture stays as it was.
    EXPECT_EQ(pixel_at(frame->image, 200, 63), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixel_at(frame->image, 200, 64), (Bgr{GREY_Y, GREY_Y, GREY_Y}));
}

TEST(ChunkRenderer, AFullFrameInTheHalfViewIsShownShrunk) {
    RenderRig rig(false, link::FRAME_FULL);
    rig.context.view_mode.store(link::VIEW_HALF);
    rig.start_chunk_renderer();
    // The 1024 x 768 frame is shown at half size, so two source rows make one shown row. The two
    // white rows become exactly row 0, and row 1 is already dark.
    ASSERT_TRUE(rig.feed_frame(first_rows_white(link::FRAME_FULL, 2)));
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info.rect, QRect(44, 46, 512, 384));
    EXPECT_EQ(pixel_at(frame->image, 300, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(pixel_at(frame->image, 300, 1), (Bgr{16, 16, 16}));
}

TEST(ChunkRenderer, WhileTheStreamWindsDownItSaysPleaseWait) {
    RenderRig rig(false, link::FRAME_QUARTER);
    rig.context.view_mode.store(link::VIEW_QUARTER);
    rig.context.zoom_shown.store(true);
    // At full speed a position of 1900 would give a red digital-zoom text. Its absence at the end
    // therefore shows that the value text was held back, not that there was nothing to write.
    rig.context.zoom_value.store(zoom(1900));
    // Not live but already frozen is the state in which the stream is winding down. Chunks may
    // still arrive then, and they are painted with the notice.
    rig.context.live.store(false);
    rig.context.frozen.store(true);
    rig.start_chunk_renderer();
    ASSERT_TRUE(rig.feed_chunk(uniform_frame(link::FRAME_QUARTER, 128, GREY_Y, 128), 0));
    const auto* frame = rig.newest();
    ASSERT_NE(frame, nullptr);
    const QRect text = pixels_of(frame->image, BGR_YELLOW);
    ASSERT_FALSE(text.isEmpty());
    // The notice stands near the top-left corner, far from the value text's row 173, so the
    // position also tells the two yellow texts apart.
    EXPECT_GE(text.left(), 9);
    EXPECT_LE(text.left(), 12);
    EXPECT_GE(text.top(), 6);
    EXPECT_LE(text.top(), 12);
    EXPECT_TRUE(pixels_of(frame->image, BGR_RED).isEmpty()) << "no value text meanwhile";
    expect_shadowed(frame->image, BGR_YELLOW);
}

// --- Frozen pictures --------------------------------------------------------------------------

struct FrozenCase {
    friend void PrintTo(const FrozenCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    link::ViewMode view;
    link::FrameFormat frame;
    QRect rect;
    // The size handed to save and print follows the camera's frame, not the view: a full frame
    // shown at 512 x 384 is still saved at 1024 x 768.
    QSize saved;
    // Follows the saved size as well, so a full frame frozen in the half view is saved as
    // VIEW_FULL.
    link::ViewMode saved_mode;
};

class FrozenHighSpeed : public testing::TestWithParam<FrozenCase> {};

// Shared by the normal and the quick save tests. The name of the call is added to the size and
// mode messages, to tell a failed save from a failed print.
void expect_upright_call(const RecordingStillOutput::Call& call, const FrozenCase& c) {
    EXPECT_EQ(call.size, c.saved) << call.what;
    EXPECT_EQ(call.view_mode, c.saved_mode) << call.what;
    // Upright: the camera's first rows are the bottom of the picture.
    EXPECT_EQ(pixel_at(call.picture, 10, call.picture.height() - 1), (Bgr{255, 255, 255}));
    // The frame's first four rows are white and the rest dark, so white at the bottom together
    // with dark at the top proves the picture was turned over exactly once.
    EXPECT_EQ(pixel_at(call.picture, 10, 0), (Bgr{16, 16, 16}));
    if (call.what == "save_bitmap") {
        // A colour picture without an effect: the camera's frame comes along, showing the same.
        EXPECT_TRUE(call.camera);
        EXPECT_EQ(call.camera_picture, call.picture);
    }
}

TEST_P(FrozenHighSpeed, ServesSaveThenPrintWithTheKeysOffMeanwhile) {
    const FrozenCase& c = GetParam();
    RenderRig rig(true, c.frame);
    rig.context.view_mode.store(c.view);
    // Both requests are set before the start, so the renderer finds them together and the order of
    // the calls shows which one it serves first.
    rig.view.save_requested.store(true);
    rig.view.print_requested.store(true);
    // Makes the output block inside its first call. Without this the save could be over before the
    // test looks at the keys and the shown picture.
    rig.output.hold();
    rig.start_frozen_high_speed(c.frame, first_rows_white(c.frame, 4));

    // Save comes before print; the keys are off while it runs.
    ASSERT_TRUE(wait_until([&] { return rig.output.waiting.load() == 1; }, WAIT_MS));
    EXPECT_FALSE(rig.host.capture_enabled.load());
    EXPECT_FALSE(rig.host.save_print_enabled.load());
    const auto* shown = rig.newest();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->info.rect, c.rect);
    EXPECT_EQ(shown->info.painter, FramePainter::FROZEN_HIGH_SPEED);
    // Red would be the note of a quick save, which a normal save must not show.
    EXPECT_TRUE(pixels_of(shown->image, BGR_RED).isEmpty());
    rig.output.release();
    // Print is served last, so once its request is cleared the save is over too.
    ASSERT_TRUE(wait_until([&] { return !rig.view.print_requested.load(); }, WAIT_MS));
    EXPECT_FALSE(rig.view.save_requested.load());
    // Follows the wait directly, so it relies on the keys being switched on before the print
    // request is cleared. Swapping those two steps in the renderer would make this check fail now
    // and then.
    EXPECT_TRUE(rig.host.capture_enabled.load());
    EXPECT_FALSE(rig.ended.load()) << "the picture stays until Capture";
    rig.stop();

    const auto calls = rig.output.calls();
    // The size is asserted before the calls are indexed, so a missing call ends the test here.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "save_bitmap");
    EXPECT_FALSE(calls[0].quick);
    EXPECT_EQ(calls[1].what, "print_picture");
    for (const auto& call : calls) expect_upright_call(call, c);
    // Capture, then Save and Print come on as the picture is ready; around a save or print
    // they go off and on again.
    const std::vector<std::string> expected{"capture on",     "save/print on", "capture off",
                                            "save/print off", "save_bitmap",   "capture on",
                                            "save/print on",  "capture off",   "save/print off",
                                            "print_picture",  "capture on",    "save/print on"};
    // The whole log is compared, so an extra, missing or swapped key switch fails even where the
    // final state is right.
    EXPECT_EQ(rig.log.entries(), expected);
}

TEST_P(FrozenHighSpeed, AQuickSaveSavesOnceUnderItsNoteAndLeaves) {
    const FrozenCase& c = GetParam();
    RenderRig rig(true, c.frame);
    rig.context.view_mode.store(c.view);
    rig.view.quick_save_requested.store(true);
    rig.output.hold();
    rig.start_frozen_high_speed(c.frame, first_rows_white(c.frame, 4));
    // The save is now held inside the output, so the newest frame must already carry the note: it
    // has to be painted before the save begins.
    ASSERT_TRUE(wait_until([&] { return rig.output.waiting.load() == 1; }, WAIT_MS));
    const auto* noted = rig.newest();
    ASSERT_NE(noted, nullptr);
    EXPECT_EQ(noted->info.rect, c.rect);
    // "Quick Saving...!" in red, 5 pixels right of and below the corner, without a shadow.
    const QRect note = pixels_of(noted->image, BGR_RED);
    ASSERT_FALSE(note.isEmpty());
    EXPECT_GE(note.left(), 5);
    EXPECT_LE(note.left(), 8);
    EXPECT_GE(note.top(), 5);
    EXPECT_LE(note.top(), 12);
    // The picture holds only the values 16 and 255, so a pure black pixel could come only from a
    // shadow.
    EXPECT_EQ(pixels_of(noted->image, BGR_BLACK), QRect());
    rig.output.release();
    // It leaves by itself; the stream then clears the request and goes live again.
    ASSERT_TRUE(wait_until([&] { return rig.ended.load(); }, WAIT_MS));
    // The renderer must leave the request and the frozen flag set when it ends, since the stream
    // still has to act on them.
    EXPECT_TRUE(rig.view.quick_save_requested.load());
    EXPECT_TRUE(rig.context.frozen.load());

    const auto calls = rig.output.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "save_bitmap");
    EXPECT_TRUE(calls[0].quick);
    expect_upright_call(calls[0], c);
    // A quick save leaves the keys alone.
    const std::vector<std::string> expected{"capture on", "save/print on", "save_bitmap quick"};
    EXPECT_EQ(rig.log.entries(), expected);
}

// The camera's frame goes to the save only with the picture it shows as it is: the colour
// modes without a library effect. Grey, negative, black and white and the library effects save
// the bitmap alone.
struct CameraFrameCase {
    // A plain C string here, which is why this suite builds its test names with a lambda instead
    // of CaseName.
    const char* name;
    std::uint8_t mode;
    bool camera;
};

class FrozenSaveCameraFrame : public testing::TestWithParam<CameraFrameCase> {};

TEST_P(FrozenSaveCameraFrame, ComesAlongOnlyWithoutAnEffect) {
    const CameraFrameCase& c = GetParam();
    RenderRig rig(true, link::FRAME_HALF);
    rig.context.view_mode.store(link::VIEW_HALF);
    rig.effects.mode.store(c.mode);
    // A quick save makes the renderer end by itself, so waiting for the end is enough and neither
    // a hold nor a stop is needed.
    rig.view.quick_save_requested.store(true);
    rig.start_frozen_high_speed(link::FRAME_HALF, first_rows_white(link::FRAME_HALF, 4));
    ASSERT_TRUE(wait_until([&] { return rig.ended.load(); }, 10'000));
    const auto calls = rig.output.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].camera, c.camera);
    // The camera picture is compared only where a camera frame came along; otherwise there is
    // nothing to compare.
    if (c.camera) {
        EXPECT_EQ(calls[0].camera_picture, calls[0].picture);
    }
}

// The histogram variant of the normal mode still counts as having no effect, because it leaves the
// pixels unchanged and a still carries no graph.
INSTANTIATE_TEST_SUITE_P(
    Modes, FrozenSaveCameraFrame,
    testing::Values(CameraFrameCase{"normal", pipeline::EFFECT_NORMAL, true},
                    CameraFrameCase{"normal_histogram", pipeline::EFFECT_NORMAL_HISTOGRAM, true},
                    CameraFrameCase{"bw", pipeline::EFFECT_BW, false},
                    CameraFrameCase{"negative", pipeline::EFFECT_NEGATIVE, false},
                    CameraFrameCase{"binarize", pipeline::EFFECT_BINARIZE, false},
                    CameraFrameCase{"edge", pipeline::EFFECT_EDGE, false},
                    CameraFrameCase{"rotate", pipeline::EFFECT_ROTATE, false},
                    CameraFrameCase{"sharpness", pipeline::EFFECT_SHARPNESS, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each case runs through both the save-then-print test and the quick save test. The two
// "always_full" cases have a frame larger than the view, so the shown and the saved size differ.
INSTANTIATE_TEST_SUITE_P(
    Views, FrozenHighSpeed,
    testing::Values(FrozenCase{"half", link::VIEW_HALF, link::FRAME_HALF, QRect(44, 46, 512, 384),
                               QSize(512, 384), link::VIEW_HALF},
                    FrozenCase{"half_always_full", link::VIEW_HALF, link::FRAME_FULL,
                               QRect(44, 46, 512, 384), QSize(1024, 768), link::VIEW_FULL},
                    FrozenCase{"quarter_always_full", link::VIEW_QUARTER, link::FRAME_FULL,
                               QRect(172, 142, 256, 192), QSize(1024, 768), link::VIEW_FULL},
                    FrozenCase{"full", link::VIEW_FULL, link::FRAME_FULL, QRect(0, 0, 1024, 768),
                               QSize(1024, 768), link::VIEW_FULL}),
    CaseName{});

TEST(FrozenHighSpeedEffects, TheStillHasNoGraphAndAGreyPictureForBwHistogram) {
    RenderRig rig(true, link::FRAME_HALF);
    rig.context.view_mode.store(link::VIEW_HALF);
    rig.effects.mode.store(pipeline::EFFECT_BW_HISTOGRAM);
    rig.start_frozen_high_speed(link::FRAME_HALF,
                                uniform_frame(link::FRAME_HALF, COLOUR_CR, COLOUR_Y, COLOUR_CB));
    // Read straight after the start without a wait, so this depends on the picture being painted
    // by the time the start returns.
    const auto* shown = rig.newest();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(pixel_at(shown->image, 300, 300), (Bgr{COLOUR_Y, COLOUR_Y, COLOUR_Y}));
    // The live picture at high speed does draw the graph in this mode; the still keeps the grey
    // conversion and leaves the graph out.
    EXPECT_TRUE(pixels_of(shown->image, BGR_GRAPH).isEmpty());
    rig.stop();
    // No quick save was requested, so it is the stop that ends the renderer here.
    EXPECT_TRUE(rig.ended.load());
}

// --- Image messages -------------------------------------------------------------------------

// A frame wider than the imaging library takes (32,768 pixels): its bitmap cannot be made.
constexpr link::FrameFormat FRAME_TOO_WIDE{40'000, 1, 80'000, 0, 0};

struct ImageMessageCase {
    friend void PrintTo(const ImageMessageCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    bool frozen;  // the frozen-picture renderer, else render A
};

class ImageMessage : public testing::TestWithParam<ImageMessageCase> {};

TEST_P(ImageMessage, HasNoOwner) {
    RenderRig rig(true, FRAME_TOO_WIDE);
    const link::FrameBytes bytes(FRAME_TOO_WIDE.bytes, 128);
    // The two renderers report the failure differently: the frozen one starts and then ends by
    // itself, while render A's start returns false. Both must give the same message.
    if (GetParam().frozen) {
        rig.start_frozen_high_speed(FRAME_TOO_WIDE, bytes);
        ASSERT_TRUE(wait_until([&] { return rig.ended.load(); }, WAIT_MS));
    } else {
        // Render A gives up at its start, before its first frame.
        ASSERT_FALSE(rig.start_render_a(bytes));
    }
    const auto messages = rig.messages.messages();
    // Exactly one message: a renderer that tried again or reported the same failure at two levels
    // would fail here.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Error (AIG00002)");
    EXPECT_EQ(messages[0].icon, link::MessageIcon::ERROR);
    EXPECT_FALSE(messages[0].owned);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ImageMessage,
                         testing::Values(ImageMessageCase{"live", false},
                                         ImageMessageCase{"frozen", true}),
                         CaseName{});

TEST(FrozenFullSpeed, ShowsTheLastPictureAndSavesAndPrintsIt) {
    RenderRig rig(false, link::FRAME_FULL);
    // The view is a quarter while the picture is full size, so the shown and the saved size differ
    // and a mix-up would be noticed.
    rig.context.view_mode.store(link::VIEW_QUARTER);
    auto picture = std::make_shared<link::StillPicture>();
    picture->width = 1024;
    picture->height = 768;
    // Three bytes per pixel, with all channels at 40, so the colour order does not matter for the
    // checks.
    picture->pixels.assign(1024u * 768u * 3u, 40);
    // Makes the first four rows bright. Shrinking 1024 x 768 to 256 x 192 turns four rows into
    // one, so just row 0 is bright on the screen and row 1 is already 40.
    std::fill(picture->pixels.begin(), picture->pixels.begin() + 1024 * 3 * 4, std::uint8_t{250});
    rig.view.save_requested.store(true);
    rig.output.hold();
    rig.start_frozen_full_speed(picture);
    ASSERT_TRUE(wait_until([&] { return rig.output.waiting.load() == 1; }, WAIT_MS));
    EXPECT_FALSE(rig.host.capture_enabled.load());
    const auto* shown = rig.newest();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->info.rect, QRect(172, 142, 256, 192));
    EXPECT_EQ(shown->info.painter, FramePainter::FROZEN_FULL_SPEED);
    EXPECT_EQ(pixel_at(shown->image, 10, 0), (Bgr{250, 250, 250}));
    EXPECT_EQ(pixel_at(shown->image, 10, 1), (Bgr{40, 40, 40}));
    rig.output.release();
    ASSERT_TRUE(wait_until([&] { return !rig.view.save_requested.load(); }, WAIT_MS));
    // Requested only after the save is finished, which shows that the renderer goes on serving
    // requests while the picture stays frozen.
    rig.view.print_requested.store(true);
    ASSERT_TRUE(wait_until([&] { return !rig.view.print_requested.load(); }, WAIT_MS));
    rig.stop();

    const auto calls = rig.output.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The full-speed path saves through save_picture, where the high-speed path uses save_bitmap;
    // printing uses the same call in both.
    EXPECT_EQ(calls[0].what, "save_picture");
    EXPECT_EQ(calls[1].what, "print_picture");
    for (const auto& call : calls) {
        EXPECT_EQ(call.size, QSize(1024, 768));
        EXPECT_EQ(call.view_mode, link::VIEW_FULL);
        // The bright rows stay at the top in the output too: the picture is already upright here
        // and must not be turned over as at high speed.
        EXPECT_EQ(pixel_at(call.picture, 10, 0), (Bgr{250, 250, 250}));
    }
    // Read after the stop, so both key groups must have been switched on again after the last
    // print and left on.
    EXPECT_TRUE(rig.host.capture_enabled.load());
    EXPECT_TRUE(rig.host.save_print_enabled.load());
}

}  // namespace
}  // namespace qvx::test
