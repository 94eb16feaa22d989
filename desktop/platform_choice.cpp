/*
 * Decides from the session's variables and the command line whether to steer Qt to another
 * platform. The predicates work on a PlatformEnvironment alone; choose_docking_platform() fills
 * it, asks them and then acts. It does so before the application object because Qt reads the
 * variable while constructing that.
 */
#include "desktop/platform_choice.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstring>

namespace qvx::desktop {

namespace {

bool wayland_session(const PlatformEnvironment& e) {
    return !e.wayland_display.empty() || e.session_type == "wayland";
}

bool chosen(const PlatformEnvironment& e) {
    return !e.qt_qpa_platform.empty() || e.platform_argument;
}

std::string variable(const char* name) {
    return qEnvironmentVariable(name).toStdString();
}

}  // namespace

std::string docked_platform(const PlatformEnvironment& e) {
    // WAYLAND_DISPLAY=wayland-0 with DISPLAY=:0 gives xcb; without DISPLAY the result is empty and
    // undockable_session() holds instead.
    if (chosen(e) || !wayland_session(e) || e.display.empty()) return {};
    return "xcb";
}

bool undockable_session(const PlatformEnvironment& e) {
    return !chosen(e) && wayland_session(e) && e.display.empty();
}

void choose_docking_platform(const char* program, int argc, char** argv) {
    PlatformEnvironment e{variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"),
                          variable("DISPLAY"), variable("XDG_SESSION_TYPE"), false};
    for (int i = 1; i < argc; ++i) {
        // Only noted, not consumed: argv stays whole for Qt, whose explicit choice must not be
        // overridden.
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0 ||
            std::strncmp(argv[i], "-platform=", 10) == 0) {
            e.platform_argument = true;
        }
    }
    if (const std::string platform = docked_platform(e); !platform.empty()) {
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    } else if (undockable_session(e)) {
        std::fprintf(stderr,
                     "%s: this Wayland session has no X server (XWayland, DISPLAY is not set): "
                     "the windows open where the compositor puts them, not docked to each other\n",
                     program);
    }
}

}  // namespace qvx::desktop
