// The view panel of the built data source library in a test host that is itself a Qt widgets
// application: the panel's windows live on the host's GUI thread, beside the host's own, and no
// second application object is made. The test plays source manager and application from that
// thread (library_host.h), finds the panel's windows and keys among the application's widgets,
// and clicks and types on them. Runs on the offscreen platform and under Xvfb.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/command_set.h"
#include "platform/instance_lock.h"
#include "support/case_name.h"
#include "support/key_presser.h"
#include "support/window_steps.h"
#include "tests/twain/library_host.h"
#include "tests/twain/panel_places.h"
#include "tests/twain/panel_source.h"
#include "viewer/control_ids.h"

namespace qvx::twain::testing {
namespace {

// An upper limit, not a delay: a wait returns as soon as its condition holds.
constexpr int WAIT_MS = 30'000;

// Owns the one QApplication of the process. QApplication keeps references to argc and argv for its
// whole life, so they are members, declared before app_ and therefore destroyed after it.
class QtHostEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        LibraryHost::set_up("sim:busy=0");
        ::setenv("QVX_MESSAGE_AUTOCLOSE", "50", 1);
        // Qt reads the platform when the application object is constructed, so the default has to
        // be in place first. A platform chosen by the caller, as for a run under Xvfb, is left
        // alone.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // The panel's windows may be the only ones open, and without this their closing would make
        // Qt ask the host application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        // The application object goes first, while the host's surroundings are still in place.
        app_.reset();
        LibraryHost::tear_down();
    }

  private:
    int argc_ = 1;
    char name_[16] = "qt-twain-host";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtHostEnvironment);

// The host's event loop runs while it waits, as a Qt application's does.
const Pause RUN_EVENTS = [](int ms) { QTest::qWait(ms); };

// Polls the condition while processing Qt events, so the panel's windows keep working on this same
// thread. Returns false when the time runs out.
template <class Done>
bool wait_until(Done done, int timeout_ms = WAIT_MS) {
    return QTest::qWaitFor(done, timeout_ms);
}

std::filesystem::path camera_log() {
    return LibraryHost::temp() / "qt-host-camera.log";
}

int words_of(std::uint16_t function) {
    return logged_words_of(camera_log(), function);
}

// A visible top-level window of the application by its object name.
QWidget* window_named(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String(name) && top->isVisible()) return top;
    }
    return nullptr;
}

// Searches the window's descendants for a button by object name: control 12, for example, is
// looked up as "key_12". Both a null window and a missing key give null.
QAbstractButton* key(QWidget* window, int control) {
    return window ? window->findChild<QAbstractButton*>(QString("key_%1").arg(control)) : nullptr;
}

// What a window shows in `place`, rows top first, bytes blue, green, red.
std::vector<std::uint8_t> shown(QWidget* window, const Place& place) {
    const QImage image = window->grab(QRect(place.x, place.y, place.width, place.height))
                             .toImage()
                             .convertToFormat(QImage::Format_BGR888);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = image.constScanLine(y);
        out.insert(out.end(), row, row + image.width() * 3);
    }
    return out;
}

// The panel's controls, and the main window's Exit.
constexpr int CAPTURE = viewer::PANEL_CAPTURE;
constexpr int SAVE = viewer::PANEL_SAVE;
constexpr int PRINT = viewer::PANEL_PRINT;
constexpr int SIZE = viewer::PANEL_SIZE;
constexpr int EXIT = viewer::MAIN_EXIT;

class QtHostPanel : public OpenedPanelSource {
  protected:
    QtHostPanel() : OpenedPanelSource(camera_log()) {}
    void TearDown() override {
        // The callback's context points at a local of the test body, which is gone by now. It is
        // cleared before disabling so that a late notification cannot reach it.
        LibraryHost::set_callback(nullptr, nullptr);
        disable_and_close();
        // The pointer can be null when opening the source failed, and teardown still runs then.
        if (source_) {
            EXPECT_TRUE(source_->unload()) << "the library stays after the application's unload";
        }
    }

