// The viewer as a Wayland session starts it: WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland set,
// no platform chosen, and an X server (here Xvfb, standing in for XWayland) named by DISPLAY.
// The programs' own platform choice runs before the application object, as in main(); the
// viewer then runs on xcb and its control panel is docked to the right of the main window.

#include <QGuiApplication>
#include <QTest>

#include "desktop/platform_choice.h"
#include "viewer/control_panel.h"
#include "viewer/main_window.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

// Registered before the environment that makes the application object, so it runs first.
class WaylandSessionChoice : public ::testing::Environment {
  public:
    void SetUp() override {
        static char name[] = "qvxview";
        static char* argv[] = {name, nullptr};
        desktop::choose_docking_platform("qvxview", 1, argv);
    }
};
const ::testing::Environment* const choice_environment =
    ::testing::AddGlobalTestEnvironment(new WaylandSessionChoice);
const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(WaylandSession, TheViewerRunsThroughXWaylandWithItsPanelDocked) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        << "this test runs with WAYLAND_DISPLAY set (see CMakeLists.txt)";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    // Asked for by the programs' choice, not found by Qt's own fallback.
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");

    ViewerRun::Setup setup;
    setup.real_screen = true;
    ViewerRun run(setup);
    ASSERT_TRUE(run.start_and_wait_for_picture()) << ::testing::PrintToString(run.captions());
    auto* main = run.viewer().main_window();
    auto* panel = run.viewer().control_panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Where the viewer put them, the X server keeps them: the panel's left edge on the main
    // window's right one, their tops level.
    EXPECT_TRUE(wait_for([&] {
        return panel->frameGeometry().topLeft() ==
               main->frameGeometry().topLeft() + QPoint(main->frameGeometry().width(), 0);
    })) << "main "
        << main->frameGeometry().x() << "," << main->frameGeometry().y() << " "
        << main->frameGeometry().width() << " panel " << panel->frameGeometry().x() << ","
        << panel->frameGeometry().y();
}

}  // namespace
}  // namespace qvx::test
