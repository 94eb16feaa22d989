/*
 * Paints a synthetic page once and reduces it to a chain of smaller copies. The first call of
 * Scene::instance() runs the constructor, which has draw_page paint the full-size picture and then
 * halves it repeatedly with half_size. Text goes through draw_text, which looks up each character
 * in the font table and paints its ink as small squares, so text and patches share the clipping in
 * fill_rect; within draw_page only the focus target writes pixels directly. The chart and ramp
 * tables are both painted onto the page and handed out by colour_chart and grey_ramp, so positions
 * and colours agree.
 */
#include "sim/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace qvx::sim {

namespace {

// Rows run top to bottom and '#' marks ink. Each string must hold five characters, because
// draw_text reads five per row without looking for the terminator.
struct Glyph {
    char code;
    std::array<const char*, FONT_HEIGHT> rows;
};

// A plain 5 x 7 font, enough for upper-case text, digits and common punctuation.
constexpr Glyph FONT[] = {
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'"', {" # # ", " # # ", "     ", "     ", "     ", "     ", "     "}},
    {'#', {" # # ", "#####", " # # ", " # # ", " # # ", "#####", " # # "}},
    {'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
    {'&', {" ##  ", "#  # ", "# #  ", " #   ", "# # #", "#  # ", " ## #"}},
    {'\'', {"  #  ", "  #  ", "     ", "     ", "     ", "     ", "     "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'*', {"     ", "  #  ", "# # #", " ### ", "# # #", "  #  ", "     "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {',', {"     ", "     ", "     ", "     ", "  ## ", "   # ", "  #  "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {'/', {"     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {';', {"     ", " ##  ", " ##  ", "     ", " ##  ", "  #  ", " #   "}},
    {'<', {"   # ", "  #  ", " #   ", "#    ", " #   ", "  #  ", "   # "}},
    {'=', {"     ", "     ", "#####", "     ", "#####", "     ", "     "}},
    {'>', {" #   ", "  #  ", "   # ", "    #", "   # ", "  #  ", " #   "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"###  ", "#  # ", "#   #", "#   #", "#   #", "#  # ", "###  "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'_', {"     ", "     ", "     ", "     ", "     ", "     ", "#####"}},
};

// Folds lower case to upper, then searches the table linearly, so the table needs no particular
// order. Null means there is no glyph; the space takes this path too, as it has no entry.
const Glyph* find_glyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : FONT) {
        if (g.code == c) return &g;
    }
    return nullptr;
}

// Clips by intersecting the rectangle with the image: x = -3 and w = 10 paint columns 0 to 6. A
// rectangle wholly outside, or one with no width or height, leaves an empty range and paints
// nothing.
void fill_rect(RgbImage& image, int x, int y, int w, int h, Rgb colour) {
    const int x0 = std::max(0, x);
    const int y0 = std::max(0, y);
    const int x1 = std::min(image.width, x + w);
    const int y1 = std::min(image.height, y + h);
    for (int yy = y0; yy < y1; ++yy) {
        std::uint8_t* p = image.row(yy) + x0 * 3;
        for (int xx = x0; xx < x1; ++xx, p += 3) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
    }
}

// Every patch differs from the others in hue, and none is so saturated that its chroma would
// be clipped by the frame's 8-bit Cb and Cr: decoding a frame gives these values back closely.
constexpr std::array<ScenePatch, 8> COLOUR_CHART = {{
    {1120, 200, 180, 180, {220, 20, 20}},   // red
    {1320, 200, 180, 180, {20, 180, 40}},   // green
    {1520, 200, 180, 180, {30, 40, 210}},   // blue
    {1720, 200, 180, 180, {240, 220, 20}},  // yellow
    {1120, 400, 180, 180, {20, 200, 220}},  // cyan
    {1320, 400, 180, 180, {210, 30, 190}},  // magenta
    {1520, 400, 180, 180, {250, 140, 20}},  // orange
    {1720, 400, 180, 180, {120, 40, 180}},  // violet
}};

constexpr int RAMP_STEPS = 16;
constexpr int RAMP_X = 144;
constexpr int RAMP_Y = 980;
constexpr int RAMP_STEP_WIDTH = 110;
constexpr int RAMP_HEIGHT = 130;

// The values run evenly from black to white, since 255 / (16 - 1) = 17: step 1 is 17 and step 15
// is 255. Another number of steps needs another factor, and with more than 16 the cast to 8 bits
// would wrap round.
constexpr std::array<ScenePatch, RAMP_STEPS> make_grey_ramp() {
    std::array<ScenePatch, RAMP_STEPS> steps{};
    for (int i = 0; i < RAMP_STEPS; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 17);
        steps[static_cast<std::size_t>(i)] = {
            RAMP_X + i * RAMP_STEP_WIDTH, RAMP_Y, RAMP_STEP_WIDTH, RAMP_HEIGHT, {v, v, v}};
    }
    return steps;
}
constexpr std::array<ScenePatch, RAMP_STEPS> GREY_RAMP = make_grey_ramp();

constexpr Rgb PAGE_INK{25, 25, 28};
constexpr Rgb PAGE_TITLE_INK{20, 30, 90};
constexpr Rgb PAGE_RULER_FACE{250, 232, 160};

constexpr int PAGE_X = 64;
constexpr int PAGE_Y = 40;
constexpr int PAGE_W = 1920;
constexpr int PAGE_H = 1456;

// Paints back to front, each fill overwriting what lies under it, so the stage and the paper have
// to come first. All coordinates are absolute pixels of the full-size page, and the blocks of the
// layout are kept apart only by these numbers.
void draw_page(RgbImage& page) {
    fill_rect(page, 0, 0, page.width, page.height, SCENE_STAGE);
    fill_rect(page, PAGE_X, PAGE_Y, PAGE_W, PAGE_H, SCENE_PAPER);

    const std::string_view title = "QVX DOCUMENT CAMERA TEST PAGE";
    const int title_scale = 7;
    // Glyphs have a fixed pitch, so the width follows from the length: 29 characters * 6 * 7 =
    // 1218 pixels, which puts the left edge at (2048 - 1218) / 2 = 415.
    const int title_width = static_cast<int>(title.size()) * FONT_ADVANCE * title_scale;
    draw_text(page, (SCENE_WIDTH - title_width) / 2, 70, title_scale, title, PAGE_TITLE_INK);
    fill_rect(page, 120, 150, 1808, 5, PAGE_INK);

    constexpr const char* LEFT_TEXT[] = {
        "1. PLACE THE SHEET FLAT ON THE STAGE.",
        "2. ZOOM OUT UNTIL THE PAGE FILLS THE VIEW,",
        "   THEN FOCUS ON THE TARGET IN THE MIDDLE.",
        "3. PRESS AWC WHEN THE LIGHT CHANGES; THE",
        "   RED AND BLUE GAINS RETURN TO NEUTRAL.",
        "4. THE LAMP BRIGHTENS DARK ORIGINALS AND",
        "   THE IRIS SETS THE OVERALL EXPOSURE.",
        "5. FREEZE HOLDS THE PICTURE FOR NOTES.",
        "6. EIGHT MEMORIES KEEP PICTURES FOR LATER:",
        "   RECALL, SPLIT SCREEN OR ALL NINE AT ONCE.",
        "7. FOUR PRESETS REMEMBER ZOOM, FOCUS, IRIS.",
        "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG",
        "0123456789 +-=/()%:;,.?! <> # & * _ '\"",
    };
    int y = 180;
    for (const char* line : LEFT_TEXT) {
        draw_text(page, 120, y, 3, line, PAGE_INK);
        // At scale 3 a glyph is 21 pixels high, so a step of 32 leaves 11 blank rows between
        // lines. The thirteenth line starts at 564 and ends above the next block at 650.
        y += 32;
    }

    constexpr const char* MIDDLE_LEFT[] = {
        "FOCUS TARGET: THE STAR", "IS SHARP WHEN EVERY",  "SPOKE REACHES THE CENTRE.",
        "ZOOM IN TO READ THE",    "FINE PRINT BELOW IT.", "OPTICAL ZOOM TO 1861,",
        "DIGITAL ABOVE.",
    };
    constexpr const char* MIDDLE_RIGHT[] = {
        "FRAMES: 1024 X 768,",    "512 X 384, 256 X 192,", "TWO BYTES PER PIXEL",
        "CR Y CB Y, FULL RANGE.", "ROTATE IN QUARTER",     "TURNS; NEGATIVE",
        "INVERTS THE PICTURE.",
    };
    y = 650;
    // One index walks both columns, so the two arrays must have the same number of entries. The
    // columns leave the middle free for the focus target, which spans x from 890 to 1158.
    for (std::size_t i = 0; i < std::size(MIDDLE_LEFT); ++i) {
        draw_text(page, 120, y, 3, MIDDLE_LEFT[i], PAGE_INK);
        draw_text(page, 1200, y, 3, MIDDLE_RIGHT[i], PAGE_INK);
        y += 32;
    }

    // Focus target: a Siemens star with a ring, blurring visibly from its centre outward.
    const int cx = SCENE_WIDTH / 2;
    const int cy = 760;
    const int radius = 130;
    constexpr int STAR_SPOKES = 36;
    // This loop writes through row() without clipping, so the target and its ring must stay wholly
    // inside the page; here they cover rows 626 to 894.
    for (int yy = cy - radius - 4; yy <= cy + radius + 4; ++yy) {
        for (int xx = cx - radius - 4; xx <= cx + radius + 4; ++xx) {
            // Measuring from pixel centres keeps dx and dy from ever being zero. The star is
            // therefore symmetric about its centre, and atan2 never gets two zeros.
            const double dx = xx - cx + 0.5;
            const double dy = yy - cy + 0.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            std::uint8_t* p = page.row(yy) + xx * 3;
            if (r <= radius) {
                const double angle = std::atan2(dy, dx) + std::numbers::pi;
                // The angle lies strictly between 0 and 2 pi, so the sector is 0 to 35, ten
                // degrees each. The number of sectors must be even: with an odd one, the first and
                // the last, which touch, would both be ink. A sector is about 23 pixels wide at
                // the rim and narrows to nothing at the centre, which is why blur shows there
                // first.
                const int sector = static_cast<int>(angle / (2 * std::numbers::pi) * STAR_SPOKES);
                const Rgb c = (sector % 2 == 0) ? PAGE_INK : SCENE_PAPER;
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            } else if (r <= radius + 4) {
                p[0] = PAGE_INK.r;
                p[1] = PAGE_INK.g;
                p[2] = PAGE_INK.b;
            }
        }
    }
    const std::string_view fine = "FINE PRINT: SHARP FOCUS AND A STEADY ZOOM 0123456789";
    draw_text(page, cx - static_cast<int>(fine.size()) * FONT_ADVANCE / 2, cy + radius + 14, 1,
              fine, PAGE_INK);
    const std::string_view finer = "SMALLER STILL";
    draw_text(page, cx - static_cast<int>(finer.size()) * FONT_ADVANCE / 2, cy + radius + 24, 1,
              finer, {120, 20, 20});

    // Colour chart with a frame round it.
    fill_rect(page, 1100, 180, 820, 420, PAGE_INK);
    // Filling the inside with paper again leaves a border of ink 4 pixels wide. The patches have
    // to follow, or this fill would cover them.
    fill_rect(page, 1104, 184, 812, 412, SCENE_PAPER);
    for (const ScenePatch& patch : COLOUR_CHART) {
        fill_rect(page, patch.x, patch.y, patch.width, patch.height, patch.colour);
    }

    draw_text(page, RAMP_X, RAMP_Y - 36, 3, "GREY SCALE 0 - 255 IN 16 STEPS", PAGE_INK);
    for (const ScenePatch& step : GREY_RAMP) {
        fill_rect(page, step.x, step.y, step.width, step.height, step.colour);
    }

    // Ruler: a tick every 10 pixels of the page, numbered every 100.
    const int ruler_x = 104;
    const int ruler_y = 1190;
    fill_rect(page, ruler_x, ruler_y, 1840, 200, PAGE_RULER_FACE);
    fill_rect(page, ruler_x, ruler_y, 1840, 3, PAGE_INK);
    const int origin = ruler_x + 20;
    for (int i = 0; i <= 180; ++i) {
        const int x = origin + i * 10;
        const bool major = i % 10 == 0;
        // Three tick lengths tell the distances apart: 60 for every 100 pixels, 38 for the 50s
        // between and 22 for the rest. At i = 15, 150 pixels from the origin, the tick is 38 long.
        const int length = major ? 60 : (i % 5 == 0 ? 38 : 22);
        // A numbered tick is 3 wide and starts one pixel early, so its middle column lies exactly
        // on x.
        fill_rect(page, x - (major ? 1 : 0), ruler_y, major ? 3 : 2, length, PAGE_INK);
        if (major) {
            const std::string number = std::to_string(i / 10);
            // The last character's blank column is taken off, so that the visible digits are
            // centred under the tick: "18" is 2 * 18 - 3 = 33 wide. The numbers count hundreds of
            // pixels.
            const int w = static_cast<int>(number.size()) * FONT_ADVANCE * 3 - 3;
            draw_text(page, x - w / 2, ruler_y + 72, 3, number, PAGE_INK);
        }
    }
    draw_text(page, origin, ruler_y + 140, 3, "RULER: ONE TICK EVERY 10 PIXELS OF THE PAGE",
              PAGE_INK);
}

// Averages each 2 x 2 block per channel. With an odd width or height the last column or row of the
// source is dropped.
RgbImage half_size(const RgbImage& src) {
    RgbImage dst(src.width / 2, src.height / 2);
    for (int y = 0; y < dst.height; ++y) {
        const std::uint8_t* a = src.row(2 * y);
        const std::uint8_t* b = src.row(2 * y + 1);
        std::uint8_t* d = dst.row(y);
        for (int x = 0; x < dst.width * 3; x += 3) {
            for (int c = 0; c < 3; ++c) {
                // x is a byte offset in steps of 3, so 2 * x is the offset of the matching source
                // pixel: x = 3, the second pixel, gives 6, the third source pixel, and i + 3 is
                // its right neighbour.
                const int i = 2 * x + c;
                // The sum is formed in int, so four bytes cannot overflow it, and the added 2
                // rounds to nearest: 246, 246, 25 and 25 give 544 / 4 = 136.
                d[x + c] = static_cast<std::uint8_t>((a[i] + a[i + 3] + b[i] + b[i + 3] + 2) / 4);
            }
        }
    }
    return dst;
}

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run.
// Positions refer to level 0; at level n they shrink by a factor of 2 to the power n.
std::span<const ScenePatch> colour_chart() {
    return COLOUR_CHART;
}
std::span<const ScenePatch> grey_ramp() {
    return GREY_RAMP;
}

void draw_text(RgbImage& image, int x, int y, int scale, std::string_view text, Rgb colour) {
    for (char c : text) {
        if (const Glyph* glyph = find_glyph(c)) {
            for (int row = 0; row < FONT_HEIGHT; ++row) {
                for (int col = 0; col < 5; ++col) {
                    if (glyph->rows[static_cast<std::size_t>(row)][col] == '#') {
                        fill_rect(image, x + col * scale, y + row * scale, scale, scale, colour);
                    }
                }
            }
        }
        // Advances for characters without a glyph as well, which keeps the pitch fixed and the
        // width calculations in draw_page right. The sixth column is the gap between characters.
        x += FONT_ADVANCE * scale;
    }
}

const Scene& Scene::instance() {
    // The language runs this initialisation once, even if several threads arrive together; the
    // others wait until the page and its copies are complete.
    static const Scene scene;
    return scene;
}

Scene::Scene() {
    RgbImage page(SCENE_WIDTH, SCENE_HEIGHT);
    draw_page(page);
    levels_.push_back(std::move(page));
    // Down to 128 x 96: a nine-way thumbnail of a quarter frame is about 85 pixels wide.
    while (levels_.back().width > 128) levels_.push_back(half_size(levels_.back()));
}

}  // namespace qvx::sim
