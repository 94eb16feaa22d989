#pragma once

#include "viewer/front_profile.h"

namespace qvx::twain {

// What the data source's view panel changes in the viewer's windows: the title "View Panel" until
// the bus speed is known, no Op. key, Quar and Quick placed outside the window (out of reach) with
// Half, Full and Scr& moved left into their room, the control panel's Size key, no quick save
// (Quick does nothing, F2 is swallowed), Esc back to live as soon as the frozen picture is shown,
// the mini bar's Capture straight to the picture at USB 1.1 too, and the panel's own skin faces
// (424 to 426 are the Size key's here).
viewer::FrontProfile view_panel_profile();

// The panel's own skin folder in the resources.
inline constexpr const char* PANEL_SKIN_FOLDER = ":/panel_skin";

}  // namespace qvx::twain
