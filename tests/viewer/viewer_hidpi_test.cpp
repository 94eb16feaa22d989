// The viewer on a real X server (Xvfb) scaled to 200% (QT_SCALE_FACTOR=2): it starts on a
// 2560 x 1440 screen, whose 1280 x 720 logical pixels the old check refused, and paints its keys
// from the faces drawn at twice the size; it still refuses a 1023 x 768 screen. Each test checks
// that it runs on the screen it was started for (see CMakeLists.txt).

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "support/case_name.h"
#include "viewer/control_ids.h"
#include "viewer/main_window.h"
#include "viewer/skin.h"
#include "viewer/viewer_messages.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void expect_screen(QSize logical, qreal ratio) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->devicePixelRatio(), ratio)
        << "this test runs under QT_SCALE_FACTOR=2 on its own Xvfb screen";
    ASSERT_EQ(screen->size(), logical);
}

ViewerRun::Setup real_screen() {
    ViewerRun::Setup setup;
    setup.real_screen = true;
    return setup;
}

TEST(HighDensityScreen, TheViewerStartsOnA2560x1440ScreenAt200Percent) {
    expect_screen({1280, 720}, 2.0);
    ViewerRun run(real_screen());
    ASSERT_TRUE(run.start_and_wait_for_picture()) << ::testing::PrintToString(run.captions());
    EXPECT_TRUE(run.captions().empty());

    // The keys wear the faces drawn at twice the size, one face pixel on each screen pixel.
    const QPixmap face = viewer::Skin::face(227);  // Quar, up
    EXPECT_EQ(face.devicePixelRatio(), 2.0);
    EXPECT_EQ(face.size(), QSize(120, 88));
    auto* key = run.viewer().main_window()->key(viewer::MAIN_QUAR);
    ASSERT_NE(key, nullptr);
    const QImage shown = key->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.size(), QSize(120, 88));
    EXPECT_EQ(shown, face.toImage().convertToFormat(QImage::Format_RGB32));
}

TEST(HighDensityScreen, TheViewerRefusesA1023x768ScreenAt200Percent) {
    // Qt shows the 1023 device pixels as 512 logical ones, the same as 1024 would be.
    expect_screen({512, 384}, 2.0);
    ViewerRun run(real_screen());
    EXPECT_FALSE(run.viewer().start());
    EXPECT_EQ(run.captions(), std::vector<std::string>{std::string(viewer::CAPTION_AWN00002)});
}

}  // namespace
}  // namespace qvx::test
