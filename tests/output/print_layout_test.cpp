#include "output/print_layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_name.h"

namespace qvx::output {

void PrintTo(const Placement& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ", " << p.width << " x " << p.height << ")";
}

namespace {

constexpr PaperSize A4_PORTRAIT{21000, 29700};
constexpr PaperSize A4_LANDSCAPE{29700, 21000};
constexpr PaperSize LETTER_PORTRAIT{21590, 27940};
constexpr Margins FIVE{5, 5, 5, 5};

// The sample page of the page setup draws A4 191 x 270 pixels (portrait) or 270 x 191
// (landscape). Every expected value below is worked out by hand from the rules:
//   x0 = E * mL / pw, y0 = F * mT / ph, A = E - E * mR / pw - x0, B = F - F * mB / ph - y0,
// with E, F the page's drawn width and height, pw, ph the paper in whole millimetres, and
//   fit + aspect: W = A, H = 3A/4 (portrait); H = B, W = 4B/3 (landscape);
//   fit:          W = A, H = B;
//   specified + aspect: W = E*w/pw, H = 3W/4 (portrait); H = F*h/ph, W = 4H/3 (landscape);
//   specified:    W = E*w/pw, H = F*h/ph;
//   column 1, 2, 3: x = x0, x0 + (A - W)/2, x0 + A - W; rows likewise with y0, B, H.
// For A4 portrait at 191 x 270 with 5 mm margins: x0 = 955/210 = 4, y0 = 1350/297 = 4,
// A = 191 - 4 - 4 = 183, B = 270 - 4 - 4 = 262.
struct PreviewRow {
    std::string name;
    PaperSize paper;
    int page_width;
    int page_height;
    Margins margins;
    SizeChoice size;
    PrintPosition position;
    Placement picture;
    Placement margin_box;
    bool fits = true;
};
void PrintTo(const PreviewRow& row, std::ostream* out) {
    *out << row.name;
}

class PreviewLayout : public ::testing::TestWithParam<PreviewRow> {};

TEST_P(PreviewLayout, PlacesThePictureOnTheSamplePage) {
    const PreviewRow& row = GetParam();
    const PageChoice choice{row.paper, row.margins, row.size, row.position};
    const Layout layout = preview_layout(choice, row.page_width, row.page_height);
    EXPECT_EQ(layout.picture, row.picture);
    EXPECT_EQ(layout.margin_box, row.margin_box);
    EXPECT_EQ(layout.fits, row.fits);
}

INSTANTIATE_TEST_SUITE_P(
    PrintLayout, PreviewLayout,
    ::testing::Values(
        // As wide as the margin box, 3/4 of that high (549/4 = 137), centred vertically:
        // y = 4 + (262 - 137)/2 = 66.
        PreviewRow{"a4_portrait_fit_aspect_centre",
                   A4_PORTRAIT,
                   191,
                   270,
                   FIVE,
                   {true, true},
                   5,
                   {4, 66, 183, 137},
                   {4, 4, 183, 262}},
        PreviewRow{"a4_portrait_fit_without_aspect_fills_the_box",
                   A4_PORTRAIT,
                   191,
                   270,
                   FIVE,
                   {true, false},
                   5,
                   {4, 4, 183, 262},
                   {4, 4, 183, 262}},
        // W = 191 * 180 / 210 = 163, H = 489/4 = 122; x = 4 + 20/2, y = 4 + 140/2.
        PreviewRow{"a4_portrait_specified_180_with_aspect",
                   A4_PORTRAIT,
                   191,
                   270,
                   FIVE,
                   {false, true, 180, 135},
                   5,
                   {14, 74, 163, 122},
                   {4, 4, 183, 262}},
        // H = 270 * 100 / 297 = 90 from the height field itself.
        PreviewRow{"a4_portrait_specified_180_by_100_without_aspect",
                   A4_PORTRAIT,
                   191,
                   270,
                   FIVE,
                   {false, false, 180, 100},
                   1,
                   {4, 4, 163, 90},
                   {4, 4, 183, 262}},
        // The picture's bottom-right corner on the margin box's: (4 + 183, 4 + 262).
        PreviewRow{"position_9_bottom_right_of_the_margin_box",
                   A4_PORTRAIT,
                   191,
                   270,
                   FIVE,
                   {true, true},
                   9,
                   {4, 129, 183, 137},
                   {4, 4, 183, 262}},
        // Landscape: E = 270, F = 191, pw = 297, ph = 210; x0 = 1350/297 = 4,
        // y0 = 955/210 = 4, A = 262, B = 183; H = B, W = 732/3 = 244.
        PreviewRow{"a4_landscape_fit_aspect_centre",
                   A4_LANDSCAPE,
                   270,
                   191,
                   FIVE,
                   {true, true},
                   5,
                   {13, 4, 244, 183},
                   {4, 4, 262, 183}},
        // H = 191 * 135 / 210 = 122, W = 488/3 = 162.
        PreviewRow{"a4_landscape_specified_with_aspect_follows_the_height",
                   A4_LANDSCAPE,
                   270,
                   191,
                   FIVE,
                   {false, true, 180, 135},
                   5,
                   {54, 34, 162, 122},
                   {4, 4, 262, 183}},
        // W = 270 * 180 / 297 = 163, H = 191 * 100 / 210 = 90.
        PreviewRow{"a4_landscape_specified_without_aspect",
                   A4_LANDSCAPE,
                   270,
                   191,
                   FIVE,
                   {false, false, 180, 100},
                   5,
                   {53, 50, 163, 90},
                   {4, 4, 262, 183}},
        // In landscape the margins are those of the landscape page: the left one is on the
        // left. x0 = 5400/297 = 18, y0 = 1910/210 = 9, A = 270 - 4 - 18, B = 191 - 13 - 9.
        PreviewRow{"a4_landscape_margins_name_the_printed_edges",
                   A4_LANDSCAPE,
                   270,
                   191,
                   {20, 10, 5, 15},
                   {true, false},
                   1,
                   {18, 9, 248, 169},
                   {18, 9, 248, 169}},
        // Letter is 215.9 mm wide, 215 in whole millimetres; x0 = 955/215 = 4, A = 183.
        PreviewRow{"letter_portrait_truncates_the_paper_to_millimetres",
                   LETTER_PORTRAIT,
                   191,
                   247,
                   FIVE,
                   {true, true},
                   5,
                   {4, 55, 183, 137},
                   {4, 4, 183, 239}},
        // A box only 90 pixels high cannot take 3/4 of its width (137): the height leads,
        // W = 360/3 = 120, so the picture stays inside the box.
        PreviewRow{"fit_aspect_in_a_low_box_keeps_inside",
                   A4_PORTRAIT,
                   191,
                   270,
                   {5, 100, 5, 100},
                   {true, true},
                   5,
                   {35, 90, 120, 90},
                   {4, 90, 183, 90}},
        // Square paper counts as landscape: the height leads (190), 4/3 of it (253) is wider
        // than the box, so the width leads instead: W = 190, H = 570/4 = 142.
        PreviewRow{"fit_aspect_on_square_paper_keeps_inside",
                   PaperSize{20000, 20000},
                   200,
                   200,
                   FIVE,
                   {true, true},
                   5,
                   {5, 29, 190, 142},
                   {5, 5, 190, 190}},
        // Margins wider than the paper leave no room: nothing to draw, and it does not fit.
        PreviewRow{"margins_leaving_no_room",
                   A4_PORTRAIT,
                   191,
                   270,
                   {120, 5, 100, 5},
                   {true, true},
                   5,
                   {0, 0, 0, 0},
                   {109, 4, -8, 262},
                   false},
        // A specified size wider than the box is drawn as asked but does not fit:
        // W = 47750/210 = 227, H = 681/4 = 170, x = 4 + (183 - 227)/2 = 4 - 22.
        PreviewRow{"specified_size_wider_than_the_box",
                   A4_PORTRAIT,
                   191,
                   270,
                   FIVE,
                   {false, true, 250, 187},
                   5,
                   {-18, 50, 227, 170},
                   {4, 4, 183, 262},
                   false},
        PreviewRow{"no_paper_size",
                   PaperSize{0, 0},
                   191,
                   270,
                   FIVE,
                   {true, true},
                   5,
                   {0, 0, 0, 0},
                   {0, 0, 0, 0},
                   false}),
    test::CaseName{});

// All nine positions of a specified 100 x 75 mm picture without the aspect ratio on A4 portrait
// at 191 x 270 with 5 mm margins: W = 19100/210 = 90, H = 20250/297 = 68. Columns x = 4,
// 4 + 93/2 = 50, 4 + 93 = 97; rows y = 4, 4 + 194/2 = 101, 4 + 194 = 198.
struct PositionRow {
    std::string name;
    PrintPosition position;
    std::int64_t x;
    std::int64_t y;
};
void PrintTo(const PositionRow& row, std::ostream* out) {
    *out << row.name;
}

class PreviewPosition : public ::testing::TestWithParam<PositionRow> {};

TEST_P(PreviewPosition, PutsThePictureInItsCellOfTheMarginBox) {
    const PositionRow& row = GetParam();
    const PageChoice choice{A4_PORTRAIT, FIVE, {false, false, 100, 75}, row.position};
    const Layout layout = preview_layout(choice, 191, 270);
    EXPECT_EQ(layout.picture, (Placement{row.x, row.y, 90, 68}));
}

INSTANTIATE_TEST_SUITE_P(
    PrintLayout, PreviewPosition,
    ::testing::Values(PositionRow{"top_left", 1, 4, 4}, PositionRow{"top_centre", 2, 50, 4},
                      PositionRow{"top_right", 3, 97, 4}, PositionRow{"middle_left", 4, 4, 101},
                      PositionRow{"centre", 5, 50, 101}, PositionRow{"middle_right", 6, 97, 101},
                      PositionRow{"bottom_left", 7, 4, 198},
                      PositionRow{"bottom_centre", 8, 50, 198},
                      PositionRow{"bottom_right", 9, 97, 198},
                      // Never stored, but a wrong number means the centre.
                      PositionRow{"out_of_range_is_centre", 0, 50, 101}),
    test::CaseName{});

// The printed size and place on the paper itself, in hundredths of a millimetre.
struct PaperRow {
    std::string name;
    PaperSize paper;
    SizeChoice size;
    Placement picture;
};
void PrintTo(const PaperRow& row, std::ostream* out) {
    *out << row.name;
}

class PaperLayout : public ::testing::TestWithParam<PaperRow> {};

TEST_P(PaperLayout, PrintsTheSizeAskedFor) {
    const PaperRow& row = GetParam();
    const Layout layout = paper_layout(PageChoice{row.paper, FIVE, row.size, 5});
    EXPECT_EQ(layout.picture, row.picture);
    EXPECT_TRUE(layout.fits);
}

INSTANTIATE_TEST_SUITE_P(
    PrintLayout, PaperLayout,
    ::testing::Values(
        // The margin box is 200 x 287 mm: 200 x 150 mm, centred (28700 - 15000)/2 + 500.
        PaperRow{"a4_fit_aspect", A4_PORTRAIT, {true, true}, {500, 7350, 20000, 15000}},
        // Exactly 180 x 135 mm, where the sample page's pixels would make it 179 mm.
        PaperRow{
            "a4_specified_180", A4_PORTRAIT, {false, true, 180, 135}, {1500, 8100, 18000, 13500}},
        // Letter keeps its 215.9 mm: the box is 205.9 mm wide.
        PaperRow{"letter_fit_aspect", LETTER_PORTRAIT, {true, true}, {500, 6249, 20590, 15442}},
        PaperRow{"a4_landscape_fit_aspect", A4_LANDSCAPE, {true, true}, {1517, 500, 26666, 20000}}),
    test::CaseName{});

// The picture in the printer's pixels: A4 portrait at 300 dots per inch is 2480 x 3508 pixels.
// Margin box: left = 500 * 2480 / 21000 = 59, top = 500 * 3508 / 29700 = 59,
// right = 20500 * 2480 / 21000 = 2420, bottom = 29200 * 3508 / 29700 = 3448.
struct DeviceRow {
    std::string name;
    PaperSize paper;
    Placement on_paper;  // only the size counts
    PrintPosition position;
    int device_width;
    int device_height;
    Placement expected;
};
void PrintTo(const DeviceRow& row, std::ostream* out) {
    *out << row.name;
}

class DevicePlacement : public ::testing::TestWithParam<DeviceRow> {};

TEST_P(DevicePlacement, ScalesThePrintedSizeAndPlacesItInTheMarginBox) {
    const DeviceRow& row = GetParam();
    Layout on_paper;
    on_paper.picture = row.on_paper;
    EXPECT_EQ(device_placement(on_paper, row.paper, FIVE, row.position, row.device_width,
                               row.device_height),
              row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    PrintLayout, DevicePlacement,
    ::testing::Values(
        // W = 20000 * 2480 / 21000 = 2361, H = 15000 * 3508 / 29700 = 1771;
        // x = 59 + (2361 - 2361)/2, y = 59 + (3389 - 1771)/2 = 868.
        DeviceRow{"a4_fit_aspect_centre",
                  A4_PORTRAIT,
                  {0, 0, 20000, 15000},
                  5,
                  2480,
                  3508,
                  {59, 868, 2361, 1771}},
        // W = 1180, H = 7500 * 3508 / 29700 = 885; x = 2420 - 1180, y = 3448 - 885.
        DeviceRow{"position_9_on_the_bottom_right_corner",
                  A4_PORTRAIT,
                  {0, 0, 10000, 7500},
                  9,
                  2480,
                  3508,
                  {1240, 2563, 1180, 885}},
        DeviceRow{"position_1_on_the_top_left_corner",
                  A4_PORTRAIT,
                  {0, 0, 10000, 7500},
                  1,
                  2480,
                  3508,
                  {59, 59, 1180, 885}},
        // Landscape, 3508 x 2480: W = 26666 * 3508 / 29700 = 3149, H = 2361; box 59..3448
        // across, x = 59 + (3389 - 3149)/2 = 179.
        DeviceRow{"a4_landscape_fit_aspect",
                  A4_LANDSCAPE,
                  {0, 0, 26666, 20000},
                  5,
                  3508,
                  2480,
                  {179, 59, 3149, 2361}},
        DeviceRow{"no_device", A4_PORTRAIT, {0, 0, 20000, 15000}, 5, 0, 0, {0, 0, 0, 0}}),
    test::CaseName{});

// The field rules: the height follows the width as width * 3 / 4, the width the height as
// height * 4 / 3, both truncated.
TEST(PrintFieldRules, HeightAndWidthFollowEachOtherTruncated) {
    EXPECT_EQ(height_for_width(180), 135u);
    EXPECT_EQ(height_for_width(181), 135u);
    EXPECT_EQ(height_for_width(0), 0u);
    EXPECT_EQ(width_for_height(135), 180u);
    EXPECT_EQ(width_for_height(100), 133u);
    // No overflow at the top of the range.
    EXPECT_EQ(height_for_width(4294967295u), 3221225471u);
}

struct FieldRow {
    std::string name;
    std::string text;
    unsigned value;
};
void PrintTo(const FieldRow& row, std::ostream* out) {
    *out << row.name;
}

class FieldValue : public ::testing::TestWithParam<FieldRow> {};

TEST_P(FieldValue, ReadsAnUnsignedWholeNumberOrZero) {
    EXPECT_EQ(field_value(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    PrintLayout, FieldValue,
    ::testing::Values(FieldRow{"digits", "12", 12}, FieldRow{"blanks_around", " 7 ", 7},
                      FieldRow{"empty", "", 0}, FieldRow{"sign", "-5", 0},
                      FieldRow{"plus", "+5", 0}, FieldRow{"decimal_point", "12.5", 0},
                      FieldRow{"letters", "5mm", 0}, FieldRow{"largest", "4294967295", 4294967295u},
                      FieldRow{"past_32_bits", "4294967296", 0}),
    test::CaseName{});

}  // namespace
}  // namespace qvx::output
