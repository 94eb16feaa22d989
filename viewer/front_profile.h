#pragma once

#include <QRect>
#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace qvx::viewer {

// What a front of the viewer's windows changes in them. The viewer takes the defaults; the
// TWAIN data source's view panel (twain/panel_profile.h) brings its own. Everything not named
// here is the viewer's, in both.
struct FrontProfile {
    // The main window's title from its creation until the bus speed is known; empty: none.
    std::string initial_title;
    // Main window keys the front does not have (control numbers).
    std::vector<int> main_keys_left_out;
    // Main window keys placed elsewhere than in the viewer: control number, place in the client
    // area. A place outside the window keeps the key out of reach.
    std::vector<std::pair<int, QRect>> main_key_places;
    // The control panel's Size key (2055) with its two pictures (2155, 2156): a toggle that makes
    // the still of the half view a full-size one.
    bool size_key = false;
    // Quick and F2 make a quick save; without, Quick does nothing and F2 is swallowed.
    bool quick_save = true;
    // Esc on a frozen picture returns to live only while no save or print request waits; without,
    // as soon as the frozen picture is shown.
    bool escape_waits_for_requests = true;
    // At USB 1.1 the mini bar's Capture first disables the control panel's Capture.
    bool mini_capture_disables_panel_capture = true;
    // A skin folder of the front's own in the Qt resources (":/panel_skin"), whose faces go before
    // the viewer's of the same number; empty: the viewer's skin alone.
    QString skin_overlay;
};

}  // namespace qvx::viewer
