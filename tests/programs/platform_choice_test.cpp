// Which platform the windowed programs ask Qt for: on a Wayland session XWayland, where the
// windows can be docked, unless someone chose a platform; nothing changes anywhere else.

#include "desktop/platform_choice.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace qvx::test {
namespace {

struct PlatformCase {
    const char* name;
    desktop::PlatformEnvironment environment;
    const char* platform;  // asked for; "" leaves Qt's choice
    bool undockable;
};

void PrintTo(const PlatformCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformChoice : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformChoice, KeepsTheWindowsDockable) {
    const PlatformCase& c = GetParam();
    EXPECT_EQ(desktop::docked_platform(c.environment), c.platform);
    EXPECT_EQ(desktop::undockable_session(c.environment), c.undockable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlatformChoice,
    ::testing::Values(
        PlatformCase{
            "WaylandWithXWayland", {"", "wayland-0", ":0", "wayland", false}, "xcb", false},
        PlatformCase{"WaylandDisplayOnly", {"", "wayland-0", ":1", "", false}, "xcb", false},
        PlatformCase{"WaylandSessionTypeOnly", {"", "", ":0", "wayland", false}, "xcb", false},
        PlatformCase{"WaylandWithoutXWayland", {"", "wayland-0", "", "wayland", false}, "", true},
        PlatformCase{"X11Session", {"", "", ":0", "x11", false}, "", false},
        PlatformCase{"NoSessionAtAll", {"", "", "", "", false}, "", false},
        PlatformCase{
            "ChosenByTheVariable", {"wayland", "wayland-0", ":0", "wayland", false}, "", false},
        PlatformCase{
            "ChosenOffscreen", {"offscreen", "wayland-0", "", "wayland", false}, "", false},
        PlatformCase{
            "ChosenOnTheCommandLine", {"", "wayland-0", ":0", "wayland", true}, "", false}),
    CaseName{});

}  // namespace
}  // namespace qvx::test
