#pragma once

#include <string>

namespace qvx::desktop {

// The windowed programs place their windows themselves: the viewer docks its control panel to
// the right of the main window and its mini bar at the top of the screen, drags windows by a
// strip of their own and centres the recorder's dialog. A Wayland compositor lets no client
// place a top-level window, so there they stayed where the compositor put them. Through
// XWayland (the X server every Wayland desktop starts for X clients) the programs place their
// windows as on X11, so that is the default on a Wayland session: when nobody chose a platform
// (no QT_QPA_PLATFORM, no -platform) and an X server is there (DISPLAY), Qt gets xcb.
struct PlatformEnvironment {
    std::string qt_qpa_platform;     // QT_QPA_PLATFORM
    std::string wayland_display;     // WAYLAND_DISPLAY
    std::string display;             // DISPLAY
    std::string session_type;        // XDG_SESSION_TYPE
    bool platform_argument = false;  // -platform on the command line
};

// The platform to ask Qt for, or empty to leave Qt's own choice.
std::string docked_platform(const PlatformEnvironment& environment);
// True for a Wayland session without an X server: the windows cannot be docked there.
bool undockable_session(const PlatformEnvironment& environment);

// Before the application object: reads the environment and the command line, sets
// QT_QPA_PLATFORM to xcb where docked_platform() says so, and on a Wayland session without
// XWayland says on standard error that the windows will not be docked.
void choose_docking_platform(const char* program, int argc, char** argv);

}  // namespace qvx::desktop
