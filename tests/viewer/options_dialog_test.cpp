/*
 * Drives the options dialog through its real widgets and compares what the controls show, what
 * lies in the settings store on disk and what the dialog reports through its hooks. The first half
 * builds the dialog alone, with hooks that record into the fixture; the second half starts a
 * viewer on a simulated camera and looks at the viewer's own copies of the settings as well. The
 * program's copy is taken when the dialog is created or the viewer starts, so a test that needs
 * certain values there writes the store first. The folder, delay and full-resolution controls are
 * read from the store again at each show, while the safe-mode box is not.
 */
#include "viewer/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <climits>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "store_files.h"
#include "support/case_name.h"
#include "viewer/main_window.h"
#include "viewer/timing.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

using viewer::OptionsDialog;
using viewer::ViewerSettings;

using Warning = std::pair<std::string, std::string>;

// Both warnings carry the same caption, so only the text tells a failed creation from a failed OK.
// The tests therefore compare the whole pair.
Warning creation_warning() {
    return {std::string(viewer::CAPTION_AWN000020), std::string(viewer::TEXT_STORE_CREATE_FAILED)};
}
Warning ok_warning() {
    return {std::string(viewer::CAPTION_AWN000020), std::string(viewer::TEXT_STORE_WRITE_FAILED)};
}