    // Enables the source, finds both windows and waits for the camera's picture. Tests call this
    // first, as it fills main_ and panel_, which the key lookups need.
    void enable_and_see_the_picture() {
        ASSERT_NO_FATAL_FAILURE(enable());
        ASSERT_TRUE(wait_until([&] { return (main_ = window_named("main_window")) != nullptr; }))
            << "the panel never showed";
        ASSERT_TRUE(
            wait_until([&] { return (panel_ = window_named("control_panel")) != nullptr; }));
        const auto live = rows_turned(expected_still(), 512, 384);
        // A visible window may not have drawn a frame yet. Waiting for the exact picture means a
        // later capture freezes known content.
        ASSERT_TRUE(wait_until([&] { return shown(main_, HALF_PICTURE) == live; }))
            << "the half view never showed the camera's picture";
    }
    // Save coming on is the sign that the still is frozen. A failed ASSERT only leaves this
    // function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void capture() {
        QTest::mouseClick(key(panel_, CAPTURE), Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return key(panel_, SAVE)->isEnabled(); }))
            << "Save never came on after Capture";
    }
    // Both pointers are borrowed from the library. Once the source is disabled they must not be
    // used, which is why the tests look the windows up by name again afterwards.
    QWidget* main_ = nullptr;
    QWidget* panel_ = nullptr;
};

class QtHostScan : public QtHostPanel, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(QtHostScan, CaptureAndSaveDeliverTheFrozenStillOnTheHostsOwnThread) {
    const TW_UINT16 mechanism = GetParam().mechanism;
    const auto file = LibraryHost::temp() / "qt-host-scan.bmp";
    // The mechanism and the file are chosen while the source is open but not enabled, the state in
    // which TWAIN allows negotiation.
    source_->choose_transfer(mechanism, file);
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    // The host's own application object and GUI thread, and no other.
    EXPECT_EQ(main_->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(panel_->thread(), QCoreApplication::instance()->thread());

    ASSERT_NO_FATAL_FAILURE(capture());
    // Grabbed before Save is pressed, so the transfer is later compared with what the user saw
    // frozen.
    const auto frozen = shown(main_, HALF_PICTURE);
    QTest::mouseClick(key(panel_, SAVE), Qt::LeftButton);
    // The panel lives on this thread, so the wait has to run its events; a plain sleep would hold
    // up the windows.
    ASSERT_TRUE(wait_for(MSG_XFERREADY, 1, RUN_EVENTS));
    EXPECT_TRUE(wait_until([&] {
        return !key(panel_, SAVE)->isEnabled() && !key(panel_, CAPTURE)->isEnabled();
    })) << "Save and Capture stayed on with a still waiting";
    int width = 0;
    int height = 0;
    const auto pixels = source_->transfer(mechanism, file, &width, &height);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 384);
    // Two checks with different reach: the first ties the transfer to the frozen view, the second
    // to the camera's own still.
    EXPECT_TRUE(rows_turned(pixels, width, height) == frozen);
    EXPECT_TRUE(pixels == expected_still());
    // Lets queued events run first; otherwise Save could look off merely because the event turning
    // it on had not been handled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(key(panel_, SAVE)->isEnabled()) << "Save came on before MSG_ENDXFER";
    EXPECT_EQ(source_->end_transfer(), TWRC_SUCCESS);
    EXPECT_TRUE(wait_until(
        [&] { return key(panel_, SAVE)->isEnabled() && key(panel_, CAPTURE)->isEnabled(); }));
    disable();
    // Checked without waiting: when disable() is called from the GUI thread outside a callback,
    // the windows must be gone by the time it returns.
    EXPECT_EQ(window_named("main_window"), nullptr);
    EXPECT_EQ(window_named("control_panel"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(QtHost, QtHostScan, ::testing::ValuesIn(SCANS), test::CaseName{});

TEST_F(QtHostPanel, ExitAsksToCloseAndSendsFnExitButThePanelStaysUntilDisabled) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    QTest::mouseClick(key(main_, EXIT), Qt::LeftButton);
    ASSERT_TRUE(wait_for(MSG_CLOSEDSREQ, 1, RUN_EVENTS));
    // Polled, since the words may reach the camera's log after the notification has arrived.
    EXPECT_TRUE(wait_until([] { return words_of(link::FN_EXIT) == 2; }));
    EXPECT_NE(window_named("main_window"), nullptr) << "the panel went before MSG_DISABLEDS";
    disable();
    EXPECT_EQ(window_named("main_window"), nullptr);
    EXPECT_EQ(notifications_of(MSG_CLOSEDSREQ), 1);
}

// The application answers MSG_CLOSEDSREQ by disabling the source at once, from inside its
// callback, on the thread the notification came on (here, inside Exit's click).
TEST_F(QtHostPanel, ADisableFromInsideTheCloseRequestTakesThePanelDown) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    struct Answer {
        Loaded* source = nullptr;
        // The value -1 means the callback has not disabled the source yet; it cannot be confused
        // with a TWAIN return code, which is unsigned.
        std::atomic<int> disabled{-1};
    } answer;
    answer.source = source_.get();
    // The callback is a plain function pointer, so the lambda captures nothing and gets its state
    // through the context.
    LibraryHost::set_callback(
        [](void* context, const StandInNotification* note) {
            auto* a = static_cast<Answer*>(context);
            if (note->msg == MSG_CLOSEDSREQ) a->disabled.store(a->source->disable());
        },
        &answer);
    QTest::mouseClick(key(main_, EXIT), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return answer.disabled.load() != -1; }));
    EXPECT_EQ(answer.disabled.load(), TWRC_SUCCESS);
    // The callback bypassed the fixture's own disable(), so the flag is cleared by hand to keep
    // teardown from disabling a second time.
    enabled_ = false;
    // Polled here because the disable ran inside the click on one of these very windows.
    EXPECT_TRUE(wait_until([] { return window_named("main_window") == nullptr; }));
    EXPECT_TRUE(wait_until([] { return words_of(link::FN_EXIT) == 2; }));
}

