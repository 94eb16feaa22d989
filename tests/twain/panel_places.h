#pragma once

// Where a person finds what the view panel shows: the windows' titles and the places of the keys
// and of the picture in them, as the viewer's windows lay them out for the panel (window
// coordinates: each window has a one-pixel border around its client area).

#include <string>

namespace qvx::twain::testing {

struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

inline const std::string PANEL_TITLE = "QVX View Panel - USB2.0 High Speed Mode";
inline const std::string CONTROL_PANEL_TITLE = "Control Panel";

// Control panel.
inline constexpr Place CAPTURE_KEY{1 + 7, 1 + 468, 60, 38};
inline constexpr Place SAVE_KEY{1 + 71, 1 + 468, 60, 38};
inline constexpr Place PRINT_KEY{1 + 132, 1 + 468, 60, 38};
inline constexpr Place SIZE_KEY{1 + 73, 1 + 507, 64, 15};
// Main window: the picture of the half view, and the keys.
inline constexpr Place HALF_PICTURE{1 + 44, 1 + 46, 512, 384};
inline constexpr Place EXIT_KEY{1 + 494, 1 + 461, 60, 44};

}  // namespace qvx::twain::testing