// Reads and works the options dialog's controls by their numbers.
class DialogControls {
  public:
    // The dialog is not owned here. Whoever replaces the dialog must build new controls too, as
    // create() and start() do.
    explicit DialogControls(OptionsDialog* dialog) : dialog_(dialog) {}
    QSlider* slider() const {
        return qobject_cast<QSlider*>(dialog_->control(viewer::OPTIONS_DELAY_SLIDER));
    }
    QString seconds() const { return label(viewer::OPTIONS_SECONDS); }
    QString folder() const { return label(viewer::OPTIONS_FOLDER); }
    QCheckBox* always_full() const { return box(viewer::OPTIONS_ALWAYS_FULL); }
    QCheckBox* safe_mode() const { return box(viewer::OPTIONS_SAFE_MODE); }
    // The assertion returns from click() only: the calling test goes on after the failure is
    // recorded, so its later expectations may fail as well.
    void click(int id) const {
        auto* button = qobject_cast<QAbstractButton*>(dialog_->control(id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

  private:
    // A missing label gives a text that names its number, so a comparison fails readably where a
    // null pointer would end the whole test program.
    QString label(int id) const {
        auto* shown = qobject_cast<QLabel*>(dialog_->control(id));
        return shown ? shown->text() : QString("(no label %1)").arg(id);
    }
    QCheckBox* box(int id) const { return qobject_cast<QCheckBox*>(dialog_->control(id)); }
    OptionsDialog* dialog_;
};

// One options dialog on its own, with what it told recorded and Change... answered by script.
class OptionsDialogTest : public StoreTest {
  protected:
    // The dialog goes first because its hooks point into this fixture, and the base class then
    // clears up with no dialog left.
    void TearDown() override {
        dialog_.reset();
        StoreTest::TearDown();
    }
    // The hooks must be complete before the dialog is built, since a store that cannot be created
    // is reported during construction. They capture the fixture itself, so the dialog must not
    // outlive it. The controls are built last because they need the new dialog's address.
    void create() {
        OptionsDialog::Hooks hooks;
        hooks.stored = [this](const ViewerSettings& stored) { stored_.push_back(stored); };
        hooks.warn = [this](const std::string& caption, const std::string& text) {
            warnings_.emplace_back(caption, text);
        };
        // The answer is read when the hook runs, so a test sets folder_answer_ before it clicks
        // Change.... Left empty, as it starts, it plays a browser closed without a choice.
        hooks.choose_folder = [this](QWidget* owner, const QString& title, const QString&) {
            ++browsed_;
            browser_owner_ = owner;
            browser_title_ = title;
            return folder_answer_;
        };
        dialog_ = std::make_unique<OptionsDialog>(nullptr, std::move(hooks));
        controls_ = std::make_unique<DialogControls>(dialog_.get());
    }
    // Waits until the window is really on screen, so that clicks, focus and widths apply to a
    // dialog that has been laid out.
    void show() {
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }
    DialogControls& c() { return *controls_; }

    std::unique_ptr<OptionsDialog> dialog_;
    std::unique_ptr<DialogControls> controls_;
    // Gains one entry for each OK that was stored; it stays empty after Cancel and after a refused
    // write.
    std::vector<ViewerSettings> stored_;
    std::vector<Warning> warnings_;
    QString folder_answer_;
    int browsed_ = 0;
    QWidget* browser_owner_ = nullptr;
    QString browser_title_;
};

// The store file is checked before the first show(), because building the dialog must already
// create it. The default of 5000 ms then appears as 5 on both the label and the slider.
TEST_F(OptionsDialogTest, FirstRunShowsFiveSecondsTheDefaultFolderAndBothBoxesClear) {
    create();
    EXPECT_TRUE(QFileInfo(store_path()).isFile());
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(dialog_->loaded().delay_time_ms, 5000u);
    show();
    EXPECT_EQ(c().seconds(), "5");
    EXPECT_EQ(c().slider()->value(), 5);
    EXPECT_EQ(c().folder().toStdString(), viewer::default_quick_save_folder());
    EXPECT_FALSE(c().always_full()->isChecked());
    EXPECT_FALSE(c().safe_mode()->isChecked());
}

// Starts from the default of 5, so one page up must give 6. Qt's own page step of 10 would give
// 15, which is why the exact value matters. End and Home then reach the limits of 30 and 0.
TEST_F(OptionsDialogTest, SliderStepsBySecondsAndTheFieldFollowsIt) {
    create();
    show();
    auto* slider = c().slider();
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 30);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(slider->value(), 6) << "the page is one second";
    EXPECT_EQ(c().seconds(), "6");
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(c().seconds(), "30");
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(c().seconds(), "0");
}

// One stored delay and what becomes of it. PrintTo is found by GoogleTest through the argument's
// type and makes a failure show the row's name.
struct DelayCase {
    friend void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::uint32_t stored_ms;
    QString shown;
    int slider;  // the slider's position
    // The shown seconds times 1000, so the part below a second is lost: 7500 shows as 7 and is
    // stored as 7000.
    QString stored_after_ok;
};

class StoredDelay : public OptionsDialogTest, public ::testing::WithParamInterface<DelayCase> {};

// Rounding must not happen on loading: the program's copy still holds 7500 while the dialog shows
// 7. Only OK turns the whole seconds into the new delay, and both the file and the hook must then
// carry the same 7000.
TEST_P(StoredDelay, ShowsWholeSecondsAndOkStoresThem) {
    write_store("[General]\nDelayTime=" + std::to_string(GetParam().stored_ms) + "\n");
    create();
    EXPECT_EQ(dialog_->loaded().delay_time_ms, GetParam().stored_ms)
        << "the program's copy is the stored delay";
    show();
    EXPECT_EQ(c().seconds(), GetParam().shown);
    EXPECT_EQ(c().slider()->value(), GetParam().slider);
    c().click(viewer::OPTIONS_OK);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), GetParam().stored_after_ok);
    // Asserts the count before the first entry is read, and also that one OK reports just once.
    ASSERT_EQ(stored_.size(), 1u);
    EXPECT_EQ(QString::number(stored_[0].delay_time_ms), GetParam().stored_after_ok);
}

// The last two rows show that an untouched slider does not decide the delay. For 40000 it stands
// at its end, 30, yet the label says 40 and OK stores 40000. The largest value, 4294967295,
// divided by 1000 gives 4294967, and multiplied back gives 4294967000, which still fits into 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    OptionsDialog, StoredDelay,
    ::testing::Values(DelayCase{"not_whole_seconds", 7500, "7", 7, "7000"},
                      DelayCase{"below_a_second", 999, "0", 0, "0"},
                      DelayCase{"zero", 0, "0", 0, "0"},
                      DelayCase{"slider_end", 30000, "30", 30, "30000"},
                      // A hand edit beyond the slider keeps its seconds.
                      DelayCase{"hand_edited_forty_seconds", 40000, "40", 30, "40000"},
                      DelayCase{"largest_32_bits", 4294967295u, "4294967", 30, "4294967000"}),
    CaseName());