// The application transfers, ends the transfer and disables the source from inside its
// MSG_XFERREADY callback, which runs on the panel's frozen-picture thread.
TEST_F(QtHostPanel, ATransferAndDisableFromInsideTheScanNotification) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    // The callback fills the plain fields on another thread and stores the atomic last. Once the
    // test sees a value other than -1, the pixels, sizes and end result are complete and can be
    // read without a lock.
    struct Answer {
        Loaded* source = nullptr;
        std::vector<std::uint8_t> pixels;
        int width = 0;
        int height = 0;
        TW_UINT16 ended = 0;
        std::atomic<int> disabled{-1};
    } answer;
    answer.source = source_.get();
    LibraryHost::set_callback(
        [](void* context, const StandInNotification* note) {
            auto* a = static_cast<Answer*>(context);
            if (note->msg != MSG_XFERREADY) return;
            a->pixels = a->source->transfer(TWSX_NATIVE, {}, &a->width, &a->height);
            a->ended = a->source->end_transfer();
            a->disabled.store(a->source->disable());
        },
        &answer);
    ASSERT_NO_FATAL_FAILURE(capture());
    QTest::mouseClick(key(panel_, SAVE), Qt::LeftButton);
    // The wait keeps this thread's events running while the other thread transfers and disables,
    // so the panel can be taken down.
    ASSERT_TRUE(wait_until([&] { return answer.disabled.load() != -1; }));
    EXPECT_EQ(answer.disabled.load(), TWRC_SUCCESS);
    enabled_ = false;
    EXPECT_EQ(answer.ended, TWRC_SUCCESS);
    EXPECT_TRUE(answer.pixels == expected_still());
    EXPECT_TRUE(wait_until([] { return window_named("main_window") == nullptr; }));
}

