/*
 * Drives a whole viewer against a simulated camera and checks its windows, its shared state and
 * the command words the camera received. A ViewerRun holds the viewer and records messages and
 * words; most cases start it, wait for a picture, send Qt mouse or key events to a widget and read
 * the outcome. Effects that arrive later are polled with wait_for, while checks without it demand
 * that the effect is there as soon as the call returns. To show that nothing happens, some tests
 * let the event loop run for a fixed time first. The number-key table and the build-time test call
 * plain functions and need no viewer.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>

#include "link/messages.h"
#include "support/case_name.h"
#include "viewer/about_window.h"
#include "viewer/camera_keys.h"
#include "viewer/control_ids.h"
#include "viewer/control_panel.h"
#include "viewer/main_window.h"
#include "viewer/mini_bar.h"
#include "viewer/viewer_messages.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

using viewer::ViewerSettings;

// Registration has to happen during static initialisation, before the tests run, so the call sits
// in a namespace-scope initialiser. GoogleTest owns the environment and deletes it; nothing here
// may.
const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Matches whole words, function and argument together. The cast turns std::count's signed result
// into an unsigned one, so it compares with literals such as 2u without a sign mismatch.
std::size_t count_word(const std::vector<std::uint32_t>& words, std::uint32_t word) {
    return static_cast<std::size_t>(std::count(words.begin(), words.end(), word));
}

// --- Start-up ---------------------------------------------------------------------------------

struct ScreenCase {
    // Letters, digits and underscores only, and no duplicates within the suite: GoogleTest refuses
    // other names for parameterised tests.
    std::string name;
    QSize screen;  // logical pixels
    qreal device_pixel_ratio;
    // True when both sides surely reach 1024 x 768 once the logical size is multiplied by the
    // ratio; one short side is enough for a refusal.
    bool accepted;
};

class ScreenCheck : public ::testing::TestWithParam<ScreenCase> {};

// A refused screen must leave exactly one message, and the camera must have been polled before it,
// which fixes the order of the start-up checks.
TEST_P(ScreenCheck, IsMadeAfterTheCameraWasFoundAndReady) {
    const ScreenCase& c = GetParam();
    ViewerRun run(
        {.sim_options = "", .screen = c.screen, .device_pixel_ratio = c.device_pixel_ratio});
    // start() is called directly because a refused start brings no picture to wait for.
    const bool started = run.viewer().start();
    EXPECT_EQ(started, c.accepted);
    if (c.accepted) {
        EXPECT_TRUE(run.captions().empty());
    } else {
        // An ASSERT, since messages()[0] below would read past the end of an empty list.
        ASSERT_EQ(run.captions(), std::vector<std::string>{std::string(viewer::CAPTION_AWN00002)});
        EXPECT_EQ(run.messages()[0].text, std::string(viewer::TEXT_AWN00002));
        EXPECT_FALSE(run.messages()[0].owned);
        // The readiness wait polled the camera before the screen was looked at.
        EXPECT_GE(count_word(run.words(), link::CMD_QUERY_CAMERA_STATE), 2u);
    }
}

// Each side is tried one pixel short on its own, so a check that looked at only one of them would
// fail. 1280 x 720 logical pixels pass at 1.5 (1920 x 1080) but not at 1.0, where 720 is less than
// 768; 1024 x 819 at 1.25 gives 1280 x 1023.75 and passes.
INSTANTIATE_TEST_SUITE_P(
    Viewer, ScreenCheck,
    ::testing::Values(ScreenCase{"exactly_1024x768", {1024, 768}, 1.0, true},
                      ScreenCase{"narrower_1023x768", {1023, 768}, 1.0, false},
                      ScreenCase{"lower_1024x767", {1024, 767}, 1.0, false},
                      // Scaled screens count their device pixels.
                      ScreenCase{"2560x1440_at_200_percent", {1280, 720}, 2.0, true},
                      ScreenCase{"1920x1080_at_150_percent", {1280, 720}, 1.5, true},
                      ScreenCase{"1280x1024_at_125_percent", {1024, 819}, 1.25, true},
                      ScreenCase{"1280x720_unscaled", {1280, 720}, 1.0, false},
                      // 512 logical pixels at 200% may be 1023 device pixels: refused.
                      ScreenCase{"1023_or_1024x768_at_200_percent", {512, 384}, 2.0, false},
                      ScreenCase{"1026x770_at_200_percent", {513, 385}, 2.0, true}),
    CaseName());

TEST(ViewerStart, SecondStartWhileTheLockIsHeldShowsOnlyAwn00001) {
    ViewerRun run({});
    // Takes the lock name of this run before start() does, so the viewer finds it held. Declared
    // after the run, it is released before the run is torn down.
    platform::InstanceLock other(run.lock_name());
    // Without the lock in hand the refusal below would prove nothing, so the test stops here.
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(run.viewer().start());
    ASSERT_EQ(run.captions(), std::vector<std::string>{std::string(viewer::CAPTION_AWN00001)});
    EXPECT_EQ(run.messages()[0].text, std::string(viewer::TEXT_AWN00001));
    EXPECT_TRUE(run.words().empty()) << "the camera must not be touched";
    // This refusal comes before the main window is made. In the no-camera case below the window
    // already exists and is only kept hidden.
    EXPECT_EQ(run.viewer().main_window(), nullptr);
}

// The message comes from the link, not from the viewer's own texts. The main window has been made
// by then but must not appear, and no stream may exist.
TEST(ViewerStart, NoCameraGivesAhl00001AndNoPicture) {
    ViewerRun run({.sim_options = "absent=1"});
    EXPECT_FALSE(run.viewer().start());
    EXPECT_EQ(run.captions(), std::vector<std::string>{std::string(link::CAPTION_AHL00001)});
    ASSERT_NE(run.viewer().main_window(), nullptr);
    EXPECT_FALSE(run.viewer().main_window()->isVisible());
    EXPECT_EQ(run.viewer().stream(), nullptr);
}

// 847 is the main window's 602 plus the panel's 245, so the pair is centred across the 1280-pixel
// screen as one block. Integer division gives a left edge of 216 and a top of 197; the panel then
// starts at 216 + 602 = 818.
TEST(ViewerStart, HighSpeedStartsTheHalfViewAtItsPlace) {
    ViewerRun run({});
    ASSERT_TRUE(run.start_and_wait_for_picture());
    auto& v = run.viewer();
    EXPECT_EQ(v.main_window()->windowTitle().toStdString(), std::string(viewer::TITLE_HIGH_SPEED));
    EXPECT_EQ(v.main_window()->geometry(), QRect((1280 - 847) / 2, (1024 - 630) / 2, 602, 524));
    EXPECT_EQ(v.control_panel()->geometry(),
              QRect((1280 - 847) / 2 + 602, (1024 - 630) / 2, 245, 524));
    EXPECT_TRUE(v.control_panel()->isVisible());
    EXPECT_FALSE(v.mini_bar()->isVisible());
    EXPECT_EQ(v.context().view_mode.load(), viewer::VIEW_HALF);
    EXPECT_EQ(v.link().memory_functions_off.load(), 1);
    // Polled, because a picture that has arrived is not necessarily painted yet.
    EXPECT_TRUE(wait_for([&] { return v.main_window()->view()->frames_shown() > 0; }));
    // The 512 x 384 picture sits inside the 602 x 524 window: 44 pixels are left of it and 46
    // right of it, 46 above and 94 below.
    EXPECT_EQ(v.main_window()->view()->picture_place(), QRect(44, 46, 512, 384));
    EXPECT_TRUE(wait_for([&] { return run.screen_saver_off() > 0; }));
}

TEST(ViewerStart, FullSpeedTitleQuickAndDipKeys) {
    ViewerRun run({.sim_options = "speed=full"});
    ASSERT_TRUE(run.viewer().start());
    auto& v = run.viewer();
    EXPECT_EQ(v.main_window()->windowTitle().toStdString(), std::string(viewer::TITLE_FULL_SPEED));
    // The Wide key coming on shows that the camera keys have been enabled. Checked earlier, the
    // DIP keys could be off merely because no camera key was on yet.
    ASSERT_TRUE(wait_for([&] { return v.control_panel()->key(viewer::PANEL_WIDE)->isEnabled(); }));
    EXPECT_FALSE(v.main_window()->key(viewer::MAIN_QUICK)->isEnabled());
    EXPECT_FALSE(v.control_panel()->key(viewer::PANEL_DIP)->isEnabled());
    EXPECT_FALSE(v.mini_bar()->key(viewer::MINI_DIP)->isEnabled());
    // isVisibleTo asks whether the picture would show if the panel did, so the answer does not
    // depend on the panel being on screen.
    EXPECT_TRUE(v.control_panel()
                    ->picture(viewer::PANEL_FULL_SPEED_CAPTION)
                    ->isVisibleTo(v.control_panel()));
}

// --- The mini bar's auto-hide in the screen layout ----------------------------------------------

void send_mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button) {
    // Qt reports the buttons still down after the event: a press includes its own button, a
    // release no longer does, and a plain move has none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || button == Qt::NoButton
                                      ? Qt::NoButton
                                      : Qt::MouseButtons(button);
    QMouseEvent event(type, target->mapFromGlobal(QPointF(global)), QPointF(global), button, held,
                      Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack
    // and the handlers have run when this returns.
    QCoreApplication::sendEvent(target, &event);
}

struct AutoHideCase {
    std::string name;
    // The setting as the user would have it. The tests shorten it, so 5000 becomes 500 ms of real
    // time; 0 turns hiding off.
    std::uint32_t delay_time_ms;
    bool hides;
};
// GoogleTest finds this by the argument's namespace and prints the name in its reports; without it
// a failing row would be shown as raw bytes.
void PrintTo(const AutoHideCase& c, std::ostream* os) {
    *os << c.name;
}

class MiniBarAutoHide : public ::testing::TestWithParam<AutoHideCase> {};

TEST_P(MiniBarAutoHide, HidesDelayTimeAfterTheLastMouseActivity) {
    ViewerRun::Setup setup;
    // The setting is changed before the run is built from the setup, so the viewer starts with it.
    setup.settings->delay_time_ms = GetParam().delay_time_ms;
    ViewerRun run(setup);
    ASSERT_TRUE(run.start_and_wait_for_picture());
    auto& v = run.viewer();
    v.request_view_change(viewer::VIEW_SCREEN);
    // A view change is only requested by the call above. Both conditions are needed: the mode has
    // switched and the stream is live again.
    ASSERT_TRUE(wait_for([&] {
        return v.context().view_mode.load() == viewer::VIEW_SCREEN && v.context().live.load();
    }));
    ASSERT_TRUE(wait_for([&] { return v.mini_bar()->isVisible(); }));
    QWidget* view = v.main_window()->view();
    // Gives the later moves a known starting point. (401, 401) is one pixel away on each axis, and
    // (403, 401) is two further along x.
    send_mouse(view, QEvent::MouseMove, QPoint(400, 400), Qt::NoButton);

    // The delay is 500 ms here (the tests' time seam); six of them pass.
    const bool hid = wait_for([&] { return !v.mini_bar()->isVisible(); }, 3'000);
    EXPECT_EQ(hid, GetParam().hides);
    // The shared flag must agree with the widget, whichever way the row goes.
    EXPECT_EQ(v.view_context().minibar_shown.load(), !GetParam().hides);
    // With a zero delay the bar has never left, so there is nothing to bring back.
    if (!GetParam().hides) return;

    // A move of one pixel is no activity; one of two pixels brings the bar back.
    send_mouse(view, QEvent::MouseMove, QPoint(401, 401), Qt::NoButton);
    // qWait runs the event loop, so a bar that was wrongly called back would have had time to
    // appear.
    QTest::qWait(100);
    EXPECT_FALSE(v.mini_bar()->isVisible());
    send_mouse(view, QEvent::MouseMove, QPoint(403, 401), Qt::NoButton);
    ASSERT_TRUE(wait_for([&] { return v.mini_bar()->isVisible(); }));

    // While the left button is held the bar stays; its release starts the delay again.
    send_mouse(view, QEvent::MouseButtonPress, QPoint(403, 401), Qt::LeftButton);
    // Twice the 500 ms delay: a timer still running during the press would have hidden the bar by
    // now.
    QTest::qWait(1'000);
    EXPECT_TRUE(v.mini_bar()->isVisible());
    send_mouse(view, QEvent::MouseButtonRelease, QPoint(403, 401), Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return !v.mini_bar()->isVisible(); }, 5'000));
}

// The two rows differ in the delay alone, so the zero row also shows that the bar stays by itself
// when no timer ends it.
INSTANTIATE_TEST_SUITE_P(Viewer, MiniBarAutoHide,
                         ::testing::Values(AutoHideCase{"DefaultDelay", 5000, true},
                                           AutoHideCase{"ZeroNeverHides", 0, false}),
                         CaseName());

// --- Keys ---------------------------------------------------------------------------------------

class ViewerKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        // A new viewer for each test, with the default simulated camera at high speed. It is made
        // here and not in a constructor because ASSERT works in SetUp, and a fatal failure there
        // skips the test body.
        run_ = std::make_unique<ViewerRun>(ViewerRun::Setup{});
        ASSERT_TRUE(run_->start_and_wait_for_picture());
        // The camera keys come on with the first stream start.
        ASSERT_TRUE(wait_for([&] { return panel()->key(viewer::PANEL_TELE)->isEnabled(); }));
    }
    viewer::Viewer& v() { return run_->viewer(); }
    viewer::ControlPanel* panel() { return v().control_panel(); }
    // Owns the viewer and so the windows that v() and panel() lead to; such pointers must not
    // outlive the test.
    std::unique_ptr<ViewerRun> run_;
};

TEST_F(ViewerKeys, TeleSendsZoomThenStopAndKeepsTheValueUpForTwoSeconds) {
    auto* tele = panel()->key(viewer::PANEL_TELE);
    // Press and release are sent apart, since the key works while it is held. zoom_shown is read
    // without waiting, so the press itself has to set it.
    QTest::mousePress(tele, Qt::LeftButton);
    EXPECT_TRUE(v().context().zoom_shown.load());
    const auto zoom_tele = link::make_command(link::FN_ZOOM, link::ARG_ZOOM_TELE);
    // The key is released only after the zoom word has reached the camera, which gives the order
    // check below a zoom word to start from.
    ASSERT_TRUE(run_->wait_for_word(zoom_tele));
    QTest::mouseRelease(tele, Qt::LeftButton);
    // Still shown after the release, while the about window's 2 s timer (200 ms here) runs,
    // which the key's redraw after the release starts; then gone.
    ASSERT_TRUE(wait_for([&] { return v().about_window()->zoom_timer_active(); }));
    EXPECT_TRUE(v().context().zoom_shown.load());
    ASSERT_TRUE(run_->wait_for_word(link::CMD_STOP));
    // One copy of the list, so both searches use iterators into the same vector even if more words
    // arrive meanwhile.
    const auto keys = run_->key_words();
    const auto tele_at = std::find(keys.begin(), keys.end(), zoom_tele);
    ASSERT_NE(tele_at, keys.end());
    // The search starts at the zoom word, so a stop sent earlier would not count.
    EXPECT_NE(std::find(tele_at, keys.end(), link::CMD_STOP), keys.end())
        << "FN_STOP follows FN_ZOOM";
    EXPECT_TRUE(wait_for([&] { return !v().context().zoom_shown.load(); }));
    EXPECT_FALSE(v().about_window()->zoom_timer_active());
}

TEST_F(ViewerKeys, PexeThenFiveSecondsHidesThePromptAndTheNumberKeys) {
    QTest::mouseClick(panel()->key(viewer::PANEL_PRESET_EXECUTE), Qt::LeftButton);
    EXPECT_EQ(v().state().preset_key_mode.load(), viewer::KEY_MODE_PRESET_EXECUTE);
    EXPECT_TRUE(panel()->picture(viewer::PROMPT_PRESET_EXECUTE)->isVisibleTo(panel()));
    EXPECT_TRUE(panel()->key(viewer::PANEL_NUMBER_FIRST)->isEnabled());
    EXPECT_TRUE(panel()->timer2_active());
    // Only the timer is waited for. The prompt, the number keys and the mode are then read at
    // once, so all of them must have been put back by the time the timer is seen stopped.
    EXPECT_TRUE(wait_for([&] { return !panel()->timer2_active(); }));
    EXPECT_FALSE(panel()->picture(viewer::PROMPT_PRESET_EXECUTE)->isVisibleTo(panel()));
    for (int key = viewer::PANEL_NUMBER_FIRST; key <= viewer::PANEL_NUMBER_LAST; ++key) {
        EXPECT_FALSE(panel()->key(key)->isEnabled()) << key;
    }
    EXPECT_EQ(v().state().preset_key_mode.load(), viewer::KEY_MODE_NONE);
}

TEST_F(ViewerKeys, KeySixAfterPexeSendsNothing) {
    QTest::mouseClick(panel()->key(viewer::PANEL_PRESET_EXECUTE), Qt::LeftButton);
    // Number keys count from 1 and their ids run on from PANEL_NUMBER_FIRST, so adding 5 gives key
    // 6.
    auto* six = panel()->key(viewer::PANEL_NUMBER_FIRST + 5);
    EXPECT_FALSE(six->isEnabled());
    // Qt does not pass a click to a disabled button's handlers, so this covers only the user's way
    // in; number_key() is therefore called as well.
    QTest::mouseClick(six, Qt::LeftButton);
    // Even reached directly, key 6 in the preset mode sends nothing and ends the mode.
    panel()->number_key(6);
    EXPECT_EQ(v().state().preset_key_mode.load(), viewer::KEY_MODE_NONE);
    QTest::qWait(100);
    // The upper 16 bits hold the function and the lower 16 the argument, so the shift finds a
    // preset execution whatever its number: 0x00180004 >> 16 is 0x0018.
    for (std::uint32_t w : run_->key_words())
        EXPECT_NE(w >> 16, link::FN_PRESET_EXECUTE) << std::hex << w;
}

TEST_F(ViewerKeys, AltEnterScreenEnterSwallowedEscBackToHalf) {
    // Counts the key presses that get as far as the view. Returning false lets every event go on,
    // so the filter does not change what it measures.
    struct Counter : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++presses;
            return false;
        }
    } counter;
    auto* view = v().main_window()->view();
    view->installEventFilter(&counter);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(counter.presses, 0) << "Enter never reaches a window";
    EXPECT_EQ(v().context().view_mode.load(), viewer::VIEW_HALF);
    // The counterpart to the Enter check: it shows that the filter is installed and that a zero
    // count means a swallowed key, not an undelivered one.
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ(counter.presses, 1) << "other keys are passed on";

    QTest::keyClick(view, Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(wait_for([&] { return v().context().view_mode.load() == viewer::VIEW_SCREEN; }));
    ASSERT_TRUE(wait_for([&] { return v().main_window()->geometry() == QRect(0, 0, 1280, 1024); }));
    EXPECT_TRUE(
        wait_for([&] { return v().mini_bar()->isVisible() && !v().control_panel()->isVisible(); }));
    EXPECT_FALSE(v().main_window()->key(viewer::MAIN_QUAR)->isVisible());
    ASSERT_TRUE(wait_for([&] { return v().context().live.load(); }));

    // Sent only once the stream is live again, so the way back starts from a settled screen view.
    QTest::keyClick(v().main_window()->view(), Qt::Key_Escape);
    ASSERT_TRUE(wait_for([&] { return v().context().view_mode.load() == viewer::VIEW_HALF; }));
    // Only the size is compared here, not the place on the screen.
    EXPECT_TRUE(wait_for([&] { return v().main_window()->geometry().size() == QSize(602, 524); }));
    EXPECT_TRUE(
        wait_for([&] { return v().control_panel()->isVisible() && !v().mini_bar()->isVisible(); }));
}

TEST_F(ViewerKeys, F2DuringASaveDoesNothing) {
    // Set by hand to look like a save under way, so no real save has to be caught in the act.
    v().view_context().save_requested.store(true);
    QTest::keyClick(v().main_window()->view(), Qt::Key_F2);
    EXPECT_FALSE(v().view_context().quick_save_requested.load());
    EXPECT_TRUE(v().context().live.load());
    // Taken back before the teardown, so the viewer does not close with a save still marked as
    // wanted.
    v().view_context().save_requested.store(false);
}

TEST(ViewerFullSpeed, F2DoesNothing) {
    ViewerRun run({.sim_options = "speed=full"});
    ASSERT_TRUE(run.viewer().start());
    // F2 is pressed only when the picture is live, so its refusal cannot come from a stream that
    // has not started.
    ASSERT_TRUE(wait_for([&] { return run.viewer().context().live.load(); }));
    QTest::keyClick(run.viewer().main_window()->view(), Qt::Key_F2);
    EXPECT_FALSE(run.viewer().view_context().quick_save_requested.load());
    EXPECT_FALSE(run.viewer().context().frozen.load());
}

// The Ctrl key and the panel take turns: the key is off while the panel is up and comes on when it
// closes. The mini bar does not step in for the panel in this layout.
TEST_F(ViewerKeys, ClosingThePanelInTheNormalLayoutLeavesOnlyCtrl) {
    auto* ctrl = v().main_window()->key(viewer::MAIN_CTRL);
    EXPECT_FALSE(ctrl->isEnabled()) << "the panel is up";
    QTest::mouseClick(panel()->key(viewer::PANEL_CLOSE), Qt::LeftButton);
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(v().mini_bar()->isVisible());
    EXPECT_TRUE(ctrl->isEnabled());
    QTest::mouseClick(ctrl, Qt::LeftButton);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_FALSE(ctrl->isEnabled());
}

TEST_F(ViewerKeys, WithTheImageDialogUpEnablingTheCameraKeysLeavesBothDipKeysOff) {
    v().show_image_processing();
    ASSERT_TRUE(v().dialogs()->image_processing_visible());
    EXPECT_FALSE(panel()->key(viewer::PANEL_DIP)->isEnabled());
    EXPECT_FALSE(v().mini_bar()->key(viewer::MINI_DIP)->isEnabled());
    // Camera keys are switched on as a group, which would bring the DIP keys back too if the open
    // dialog were not considered. Tele shows that the other keys stay on.
    v().apply_camera_keys(true);
    EXPECT_FALSE(panel()->key(viewer::PANEL_DIP)->isEnabled());
    EXPECT_FALSE(v().mini_bar()->key(viewer::MINI_DIP)->isEnabled());
    EXPECT_TRUE(panel()->key(viewer::PANEL_TELE)->isEnabled());
}

TEST_F(ViewerKeys, HalfInTheHalfViewDoesNothing) {
    QTest::mouseClick(v().main_window()->key(viewer::MAIN_HALF), Qt::LeftButton);
    // Read straight after the click: no view change may be waiting, and the stream and the Capture
    // key must be untouched.
    EXPECT_FALSE(v().context().view_change_pending.load());
    EXPECT_TRUE(v().context().live.load());
    EXPECT_TRUE(panel()->key(viewer::PANEL_CAPTURE)->isEnabled());
}

TEST_F(ViewerKeys, ExitAtHighSpeedSendsExitTwice) {
    QTest::mouseClick(v().main_window()->key(viewer::MAIN_EXIT), Qt::LeftButton);
    EXPECT_FALSE(v().running());
    // The count is read right after the click, so both words must have gone out before the key's
    // handler returned. At full speed the same path sends a single one.
    EXPECT_EQ(count_word(run_->words(), link::CMD_EXIT), 2u);
    EXPECT_TRUE(v().context().closing.load());
    EXPECT_EQ(run_->screen_saver_on(), 1);
}

TEST(ViewerFullSpeed, ExitSendsExitOnce) {
    ViewerRun run({.sim_options = "speed=full"});
    ASSERT_TRUE(run.viewer().start());
    ASSERT_TRUE(wait_for([&] { return run.viewer().context().live.load(); }));
    run.viewer().exit_program();
    EXPECT_EQ(count_word(run.words(), link::CMD_EXIT), 1u);
}

// --- Status display -----------------------------------------------------------------------------

struct StatusCase {
    std::string name;
    std::uint32_t camera_state;
    bool changes;
};

// ViewerKeys already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StatusDisplay : public ViewerKeys, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusDisplay, OnlyAValidChangedWordChangesThePanel) {
    const StatusCase& c = GetParam();
    // Freeze the stream's own polls out of the way: the panel is driven by hand here.
    v().request_view_change(viewer::VIEW_QUARTER);
    ASSERT_TRUE(wait_for([&] { return v().context().view_mode.load() == viewer::VIEW_QUARTER; }));
    // After this the next valid word counts as new, so the lamp-off word below is drawn whatever
    // the stream's polls showed before.
    v().reset_panel_status();
    // A valid word with the lamp off is shown first.
    const std::uint32_t lamp_off = 0x61800000u;
    panel()->apply_status(lamp_off, 0);
    ASSERT_TRUE(panel()->picture(viewer::IND_LAMP_OFF)->isVisibleTo(panel()));
    // Something else moves the indicators behind the display's back.
    panel()->show_picture(viewer::IND_LAMP_OFF, false);
    panel()->apply_status(c.camera_state, 0);
    // An ignored word leaves both lamp pictures hidden. Had an unchanged word been drawn again,
    // IND_LAMP_OFF would have come back, and the next check would catch it.
    EXPECT_EQ(panel()->picture(viewer::IND_LAMP_ON)->isVisibleTo(panel()), c.changes);
    EXPECT_FALSE(panel()->picture(viewer::IND_LAMP_OFF)->isVisibleTo(panel()));
}

// A word counts when its top byte is 0x61 and bit 0x00800000 is set; bit 0x00000004 is the lamp.
// 0x61000004 lacks the validity bit. 0x61C00000 differs from the first word only in 0x00400000,
// which does not count as a change.
INSTANTIATE_TEST_SUITE_P(Viewer, StatusDisplay,
                         ::testing::Values(StatusCase{"valid_lamp_on", 0x61800004u, true},
                                           StatusCase{"wrong_function_byte", 0x62800004u, false},
                                           StatusCase{"validity_bit_clear", 0x61000004u, false},
                                           StatusCase{"unchanged_low_bits", 0x61800000u, false},
                                           StatusCase{"unchanged_low_bits_other_high_bits",
                                                      0x61C00000u, false}),
                         CaseName());

// --- Number keys --------------------------------------------------------------------------------

struct NumberCase {
    std::string name;
    // One bit for each mode (1, 2, 4, 8, 16); 0 means that no mode is active.
    std::uint8_t mode;
    int key;
    // Empty when the key sends nothing in that mode; it compares equal only to another empty
    // result.
    std::optional<std::uint32_t> word;
};

class NumberKeys : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberKeys, SendByTheKeyMode) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(viewer::number_key_command(c.mode, c.key), c.word);
}

// The word is the mode's function in the upper half and the key in the lower: mode 4 with key 8
// gives 0x0013 and 0x0008, so 0x00130008. The preset rows refuse keys 5 and 6, while the image
// rows accept 6 and 8.
INSTANTIATE_TEST_SUITE_P(Viewer, NumberKeys,
                         ::testing::Values(NumberCase{"preset_execute_1", 1, 1, 0x00180001u},
                                           NumberCase{"preset_execute_4", 1, 4, 0x00180004u},
                                           NumberCase{"preset_execute_6", 1, 6, std::nullopt},
                                           NumberCase{"preset_save_2", 2, 2, 0x00170002u},
                                           NumberCase{"preset_save_5", 2, 5, std::nullopt},
                                           NumberCase{"image_save_8", 4, 8, 0x00130008u},
                                           NumberCase{"image_recall_6", 8, 6, 0x00140006u},
                                           NumberCase{"image_divide_3", 16, 3, 0x00150003u},
                                           NumberCase{"no_mode", 0, 1, std::nullopt}),
                         CaseName());

// --- About window
// ---------------------------------------------------------------------------------

TEST(AboutWindow, BuildTimeReadsMmmDdYyyyHhMmSs) {
    const std::string text = viewer::build_time_text().toStdString();
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix has
    // 12 characters, hence the substr below.
    ASSERT_EQ(text.rfind("Build Time: ", 0), 0u);
    const std::string rest = text.substr(12);
    // Fixes the length at 20, which keeps the indexes up to 19 below within the string.
    ASSERT_EQ(rest.size(), std::string("Dec 18 2026 09:58:45").size()) << rest;
    // The cast matters because the character functions are undefined for negative char values.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(rest[0])));
    // Index 4 is the tens place of the day and must be a digit too. The compiler's __DATE__ has a
    // space there for days 1 to 9, so those days need a leading zero.
    for (int i : {4, 5, 7, 8, 9, 10, 12, 13, 15, 16, 18, 19})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(rest[i]))) << rest;
    EXPECT_EQ(rest[14], ':');
    EXPECT_EQ(rest[17], ':');
}

}  // namespace
}  // namespace qvx::test
