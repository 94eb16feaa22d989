/*
 * Turns a page choice into rectangles with integer arithmetic and no stored state. preview_layout
 * and paper_layout feed the same lay_out with different units, so the sample page and the real
 * paper follow one set of size rules. device_placement takes only the picture's size from a layout
 * and works out the margin box anew in device pixels, so it needs the result of paper_layout,
 * whose unit matches the paper it divides by. field_value stands apart and reads a number typed as
 * text.
 */
#include "output/print_layout.h"

#include <cctype>
#include <limits>

namespace qvx::output {
namespace {

using Int = std::int64_t;

// Where a picture of `size` goes along one axis of a box from `start` of `room`: at the start,
// in the middle or at the end (place 0, 1, 2).
Int place_on_axis(Int start, Int room, Int size, int place) {
    switch (place) {
        case 0:
            return start;
        case 1:
            // A picture larger than the room gives a negative difference and sticks out on both
            // sides: start 500, room 2000 and size 3000 give 500 + (-1000) / 2 = 0.
            return start + (room - size) / 2;
        default:
            return start + room - size;
    }
}

Placement place(const Placement& box, Int width, Int height, PrintPosition position) {
    // Positions count from 1, row by row, so index % 3 is the column and index / 3 the row:
    // position 6 gives index 5, column 2 (right) and row 1 (middle). A value outside 1 to 9 is
    // placed in the centre.
    const int index = (is_print_position(position) ? position : PRINT_POSITION_DEFAULT) - 1;
    return Placement{place_on_axis(box.x, box.width, width, index % 3),
                     place_on_axis(box.y, box.height, height, index / 3), width, height};
}

// The preview's rules on a surface of `extent_x` x `extent_y` units standing for a paper of
// `paper_x` x `paper_y`; the margins and the specified size are in the paper's units.
Layout lay_out(Int extent_x, Int extent_y, Int paper_x, Int paper_y, bool landscape, Int left,
               Int top, Int right, Int bottom, const SizeChoice& size, Int spec_width,
               Int spec_height, PrintPosition position) {
    Layout layout;
    // Keeps the divisions below from dividing by zero. The preview passes whole millimetres, so
    // paper under 1 mm arrives as 0 and gets the empty layout.
    if (extent_x <= 0 || extent_y <= 0 || paper_x <= 0 || paper_y <= 0) return layout;
    const Int x0 = extent_x * left / paper_x;
    const Int y0 = extent_y * top / paper_y;
    // Each margin is scaled and truncated by itself. On 210 mm paper drawn 200 wide, margins of 5
    // mm become 4 each and leave 192.
    const Int room_x = extent_x - extent_x * right / paper_x - x0;
    const Int room_y = extent_y - extent_y * bottom / paper_y - y0;
    // Stored before the check, so the caller gets the box even when the margins use up the paper;
    // the picture then stays empty and fits stays false.
    layout.margin_box = Placement{x0, y0, room_x, room_y};
    if (room_x <= 0 || room_y <= 0) return layout;

    Int width = 0;
    Int height = 0;
    if (size.fit && size.aspect) {
        if (!landscape) {
            width = room_x;
            height = 3 * room_x / 4;
        } else {
            height = room_y;
            width = 4 * room_y / 3;
        }
        // A box too low (portrait) or too narrow (landscape) for that: the other axis leads.
        if (height > room_y) {
            height = room_y;
            width = 4 * room_y / 3;
        }
        // In a landscape box of 10000 x 9000 the height leads with 9000 and asks for a width of
        // 12000; that is too wide, so the picture becomes 10000 x 7500.
        if (width > room_x) {
            width = room_x;
            height = 3 * room_x / 4;
        }
    } else if (size.fit) {
        width = room_x;
        height = room_y;
    } else if (size.aspect) {
        // Only one of the two specified sizes counts here, the width on portrait and the height on
        // landscape; the other side is derived from it as 4:3.
        if (!landscape) {
            width = extent_x * spec_width / paper_x;
            height = 3 * width / 4;
        } else {
            height = extent_y * spec_height / paper_y;
            width = 4 * height / 3;
        }
    } else {
        width = extent_x * spec_width / paper_x;
        height = extent_y * spec_height / paper_y;
    }
    layout.picture = place(layout.margin_box, width, height, position);
    // The position needs no check: a picture no larger than the room lies inside the box at each
    // of the nine places.
    layout.fits = width > 0 && height > 0 && width <= room_x && height <= room_y;
    return layout;
}

}  // namespace

Layout preview_layout(const PageChoice& choice, int page_width, int page_height) {
    const Margins& m = choice.margins;
    return lay_out(page_width, page_height, choice.paper.width / 100, choice.paper.height / 100,
                   is_landscape(choice.paper), m.left, m.top, m.right, m.bottom, choice.size,
                   choice.size.width_mm, choice.size.height_mm, choice.position);
}

Layout paper_layout(const PageChoice& choice) {
    const Margins& m = choice.margins;
    // The 64-bit type widens the unsigned millimetres before they are multiplied, so large entries
    // do not wrap.
    const Int hundredths = 100;
    // Surface and paper are the same here, so scaling cancels out and 18000 stays exactly 18000.
    return lay_out(choice.paper.width, choice.paper.height, choice.paper.width, choice.paper.height,
                   is_landscape(choice.paper), m.left * hundredths, m.top * hundredths,
                   m.right * hundredths, m.bottom * hundredths, choice.size,
                   choice.size.width_mm * hundredths, choice.size.height_mm * hundredths,
                   choice.position);
}

Placement device_placement(const Layout& on_paper, const PaperSize& paper, const Margins& margins,
                           PrintPosition position, int device_width, int device_height) {
    const Int pw = paper.width;
    const Int ph = paper.height;
    if (pw <= 0 || ph <= 0 || device_width <= 0 || device_height <= 0) return {};
    const Int hr = device_width;
    const Int vr = device_height;
    // Each axis has its own scale, as a device may have different resolutions across and down. On
    // paper 21000 wide with 4960 pixels, a width of 18000 becomes 4251.
    const Int width = on_paper.picture.width * hr / pw;
    const Int height = on_paper.picture.height * vr / ph;
    const Int left = Int{margins.left} * 100 * hr / pw;
    const Int top = Int{margins.top} * 100 * vr / ph;
    // The far edges are measured from the sheet's origin, and the room is the difference of two
    // truncated edges: with 5 mm margins on that paper, 4841 - 118 = 4723.
    const Int right = (pw - Int{margins.right} * 100) * hr / pw;
    const Int bottom = (ph - Int{margins.bottom} * 100) * vr / ph;
    return place(Placement{left, top, right - left, bottom - top}, width, height, position);
}

unsigned field_value(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (begin == end) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the value is below 2^32 before the next multiplication and
        // cannot overflow 64 bits. 4294967295 is still accepted, 4294967296 reads as 0.
        if (value > std::numeric_limits<unsigned>::max()) return 0;
    }
    return static_cast<unsigned>(value);
}

}  // namespace qvx::output