// Covers text in a number, text in a switch, a negative switch and a missing folder in one store.
// A value that cannot be used is no store failure, so no warning is expected. OK writes all four
// values, which replaces the bad ones.
TEST_F(OptionsDialogTest, HandEditedBadValuesShowAsDefaultsAndOkWritesThemCorrectly) {
    write_store("[General]\nDelayTime=abc\nAlwaysFull=yes\nSafeMode=-1\n");
    create();
    EXPECT_TRUE(warnings_.empty());
    show();
    EXPECT_EQ(c().seconds(), "5");
    EXPECT_FALSE(c().always_full()->isChecked());
    EXPECT_FALSE(c().safe_mode()->isChecked());
    EXPECT_EQ(c().folder().toStdString(), viewer::default_quick_save_folder())
        << "the missing folder";
    c().click(viewer::OPTIONS_OK);
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), "5000");
    EXPECT_EQ(stored(viewer::VALUE_ALWAYS_FULL), "0");
    EXPECT_EQ(stored(viewer::VALUE_SAFE_MODE), "0");
    EXPECT_EQ(stored(viewer::VALUE_QUICK_CAP).toStdString(), viewer::default_quick_save_folder());
}

TEST_F(OptionsDialogTest, CancelStoresNothingAndTheNextShowReadsTheStoreAgain) {
    create();
    // Comparing the whole file text later catches any write, even one that touches only a value
    // not looked at here.
    const std::string before = file_text(store_path());
    show();
    c().slider()->setValue(12);
    c().click(viewer::OPTIONS_ALWAYS_FULL);
    c().click(viewer::OPTIONS_SAFE_MODE);
    folder_answer_ = "/srv/elsewhere";
    c().click(viewer::OPTIONS_CHANGE);
    c().click(viewer::OPTIONS_CANCEL);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(file_text(store_path()), before);
    EXPECT_TRUE(stored_.empty());

    // Shows the same dialog object a second time. The slider, folder and full-resolution changes
    // must be gone, because those controls are filled from the store again, while the cancelled
    // safe-mode click is still visible.
    show();
    EXPECT_EQ(c().seconds(), "5");
    EXPECT_EQ(c().folder().toStdString(), viewer::default_quick_save_folder());
    EXPECT_FALSE(c().always_full()->isChecked());
    EXPECT_TRUE(c().safe_mode()->isChecked()) << "the safe-mode box keeps its state";
}

TEST_F(OptionsDialogTest, EachShowTakesTheFolderDelayAndFullResolutionFromTheStore) {
    create();
    // Changes the store behind the existing dialog, as a second program run could. The values are
    // given in the order folder, delay in milliseconds, full resolution, safe mode, and each
    // differs from its default, so a control that was not read again stands out.
    ASSERT_TRUE(viewer::store_viewer_settings({"/srv/from/another/run", 12000, true, true}));
    show();
    EXPECT_EQ(c().folder(), "/srv/from/another/run");
    EXPECT_EQ(c().seconds(), "12");
    EXPECT_EQ(c().slider()->value(), 12);
    EXPECT_TRUE(c().always_full()->isChecked());
    EXPECT_FALSE(c().safe_mode()->isChecked()) << "the safe-mode box is not read again";
}

// One answer of the folder browser; replaces says whether the label, and after OK the store, take
// it over.
struct FolderCase {
    std::string name;
    QString answer;  // empty: the browser was left without a choice
    bool replaces;
};

class ChangeFolder : public OptionsDialogTest, public ::testing::WithParamInterface<FolderCase> {};