TEST_F(QtHostPanel, SizeScansTheFullPictureAndPrintDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    // Size is pressed before Capture, so the still is taken at 1024 by 768 instead of the half
    // view's 512 by 384.
    QTest::mouseClick(key(panel_, SIZE), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(capture());
    // Print is pressed while a still is frozen. The scan that follows must be unaffected, and the
    // message log must still be empty at the end.
    QTest::mouseClick(key(panel_, PRINT), Qt::LeftButton);
    QTest::mouseClick(key(panel_, SAVE), Qt::LeftButton);
    ASSERT_TRUE(wait_for(MSG_XFERREADY, 1, RUN_EVENTS));
    int width = 0;
    int height = 0;
    const auto pixels = source_->transfer(TWSX_NATIVE, {}, &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_TRUE(pixels == expected_still(1024, 768));
    EXPECT_EQ(source_->end_transfer(), TWRC_SUCCESS);
    EXPECT_EQ(read_text(LibraryHost::message_log()), "") << "Print showed something";
}

// USB 1.1: Size starts the live stream again with full frames, Save and Capture wait for the
// application's MSG_ENDXFER here too, and the full-speed still is the scan.
TEST_F(QtHostPanel, AtFullSpeedSizeRestartsTheStreamAndTheStillWaitsForTheApplication) {
    // The camera is chosen before enabling, so the panel starts with it.
    use_camera("speed=full");
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    EXPECT_EQ(main_->windowTitle(), "QVX View Panel - USB1.1 Full Speed Mode");
    // Capture coming on shows that the first stream is running, so its start is already in the
    // count taken next.
    ASSERT_TRUE(wait_until([&] { return key(panel_, CAPTURE)->isEnabled(); }));
    const int starts = words_of(link::FN_FRAME_SIZE);
    QTest::mouseClick(key(panel_, SIZE), Qt::LeftButton);
    // Checked with no wait in between: both keys must go off within the click itself, before
    // further events run.
    EXPECT_FALSE(key(panel_, CAPTURE)->isEnabled()) << "Capture stayed on for the restart";
    EXPECT_FALSE(key(panel_, SIZE)->isEnabled()) << "Size stayed on for the restart";
    ASSERT_TRUE(wait_until([&] { return key(panel_, CAPTURE)->isEnabled(); }))
        << "the stream never ran again";
    EXPECT_TRUE(key(panel_, SIZE)->isEnabled());
    // Compared with the earlier count, so a missing restart and a doubled one both fail.
    EXPECT_EQ(words_of(link::FN_FRAME_SIZE), starts + 1) << "one new start, with full frames";
    ASSERT_NO_FATAL_FAILURE(capture());
    QTest::mouseClick(key(panel_, SAVE), Qt::LeftButton);
    ASSERT_TRUE(wait_for(MSG_XFERREADY, 1, RUN_EVENTS));
    EXPECT_TRUE(wait_until(
        [&] { return !key(panel_, SAVE)->isEnabled() && !key(panel_, CAPTURE)->isEnabled(); }));
    int width = 0;
    int height = 0;
    const auto pixels = source_->transfer(TWSX_MEMORY, {}, &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_TRUE(pixels == expected_still(1024, 768));
    EXPECT_EQ(source_->end_transfer(), TWRC_SUCCESS);
    EXPECT_TRUE(wait_until([&] { return key(panel_, SAVE)->isEnabled(); }));
    disable();
    EXPECT_EQ(window_named("main_window"), nullptr);
}

TEST_F(QtHostPanel, EscOnTheFrozenPictureGoesLiveAndF2IsSwallowed) {
    test::KeyPresser keys;
    // Some platforms cannot deliver real key presses; the test is then skipped with the presser's
    // reason.
    if (!keys.ready()) GTEST_SKIP() << keys.why();
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    ASSERT_TRUE(test::activate(main_));
    keys.click(main_, Qt::Key_F2);
    ASSERT_NO_FATAL_FAILURE(capture());
    // Checked after the capture rather than straight after F2, because the capture has run events
    // in which a quick save would have shown up as further words.
    EXPECT_EQ(words_of(link::FN_FRAME_SIZE), 2) << "F2 made a quick save";
    // The capture clicked in the control panel, so the main window is made active again before Esc
    // is sent.
    ASSERT_TRUE(test::activate(main_));
    keys.click(main_, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return !key(panel_, SAVE)->isEnabled(); }))
        << "Esc left the picture frozen";
    // A second capture can only bring Save on again if the view really went live.
    ASSERT_NO_FATAL_FAILURE(capture());
}

TEST_F(QtHostPanel, WhileTheViewerRunsAwn00001ThenACloseRequest) {
    // The test holds the lock under the viewer's default name and so stands in for a running
    // viewer. It is kept until the test body ends, and the assertion fails if another holder
    // already has it.
    const platform::InstanceLock viewer(platform::InstanceLock::DEFAULT_NAME);
    ASSERT_TRUE(viewer.held());
    // Enabling still succeeds; the refusal arrives later as a close request. The fixture's
    // enable() is not used, so the flag is set by hand for teardown to disable the source.
    ASSERT_EQ(source_->enable(true), TWRC_SUCCESS);
    enabled_ = true;
    ASSERT_TRUE(wait_for(MSG_CLOSEDSREQ, 1, RUN_EVENTS));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // the result is 0 when the log begins with the text.
    EXPECT_EQ(read_text(LibraryHost::message_log()).rfind("Error (AWN00001)\tThe Same Program", 0),
              0u);
    EXPECT_EQ(words_of(link::FN_FRAME_SIZE), 0) << "the camera was spoken to";
}

TEST_F(QtHostPanel, TheSourcesOwnBoxesAreQtBoxesOfTheHost) {
    QString caption;
    // Armed before the call because the box is up only while the call runs. If no QMessageBox
    // appears, the caption stays empty and the comparison fails.
    test::when_up<QMessageBox>([&](QMessageBox* box) { caption = box->windowTitle(); });
    TW_IDENTITY id{};
    EXPECT_EQ(source_->call(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_FAILURE);
    EXPECT_EQ(caption, "Error (TWN00001)");
    // The whole log is compared, so a second message would fail the test too.
    EXPECT_EQ(read_text(LibraryHost::message_log()),
              "Error (TWN00001)\tGeneral failure in response to DAT_IDENTITY.  \n");
}

}  // namespace
}  // namespace qvx::twain::testing
