/*
 * Fills in the front profile that turns the viewer's windows into the view panel; fields not set
 * here keep the defaults of FrontProfile.
 */
#include "twain/panel_profile.h"

#include "viewer/control_ids.h"

namespace qvx::twain {

viewer::FrontProfile view_panel_profile() {
    viewer::FrontProfile profile;
    profile.initial_title = "View Panel";
    // The three reachable keys below are 60 wide and start 66 apart (43, 109, 175), which leaves a
    // gap of 6.
    profile.main_keys_left_out = {viewer::MAIN_OPTIONS};
    // x = -300 lies outside the window: the two keys are there and cannot be reached.
    profile.main_key_places = {
        {viewer::MAIN_QUAR, QRect(-300, 461, 60, 44)},
        {viewer::MAIN_QUICK, QRect(-300, 461, 60, 44)},
        {viewer::MAIN_HALF, QRect(43, 461, 60, 44)},
        {viewer::MAIN_FULL, QRect(109, 461, 60, 44)},
        {viewer::MAIN_SCREEN, QRect(175, 461, 60, 44)},
    };
    profile.size_key = true;
    profile.quick_save = false;
    profile.escape_waits_for_requests = false;
    profile.mini_capture_disables_panel_capture = false;
    profile.skin_overlay = PANEL_SKIN_FOLDER;
    return profile;
}

}  // namespace qvx::twain