// Keeps the folder shown at first, because that is what must remain when nothing is chosen. Until
// OK the store must still hold this first folder, even though the label has already changed.
// Afterwards the folder is read back both as the raw value and through the function that looks it
// up for quick saves.
TEST_P(ChangeFolder, ShowsTheChosenFolderAndStoresItOnlyOnOk) {
    create();
    show();
    const QString shown = c().folder();
    folder_answer_ = GetParam().answer;
    c().click(viewer::OPTIONS_CHANGE);
    EXPECT_EQ(browsed_, 1);
    EXPECT_EQ(browser_owner_, dialog_.get());
    EXPECT_EQ(browser_title_.toStdString(), std::string(viewer::FOLDER_BROWSER_TITLE));
    const QString expected = GetParam().replaces ? GetParam().answer : shown;
    EXPECT_EQ(c().folder(), expected);
    EXPECT_EQ(stored(viewer::VALUE_QUICK_CAP), shown) << "nothing is stored before OK";
    c().click(viewer::OPTIONS_OK);
    EXPECT_EQ(stored(viewer::VALUE_QUICK_CAP), expected);
    EXPECT_EQ(viewer::stored_quick_save_folder(), expected.toStdString());
}

// The markup characters in the first folder must come back unchanged from the label and the store.
// The long folder has 305 characters, 5 for the leading part and 300 after it, and must arrive
// whole.
INSTANTIATE_TEST_SUITE_P(OptionsDialog, ChangeFolder,
                         ::testing::Values(FolderCase{"chosen", "/srv/scans <b>&amp;</b>", true},
                                           FolderCase{"none_chosen", "", false},
                                           // Cut short, a long folder would be another folder.
                                           FolderCase{"longer_than_260_characters",
                                                      "/srv/" + QString(300, u'd'), true}),
                         CaseName());

// The long path can reach the label in two ways: read from the store at show, or set by Change...
// in a dialog already laid out. Either could make the window grow.
struct LongFolderCase {
    friend void PrintTo(const LongFolderCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    bool stored;  // else chosen with Change... while the dialog is up
};

class LongFolder : public OptionsDialogTest, public ::testing::WithParamInterface<LongFolderCase> {
  protected:
    // The width the dialog takes with a short folder.
    int short_folder_width() {
        // Leaves /srv/q in the store, which the chosen row then shows until Change... is clicked.
        // The dialog is destroyed here, so the caller's next create() starts with a fresh one
        // whose width owes nothing to this measurement.
        write_store("[General]\nQuickCap=/srv/q\n");
        create();
        show();
        const int width = dialog_->width();
        dialog_.reset();
        return width;
    }
};

// Measures the width with a short folder first, then brings in the long path and expects the same
// width. The label has to keep two texts apart: the whole path, which OK stores, and the shortened
// one it draws.
TEST_P(LongFolder, IsShownElidedInTheMiddleAndTheDialogKeepsItsWidth) {
    const int width = short_folder_width();
    // 181 characters, as a deep folder of a real disk has.
    const QString path = "/srv/" + QString(152, u'd') + "/last-folder-of-the-path";
    // 5 characters in front, 152 in the middle and 24 at the end make 181. A change to the path
    // has to keep it too long for the label, or nothing would be elided.
    ASSERT_EQ(path.size(), 181);
    if (GetParam().stored) write_store("[General]\nQuickCap=" + path.toStdString() + "\n");
    create();
    show();
    if (!GetParam().stored) {
        folder_answer_ = path;
        c().click(viewer::OPTIONS_CHANGE);
    }
    // Lets the event loop run for a moment, so that a layout change still pending takes effect
    // before the width is compared.
    QTest::qWait(50);
    EXPECT_EQ(dialog_->width(), width);
    // The cast to PathLabel is needed for shown_text(), which a plain QLabel does not have.
    auto* label = qobject_cast<viewer::PathLabel*>(dialog_->control(viewer::OPTIONS_FOLDER));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), path) << "the whole path is what OK stores";
    EXPECT_EQ(label->toolTip(), path);
    // The beginning and the end must both survive with an ellipsis character between them, which
    // proves the cut is in the middle. The last check measures the shortened text in the label's
    // own font, so it must also fit the space there is.
    const QString shown = label->shown_text();
    EXPECT_NE(shown, path);
    EXPECT_TRUE(shown.startsWith("/srv/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("of-the-path")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    c().click(viewer::OPTIONS_OK);
    EXPECT_EQ(stored(viewer::VALUE_QUICK_CAP), path);
}

INSTANTIATE_TEST_SUITE_P(OptionsDialog, LongFolder,
                         ::testing::Values(LongFolderCase{"stored", true},
                                           LongFolderCase{"chosen", false}),
                         CaseName());

// The row decides whether the store is already unusable when the dialog is created, or becomes so
// only while it is open.
struct FailureCase {
    std::string name;
    bool blocked_before_creation;  // else only before OK
};

class StoreFailureWarning : public OptionsDialogTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// Follows one dialog through a failed OK and a successful second one. The two failures must give
// different texts, and a refused OK must keep the window open, leave the hook uncalled and keep
// the entered delay.
TEST_P(StoreFailureWarning, IsShownWithItsOwnTextAndOkLeavesTheDialogOpen) {
    if (GetParam().blocked_before_creation) block_store();
    create();
    if (GetParam().blocked_before_creation) {
        EXPECT_EQ(warnings_, std::vector<Warning>{creation_warning()});
        EXPECT_EQ(dialog_->loaded().delay_time_ms, 5000u)
            << "the program goes on with the defaults";
    } else {
        EXPECT_TRUE(warnings_.empty());
    }
    // Drops the creation warning, so that the comparison after OK sees only what OK itself
    // reported.
    warnings_.clear();
    show();
    EXPECT_EQ(c().seconds(), "5");
    // In the at_creation row the store is already blocked, so this is the second call there and
    // block_store() has to cope with that.
    block_store();
    c().slider()->setValue(9);
    c().click(viewer::OPTIONS_OK);
    EXPECT_EQ(warnings_, std::vector<Warning>{ok_warning()});
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(stored_.empty()) << "the program's copies stay as they were";
    EXPECT_TRUE(QFileInfo(store_path()).isDir())
        << "nothing replaced what stands at the store's place";

    // Once the store can be written again, the same OK goes through.
    remove_store();
    // The slider is not set again: 9 has to survive the failed attempt, and the second OK stores
    // it as 9 times 1000.
    c().click(viewer::OPTIONS_OK);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), "9000");
}

