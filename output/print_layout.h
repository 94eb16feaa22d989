#pragma once

// Where the printed picture goes: the page setup's preview on its sample page, the printed size
// on the paper, and the picture's rectangle in the printer's pixels. Plain arithmetic, no
// widgets, so that every rule can be checked as a table.
//
// All divisions truncate towards zero, as the page setup has always done; products are taken
// in 64 bits, so no paper or device size overflows them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvx::output {

// The nine places of the picture on the page, row by row from the top left.
using PrintPosition = std::uint8_t;
inline constexpr PrintPosition PRINT_POSITION_TOP_LEFT = 1;
inline constexpr PrintPosition PRINT_POSITION_CENTRE = 5;
inline constexpr PrintPosition PRINT_POSITION_BOTTOM_RIGHT = 9;
// The place of the first print of a run.
inline constexpr PrintPosition PRINT_POSITION_DEFAULT = PRINT_POSITION_CENTRE;
constexpr bool is_print_position(int value) {
    return value >= PRINT_POSITION_TOP_LEFT && value <= PRINT_POSITION_BOTTOM_RIGHT;
}

// What the page setup opens with every time.
inline constexpr unsigned PAGE_SETUP_MARGIN_MM = 5;
inline constexpr unsigned PAGE_SETUP_WIDTH_MM = 180;
inline constexpr unsigned PAGE_SETUP_HEIGHT_MM = 135;

// The paper in hundredths of a millimetre, in the orientation it is printed in: landscape paper
// is the wider one (a square sheet counts as landscape).
struct PaperSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PaperSize&, const PaperSize&) = default;
};
constexpr bool is_landscape(const PaperSize& paper) {
    return paper.width >= paper.height;
}

// Margins in whole millimetres, each naming the edge of the page as it is printed (in landscape
// too, the left margin is the one on the left of the landscape page).
struct Margins {
    unsigned left = 0;
    unsigned top = 0;
    unsigned right = 0;
    unsigned bottom = 0;
    friend bool operator==(const Margins&, const Margins&) = default;
};

// The picture's size as the page setup asks for it.
struct SizeChoice {
    bool fit = true;     // "Fit To Page"; false: "Specified Size (mm)"
    bool aspect = true;  // "&Maintain aspect ratio": 4:3
    unsigned width_mm = PAGE_SETUP_WIDTH_MM;
    unsigned height_mm = PAGE_SETUP_HEIGHT_MM;
    friend bool operator==(const SizeChoice&, const SizeChoice&) = default;
};

struct PageChoice {
    PaperSize paper;
    Margins margins;
    SizeChoice size;
    PrintPosition position = PRINT_POSITION_DEFAULT;
};

// A rectangle in the units of the surface it was laid out on.
struct Placement {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// The layout of the picture on a surface.
struct Layout {
    Placement picture;
    Placement margin_box;  // x0, y0, A (available width), B (available height)
    // The picture has a size and lies inside the margin box. Fit To Page always fits where the
    // margins leave room; a specified size may not.
    bool fits = false;
};

// The preview on a sample page drawn `page_width` x `page_height` pixels, as it is seen
// (landscape paper is drawn wider than high). The paper's millimetres are its hundredths
// truncated; margins and specified sizes are scaled from them to the page's pixels.
//
// Fit To Page with the aspect ratio is the largest 4:3 picture in the margin box: as wide as the
// box on portrait paper and as high as the box on landscape paper, and on the other axis where
// the box is too narrow for that.
Layout preview_layout(const PageChoice& choice, int page_width, int page_height);

// The picture's printed size and place on the paper, in hundredths of a millimetre: the
// preview's rules taken on the paper itself, so the size is exactly what was asked for (a
// specified 180 mm prints 180 mm, not what the sample page's pixels round it to).
Layout paper_layout(const PageChoice& choice);

// The picture's rectangle in the printer's pixels for a device of `device_width` x
// `device_height` pixels covering the whole sheet of `paper` (the device's own paper, in
// hundredths of a millimetre): the printed size of `on_paper` scaled to the device, placed in
// the margin box by the position.
Placement device_placement(const Layout& on_paper, const PaperSize& paper, const Margins& margins,
                           PrintPosition position, int device_width, int device_height);

// The field rules of the page setup: the height follows the width as width x 3 / 4, the width
// follows the height as height x 4 / 3.
constexpr unsigned height_for_width(unsigned width) {
    return static_cast<unsigned>(std::uint64_t{width} * 3 / 4);
}
constexpr unsigned width_for_height(unsigned height) {
    return static_cast<unsigned>(std::uint64_t{height} * 4 / 3);
}

// A field's text as an unsigned whole number: digits with blanks around them. Anything else
// (a sign, a decimal point, letters, an empty field, a number past 32 bits) reads as 0.
unsigned field_value(std::string_view text);

}  // namespace qvx::output
