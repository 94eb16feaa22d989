#pragma once

#include <QPoint>
#include <QSize>
#include <optional>

#include "link/stream_types.h"

namespace qvx::render {

// Where a view shows its picture in the main window's client area.
struct Placement {
    QSize picture;    // the picture's size on screen
    QPoint corner;    // its top-left corner
    int text_offset;  // from the picture's top to the top of the value text

    bool operator==(const Placement&) const = default;
};

// The placement of `view`; the screen view's corner is `screen_corner` (computed once at
// start-up). None for any other mode value: the renderer then keeps the previous frame's corner.
std::optional<Placement> placement_for(link::ViewMode view, QPoint screen_corner);

// The picture size of a view (half size for a mode that is not in the table).
QSize view_picture_size(link::ViewMode view);

// The value text stands this far right of the picture's left edge.
inline constexpr int VALUE_TEXT_LEFT = 9;

}  // namespace qvx::render