INSTANTIATE_TEST_SUITE_P(OptionsDialog, StoreFailureWarning,
                         ::testing::Values(FailureCase{"at_creation", true},
                                           FailureCase{"at_ok", false}),
                         CaseName());

// isEnabled() is also false when a parent widget is turned off, so the second loop proves that the
// controls were turned off one by one and not the dialog as a whole.
TEST_F(OptionsDialogTest, FullSpeedTurnsOffTheFolderChangeAndSafeModeOnly) {
    create();
    dialog_->set_full_speed();
    for (int id : {viewer::OPTIONS_FOLDER, viewer::OPTIONS_CHANGE, viewer::OPTIONS_SAFE_MODE}) {
        EXPECT_FALSE(dialog_->control(id)->isEnabled()) << id;
    }
    for (int id : {viewer::OPTIONS_DELAY_SLIDER, viewer::OPTIONS_ALWAYS_FULL, viewer::OPTIONS_OK,
                   viewer::OPTIONS_CANCEL}) {
        EXPECT_TRUE(dialog_->control(id)->isEnabled()) << id;
    }
}

// --- In the running viewer ----------------------------------------------------------------------

// A viewer on the simulated camera that loads its settings from the store, as the program does.
class ViewerOptions : public StoreTest {
  protected:
    // The viewer has to be gone before the base class clears up the store it works with.
    void TearDown() override {
        run_.reset();
        StoreTest::TearDown();
    }
    // May be called again in one test to play a restart. The new run is built before the
    // assignment destroys the old one, so the first viewer should have ended by then. The dialog
    // is a child of that run's main window, which is why its pointer and the controls are looked
    // up anew each time.
    void start(const std::string& sim_options = "") {
        run_ = std::make_unique<ViewerRun>(
            ViewerRun::Setup{.sim_options = sim_options, .settings = std::nullopt});
        ASSERT_TRUE(run_->viewer().start());
        dialog_ = v().main_window()->findChild<OptionsDialog*>("options_dialog");
        ASSERT_NE(dialog_, nullptr);
        controls_ = std::make_unique<DialogControls>(dialog_);
    }
    // Goes through the viewer's own entry point, so what is tested is the way a user gets to the
    // dialog.
    void show_options() {
        v().show_options();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_));
    }
    viewer::Viewer& v() { return run_->viewer(); }
    DialogControls& c() { return *controls_; }

    std::unique_ptr<ViewerRun> run_;
    OptionsDialog* dialog_ = nullptr;
    std::unique_ptr<DialogControls> controls_;
};

