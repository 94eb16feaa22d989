/*
 * Maps each known view mode to a fixed picture size, corner and text offset in pixels; only the
 * screen view takes its corner from the caller.
 */
#include "pipeline/render/placement.h"

namespace qvx::render {

std::optional<Placement> placement_for(link::ViewMode view, QPoint screen_corner) {
    switch (view) {
        case link::VIEW_FULL:
            return Placement{QSize(1024, 768), QPoint(0, 0), 739};
        case link::VIEW_HALF:
            return Placement{QSize(512, 384), QPoint(44, 46), 365};
        case link::VIEW_QUARTER:
            return Placement{QSize(256, 192), QPoint(172, 142), 173};
        case link::VIEW_SCREEN:
            return Placement{QSize(1024, 768), screen_corner, 749};
        default:
            return std::nullopt;
    }
}

QSize view_picture_size(link::ViewMode view) {
    // Only the size is used, so the corner passed in does not matter.
    if (auto placement = placement_for(view, QPoint())) return placement->picture;
    return QSize(512, 384);
}

}  // namespace qvx::render