// A first start has to create the store without any message, since a missing store is the normal
// case then. The settings the viewer holds are compared with the defaults before the dialog is
// opened.
TEST_F(ViewerOptions, StartCreatesTheStoreAndShowsTheDialogInKorean) {
    start();
    EXPECT_TRUE(QFileInfo(store_path()).isFile());
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), "5000");
    EXPECT_TRUE(store_has(viewer::VALUE_VERSION));
    EXPECT_EQ(v().settings().delay_time_ms, 5000u);
    EXPECT_EQ(v().settings().quick_cap, viewer::default_quick_save_folder());
    show_options();
    EXPECT_EQ(c().seconds(), "5");
    EXPECT_EQ(qobject_cast<QAbstractButton*>(dialog_->control(viewer::OPTIONS_CHANGE))->text(),
              "변경");
    EXPECT_EQ(qobject_cast<QLabel*>(dialog_->control(viewer::OPTIONS_SECONDS_UNIT))->text(), "초");
    EXPECT_TRUE(run_->messages().empty());
}

// Every value differs from its default, so none can pass by accident. The two switches are checked
// in the stream's own settings, which are kept apart from settings() and have to be filled at
// start too.
TEST_F(ViewerOptions, StartTakesTheProgramCopiesFromTheStore) {
    write_store("[General]\nQuickCap=/srv/q\nDelayTime=12000\nAlwaysFull=1\nSafeMode=1\n");
    start();
    EXPECT_EQ(v().settings().quick_cap, "/srv/q");
    EXPECT_EQ(v().settings().delay_time_ms, 12000u);
    EXPECT_TRUE(v().stream_settings().always_full.load());
    EXPECT_TRUE(v().stream_settings().safe_mode.load());
    show_options();
    EXPECT_TRUE(c().safe_mode()->isChecked());
}

// The dialog's range must not limit what the program uses: 40 seconds are loaded whole and the
// mini bar's timer runs with them, although the slider ends at 30.
TEST_F(ViewerOptions, AHandEditedDelayBeyondTheSliderIsTheProgramsCopyAndItsTimer) {
    write_store("[General]\nDelayTime=40000\n");
    start();
    EXPECT_EQ(v().settings().delay_time_ms, 40000u);
    v().wake_minibar();
    EXPECT_TRUE(v().main_window()->timer1_active());
    show_options();
    EXPECT_EQ(c().seconds(), "40");
    EXPECT_EQ(c().slider()->value(), 30) << "the slider at its end";
    // Moved, the slider's position is the delay again.
    c().slider()->setValue(29);
    // The step to 29 is needed because the slider already stands at 30, and Qt reports no change
    // when a value is set to what it is. Without it the label would stay at 40.
    c().slider()->setValue(30);
    EXPECT_EQ(c().seconds(), "30");
    c().click(viewer::OPTIONS_OK);
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), "30000");
    EXPECT_EQ(v().settings().delay_time_ms, 30000u);
}

// A Qt timer takes a signed int, so 4294967295 has to be held at INT_MAX, 2147483647. Zero becomes
// 1 and 40000 passes unchanged.
TEST(MiniBarTimer, ADelayLongerThanATimerHoldsWaitsAsLongAsOneCan) {
    // With a divisor of 1 the delays come back unscaled. The setting outlasts this test, so the
    // last line puts it back; the checks between are EXPECTs, which do not return early and skip
    // that.
    platform::set_time_divisor(1);
    EXPECT_EQ(viewer::timer_interval(4'294'967'295u), INT_MAX);
    EXPECT_EQ(viewer::timer_interval(40'000), 40'000);
    EXPECT_EQ(viewer::timer_interval(0), 1);
    platform::set_time_divisor(VIEWER_TIME_DIVISOR);
}

// A delay of zero means the bar stays. OK has to stop the timer already running from the 5 s
// delay, and waking the bar afterwards must not start another.
TEST_F(ViewerOptions, SliderAtZeroAndOkTheMiniBarNeverHides) {
    start();
    v().wake_minibar();
    EXPECT_TRUE(v().main_window()->timer1_active()) << "the stored 5 s delay hides the bar";
    // The timer still running from the old delay goes with the OK.
    show_options();
    c().slider()->setValue(0);
    c().click(viewer::OPTIONS_OK);
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), "0");
    EXPECT_EQ(v().settings().delay_time_ms, 0u);
    EXPECT_FALSE(v().main_window()->timer1_active());
    v().wake_minibar();
    EXPECT_FALSE(v().main_window()->timer1_active());
    EXPECT_TRUE(v().view_context().minibar_shown.load());
}

TEST_F(ViewerOptions, SafeModeAndOkPausesTheRunningStreamAtOnce) {
    start();
    ASSERT_FALSE(v().stream_settings().safe_mode.load());
    show_options();
    c().click(viewer::OPTIONS_SAFE_MODE);
    c().click(viewer::OPTIONS_OK);
    // Checked without any waiting, so the stream's flag has to be set before the click on OK
    // returns.
    EXPECT_TRUE(v().stream_settings().safe_mode.load());
    EXPECT_EQ(stored(viewer::VALUE_SAFE_MODE), "1");
}

// Unlike safe mode, full resolution goes only to the file on OK. Both the stream's flag and the
// viewer's copy must stay off until a new start reads the store.
TEST_F(ViewerOptions, FullResolutionAndOkWaitsForTheNextStart) {
    start();
    show_options();
    c().click(viewer::OPTIONS_ALWAYS_FULL);
    c().click(viewer::OPTIONS_OK);
    EXPECT_EQ(stored(viewer::VALUE_ALWAYS_FULL), "1");
    EXPECT_FALSE(v().stream_settings().always_full.load());
    EXPECT_FALSE(v().settings().always_full);
    v().exit_program();
    // The viewer does not have to be down when exit_program() returns, so the restart waits until
    // it no longer runs.
    ASSERT_TRUE(wait_for([&] { return !v().running(); }));

    start();
    EXPECT_TRUE(v().stream_settings().always_full.load());
    show_options();
    EXPECT_TRUE(c().always_full()->isChecked());
}

// Fixes the order: the store is blocked before start(), because the viewer tries to create it
// there. Exactly one message is allowed, and the count is asserted before the first one is read.
TEST_F(ViewerOptions, StoreThatCannotBeCreatedIsAWarningAndTheViewerRunsOnTheDefaults) {
    block_store();
    start();
    const std::vector<desktop::Message> messages = run_->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, std::string(viewer::CAPTION_AWN000020));
    EXPECT_EQ(messages[0].text, std::string(viewer::TEXT_STORE_CREATE_FAILED));
    EXPECT_EQ(messages[0].icon, link::MessageIcon::WARNING);
    EXPECT_EQ(v().settings().delay_time_ms, 5000u);
    EXPECT_TRUE(v().running());
}

// Nothing here calls set_full_speed() directly; starting on a camera set to full speed has to
// bring the dialog into the same state.
TEST_F(ViewerOptions, FullSpeedTurnsOffTheFolderChangeAndSafeMode) {
    start("speed=full");
    for (int id : {viewer::OPTIONS_FOLDER, viewer::OPTIONS_CHANGE, viewer::OPTIONS_SAFE_MODE}) {
        EXPECT_FALSE(dialog_->control(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(dialog_->control(viewer::OPTIONS_DELAY_SLIDER)->isEnabled());
}

}  // namespace
}  // namespace qvx::test
