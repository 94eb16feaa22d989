/*
 * Drives the image processing dialog with simulated mouse and key events and checks the effect
 * settings it writes and the state of its own controls. The ImageDialog fixture shows the dialog
 * alone over a settings object the test owns, so an event's result can be read back at once. The
 * DialogInViewer fixture runs the whole viewer on a simulated camera, where results arrive with
 * later frames and have to be waited for. Tables of named rows feed the parameterized tests, and
 * two global environments prepare the process before the first test runs.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/histogram_graph.h"
#include "support/case_name.h"
#include "viewer/control_ids.h"
#include "viewer/control_panel.h"
#include "viewer/image_processing_dialog.h"
#include "viewer/main_window.h"
#include "viewer/mini_bar.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

using namespace viewer;

// Whatever the windows store goes to a directory of this run, never to the user's own.
class PrivateSettingsEnvironment : public ::testing::Environment {
  public:
    // A fatal failure in a global environment makes googletest skip the tests, so without a valid
    // temporary directory nothing runs against the user's own settings.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir_.filePath("data").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", dir_.filePath("cache").toLocal8Bit());
    }

  private:
    // Deletes the directory and its contents when this environment is destroyed, so it has to live
    // as long as the environment and not just as long as SetUp().
    QTemporaryDir dir_;
};

// googletest takes ownership of the environment and calls the SetUp() functions in order of
// registration. Within one source file these initializers run top to bottom, so this one must stay
// above qt_environment: the XDG variables are then in place before QtEnvironment sets itself up.
// The pointer is kept only so that the registration runs as a static initializer.
const ::testing::Environment* const settings_environment =
    ::testing::AddGlobalTestEnvironment(new PrivateSettingsEnvironment);
const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The expected window position is worked out from this size, so changing it changes where the
// dialog should stand.
constexpr QSize SCREEN{1280, 1024};

// Every row of the tables below names itself.
template <class Row>
requires requires(const Row& row) {
    row.name;
}
// googletest finds this overload through the row's namespace and uses it to print the parameter in
// failure messages. The constraint limits it to types with a name member; other types keep
// googletest's own printing.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// --- The dialog on its own, writing a fresh EffectSettings ---------------------------------------

class ImageDialog : public ::testing::Test {
  protected:
    // The window has to be really on screen before a test starts: isVisible() is false for the
    // children of a hidden window, and the slider checks depend on it.
    void SetUp() override {
        dialog_ = std::make_unique<ImageProcessingDialog>(nullptr, SCREEN, effects_);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }
    // With no position given, QTest clicks the centre of the widget, so the release lands inside
    // the key and counts as a click.
    void click(int id) { QTest::mouseClick(dialog_->key(id), Qt::LeftButton); }
    void click_histogram_box() {
        QCheckBox* box = dialog_->histogram_box();
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    }
    int mode() const { return effects_.mode.load(); }
    QString number(int id) const { return dialog_->number(id)->text(); }
    // Collects the ids in a fixed order. Comparing the result with a one-element vector therefore
    // proves both that this slider is shown and that the other two are hidden.
    std::vector<int> visible_sliders() const {
        std::vector<int> out;
        for (int id : {DIP_THRESHOLD_SLIDER, DIP_ROTATION_SLIDER, DIP_SHARPNESS_SLIDER}) {
            if (dialog_->slider(id)->isVisible()) out.push_back(id);
        }
        return out;
    }

    // The dialog is built on this object, so it must be declared before dialog_: members are
    // destroyed in reverse order, and the dialog goes first.
    pipeline::EffectSettings effects_;
    std::unique_ptr<ImageProcessingDialog> dialog_;
};

// With a main window of 847 by 630 centred on the screen, integer division gives x = 433 / 2 = 216
// and y = 394 / 2 + 524 = 721. The dialog thus covers 400 by 106 pixels from (216, 721).
TEST_F(ImageDialog, SitsBelowTheMainWindowsNormalPlace) {
    EXPECT_EQ(dialog_->geometry(), QRect((1280 - 847) / 2, (1024 - 630) / 2 + 524, 400, 106));
}

struct PlaceCase {
    std::string name;
    int id;
    QRect place;
};

class ControlPlace : public ImageDialog, public ::testing::WithParamInterface<PlaceCase> {};

// Looks the widget up through control(), which also serves ids that are not keys, such as the
// background and the numbers. The geometry is relative to the parent, so the background at (0, 0,
// 400, 106) fills the dialog exactly.
TEST_P(ControlPlace, IsWhereTheTemplatePutsIt) {
    QWidget* control = dialog_->control(GetParam().id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), GetParam().place);
}

// The sliders cover rows 68 to 85 and their numbers rows 87 to 101, so each number stands just
// below its slider without overlapping it.
INSTANTIATE_TEST_SUITE_P(
    Dialog, ControlPlace,
    ::testing::Values(PlaceCase{"background", DIP_BACKGROUND, {0, 0, 400, 106}},
                      PlaceCase{"close", DIP_CLOSE, {382, 1, 14, 16}},
                      PlaceCase{"reset", DIP_RESET, {340, 3, 38, 13}},
                      PlaceCase{"normal", DIP_NORMAL, {10, 28, 90, 15}},
                      PlaceCase{"bw", DIP_BW, {10, 49, 90, 15}},
                      PlaceCase{"histogram", DIP_HISTOGRAM, {14, 76, 15, 15}},
                      PlaceCase{"negative", DIP_NEGATIVE, {106, 28, 90, 15}},
                      PlaceCase{"binarization", DIP_BINARIZE, {106, 49, 90, 15}},
                      PlaceCase{"threshold_slider", DIP_THRESHOLD_SLIDER, {106, 68, 90, 18}},
                      PlaceCase{"threshold_number", DIP_THRESHOLD_NUMBER, {157, 87, 25, 15}},
                      PlaceCase{"edge", DIP_EDGE, {202, 28, 90, 15}},
                      PlaceCase{"rotate", DIP_ROTATE, {202, 49, 90, 15}},
                      PlaceCase{"rotation_slider", DIP_ROTATION_SLIDER, {202, 68, 90, 18}},
                      PlaceCase{"rotation_number", DIP_ROTATION_NUMBER, {254, 87, 25, 15}},
                      PlaceCase{"emboss", DIP_EMBOSS, {298, 28, 90, 15}},
                      PlaceCase{"sharpness", DIP_SHARPNESS, {298, 49, 90, 15}},
                      PlaceCase{"sharpness_slider", DIP_SHARPNESS_SLIDER, {298, 68, 90, 18}},
                      PlaceCase{"sharpness_number", DIP_SHARPNESS_NUMBER, {350, 87, 25, 15}}),
    CaseName());

// The rotation number is the slider position minus 180, so the middle position 180 reads "0".
// Threshold and sharpness show their position unchanged.
TEST_F(ImageDialog, StartsWithTheSettingsValuesAndNoSlider) {
    EXPECT_TRUE(visible_sliders().empty());
    EXPECT_EQ(number(DIP_THRESHOLD_NUMBER), "128");
    EXPECT_EQ(number(DIP_ROTATION_NUMBER), "0");
    EXPECT_EQ(number(DIP_SHARPNESS_NUMBER), "8");
    struct Range {
        int id, minimum, maximum, position;
    };
    for (const Range& r :
         {Range{DIP_THRESHOLD_SLIDER, 16, 251, 128}, Range{DIP_ROTATION_SLIDER, 0, 360, 180},
          Range{DIP_SHARPNESS_SLIDER, 0, 16, 8}}) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(dialog_->slider(r.id)->minimum(), r.minimum);
        EXPECT_EQ(dialog_->slider(r.id)->maximum(), r.maximum);
        EXPECT_EQ(dialog_->slider(r.id)->value(), r.position);
    }
    EXPECT_TRUE(dialog_->histogram_box()->isEnabled());
    EXPECT_FALSE(dialog_->histogram_box()->isChecked());
    EXPECT_EQ(dialog_->latched_key(), 0);
    EXPECT_EQ(mode(), pipeline::EFFECT_NORMAL);
}

// These controls still exist and can be found by id, which the null check guards. They are kept
// from the user twice over: disabled, and placed so that no pixel falls within the dialog's
// rectangle.
TEST_F(ImageDialog, OldStretchingControlsAreDisabledAndOutOfSight) {
    for (int id : {DIP_STRETCHING, DIP_SPARE_SLIDER_LOW, DIP_SPARE_SLIDER_HIGH}) {
        SCOPED_TRACE(id);
        QWidget* control = dialog_->control(id);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->isEnabled());
        EXPECT_FALSE(control->geometry().intersects(dialog_->rect()));
    }
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog_->control(DIP_STRETCHING))->text(), "Stretching");
}

// Walks one dialog through a chain of states, so the order of clicks matters. Switching from
// normal to B/W carries the histogram bit along; Negative drops it and both unchecks and disables
// the box. Going back to Normal makes the box usable again but does not restore the earlier check,
// so the bit has to be asked for anew.
TEST_F(ImageDialog, HistogramBitFollowsNormalAndBwAndGoesWithNegative) {
    click_histogram_box();
    EXPECT_EQ(mode(), pipeline::EFFECT_NORMAL_HISTOGRAM);
    click(DIP_BW);
    EXPECT_EQ(mode(), pipeline::EFFECT_BW_HISTOGRAM);
    EXPECT_TRUE(dialog_->histogram_box()->isChecked());
    click(DIP_NEGATIVE);
    EXPECT_EQ(mode(), pipeline::EFFECT_NEGATIVE);
    EXPECT_FALSE(dialog_->histogram_box()->isChecked());
    EXPECT_FALSE(dialog_->histogram_box()->isEnabled());
    click(DIP_NORMAL);
    EXPECT_EQ(mode(), pipeline::EFFECT_NORMAL);
    EXPECT_TRUE(dialog_->histogram_box()->isEnabled());
    EXPECT_FALSE(dialog_->histogram_box()->isChecked());
    // A click on the box now, in B/W, sets and clears the bit alone.
    click(DIP_BW);
    click_histogram_box();
    EXPECT_EQ(mode(), pipeline::EFFECT_BW_HISTOGRAM);
    click_histogram_box();
    EXPECT_EQ(mode(), pipeline::EFFECT_BW);
}

// Each effect key pressed with the histogram box checked (mode 144).
struct EffectCase {
    std::string name;
    int key;
    int mode;
    // One flag serves for both properties because each case starts with the box checked: an effect
    // either leaves it alone or unchecks and disables it together.
    bool box_usable;  // enabled and still checked; else unchecked and disabled
    int slider;       // the one slider shown and focused, 0: none
    int latched;      // the latched key afterwards and its face
    int latched_face;
};

class EffectKey : public ImageDialog, public ::testing::WithParamInterface<EffectCase> {};

// The first click and the ASSERT put each case in the same starting state, mode 144. From there
// Binarization, for example, must give mode 96, an unchecked and disabled box, and the threshold
// slider as the only visible one, holding the focus so that arrow keys work without another click.
TEST_P(EffectKey, SetsTheModeTheBoxAndTheSlider) {
    const EffectCase& c = GetParam();
    click_histogram_box();
    ASSERT_EQ(mode(), pipeline::EFFECT_NORMAL_HISTOGRAM);
    click(c.key);
    EXPECT_EQ(mode(), c.mode);
    EXPECT_EQ(dialog_->histogram_box()->isEnabled(), c.box_usable);
    EXPECT_EQ(dialog_->histogram_box()->isChecked(), c.box_usable);
    if (c.slider == 0) {
        EXPECT_TRUE(visible_sliders().empty());
    } else {
        EXPECT_EQ(visible_sliders(), std::vector<int>{c.slider});
        EXPECT_TRUE(dialog_->slider(c.slider)->isEnabled());
        EXPECT_EQ(dialog_->focusWidget(), dialog_->slider(c.slider));
    }
    EXPECT_EQ(dialog_->latched_key(), c.latched);
    if (c.latched != 0) {
        EXPECT_EQ(dialog_->key(c.key)->current_face(), c.latched_face);
    }
    // No other key keeps a latched look.
    for (int other : {DIP_NORMAL, DIP_BW, DIP_NEGATIVE, DIP_BINARIZE, DIP_EDGE, DIP_ROTATE,
                      DIP_EMBOSS, DIP_SHARPNESS}) {
        if (other == c.latched) continue;
        EXPECT_NE(dialog_->key(other)->current_face(), c.latched_face) << other;
    }
}

// Normal keeps 144, as the histogram bit was already set, and B/W gives 80 with the bit carried
// over. The remaining modes come without it. Normal is also the one key here that leaves nothing
// latched, hence its zeros.
INSTANTIATE_TEST_SUITE_P(
    Dialog, EffectKey,
    ::testing::Values(
        EffectCase{"normal", DIP_NORMAL, 144, true, 0, 0, 0},
        EffectCase{"bw", DIP_BW, 80, true, 0, DIP_BW, 381},
        EffectCase{"negative", DIP_NEGATIVE, 32, false, 0, DIP_NEGATIVE, 380},
        EffectCase{"binarization", DIP_BINARIZE, 96, false, DIP_THRESHOLD_SLIDER, DIP_BINARIZE,
                   383},
        EffectCase{"edge", DIP_EDGE, 1, false, 0, DIP_EDGE, 386},
        EffectCase{"emboss", DIP_EMBOSS, 2, false, 0, DIP_EMBOSS, 391},
        EffectCase{"rotate", DIP_ROTATE, 3, false, DIP_ROTATION_SLIDER, DIP_ROTATE, 395},
        EffectCase{"sharpness", DIP_SHARPNESS, 4, false, DIP_SHARPNESS_SLIDER, DIP_SHARPNESS, 388}),
    CaseName());

// A slider moved after its effect key: the setting and the number follow.
struct ScrollCase {
    std::string name;
    int key;
    int slider;
    int position;
    int number_id;
    QString shown;
    // The expected values of all three settings after the move. The two that belong to other
    // sliders must still hold their defaults from 128, 180 and 8, which shows that a slider writes
    // to its own setting alone.
    int threshold, rotation, sharpness;
};

class SliderScroll : public ImageDialog, public ::testing::WithParamInterface<ScrollCase> {};

// setValue() signals only a real change, so each row uses a position different from the slider's
// default. The settings are read straight afterwards with no waiting, so the dialog must write
// them within that call.
TEST_P(SliderScroll, WritesTheSettingAndItsNumber) {
    const ScrollCase& c = GetParam();
    click(c.key);
    dialog_->slider(c.slider)->setValue(c.position);
    EXPECT_EQ(number(c.number_id), c.shown);
    EXPECT_EQ(effects_.threshold.load(), c.threshold);
    EXPECT_EQ(effects_.rotation.load(), c.rotation);
    EXPECT_EQ(effects_.sharpness.load(), c.sharpness);
}

// The rotation setting stores the raw slider position, while the label shows the angle: position
// 90 is stored as 90 and shown as 90 - 180 = -90, and the top position 360 is shown as 180.
INSTANTIATE_TEST_SUITE_P(
    Dialog, SliderScroll,
    ::testing::Values(ScrollCase{"threshold_200", DIP_BINARIZE, DIP_THRESHOLD_SLIDER, 200,
                                 DIP_THRESHOLD_NUMBER, "200", 200, 180, 8},
                      ScrollCase{"threshold_lowest", DIP_BINARIZE, DIP_THRESHOLD_SLIDER, 16,
                                 DIP_THRESHOLD_NUMBER, "16", 16, 180, 8},
                      ScrollCase{"rotation_90_is_minus_90", DIP_ROTATE, DIP_ROTATION_SLIDER, 90,
                                 DIP_ROTATION_NUMBER, "-90", 128, 90, 8},
                      ScrollCase{"rotation_360_is_180", DIP_ROTATE, DIP_ROTATION_SLIDER, 360,
                                 DIP_ROTATION_NUMBER, "180", 128, 360, 8},
                      ScrollCase{"sharpness_16", DIP_SHARPNESS, DIP_SHARPNESS_SLIDER, 16,
                                 DIP_SHARPNESS_NUMBER, "16", 128, 180, 16}),
    CaseName());

// Follows the value one stage further, into the pipeline's own conversion: position 90 means (90 -
// 180) * 100 = -9000 hundredths of a degree. The label and the conversion must agree on 180 as the
// zero point.
TEST_F(ImageDialog, RotationOf90TurnsThePictureByMinus90Degrees) {
    click(DIP_ROTATE);
    dialog_->slider(DIP_ROTATION_SLIDER)->setValue(90);
    EXPECT_EQ(pipeline::library_effect_for(static_cast<std::uint8_t>(mode())),
              pipeline::LIBRARY_EFFECT_ROTATE);
    EXPECT_EQ(pipeline::rotation_hundredths(effects_.rotation.load()), -9000);
}

// Clicking Rotate gives its slider the focus. Home then jumps to the minimum, position 0, shown as
// -180, and Right adds a single step of 1, giving position 1 and -179.
TEST_F(ImageDialog, KeysMoveTheFocusedSliderLikeTheMouse) {
    click(DIP_ROTATE);
    QSlider* rotation = dialog_->slider(DIP_ROTATION_SLIDER);
    ASSERT_EQ(dialog_->focusWidget(), rotation);
    QTest::keyClick(rotation, Qt::Key_Home);
    EXPECT_EQ(number(DIP_ROTATION_NUMBER), "-180");
    EXPECT_EQ(effects_.rotation.load(), 0);
    QTest::keyClick(rotation, Qt::Key_Right);
    EXPECT_EQ(number(DIP_ROTATION_NUMBER), "-179");
    EXPECT_EQ(effects_.rotation.load(), 1);
}

// Each setting is first moved off its default through its own effect key. The box needs a second
// click because Binarization cleared the first one; B/W makes it usable again. Reset must then
// restore the settings, the sliders and the labels together, since a slider left behind would show
// a value no longer in use.
TEST_F(ImageDialog, ResetRestoresEverySettingButLeavesTheBox) {
    click_histogram_box();
    click(DIP_BINARIZE);
    dialog_->slider(DIP_THRESHOLD_SLIDER)->setValue(40);
    click(DIP_ROTATE);
    dialog_->slider(DIP_ROTATION_SLIDER)->setValue(10);
    click(DIP_SHARPNESS);
    dialog_->slider(DIP_SHARPNESS_SLIDER)->setValue(2);
    click(DIP_BW);
    click_histogram_box();
    ASSERT_EQ(mode(), pipeline::EFFECT_BW_HISTOGRAM);

    click(DIP_RESET);
    EXPECT_EQ(mode(), pipeline::EFFECT_NORMAL);
    EXPECT_EQ(effects_.threshold.load(), 128);
    EXPECT_EQ(effects_.rotation.load(), 180);
    EXPECT_EQ(effects_.sharpness.load(), 8);
    EXPECT_EQ(dialog_->slider(DIP_THRESHOLD_SLIDER)->value(), 128);
    EXPECT_EQ(dialog_->slider(DIP_ROTATION_SLIDER)->value(), 180);
    EXPECT_EQ(dialog_->slider(DIP_SHARPNESS_SLIDER)->value(), 8);
    EXPECT_EQ(number(DIP_THRESHOLD_NUMBER), "128");
    EXPECT_EQ(number(DIP_ROTATION_NUMBER), "0");
    EXPECT_EQ(number(DIP_SHARPNESS_NUMBER), "8");
    EXPECT_TRUE(visible_sliders().empty());
    EXPECT_EQ(dialog_->latched_key(), 0);
    // The box was not touched: still checked, though the graph bit went.
    EXPECT_TRUE(dialog_->histogram_box()->isChecked());
}

// The box is enabled or disabled by the effect keys, not derived from the mode: Reset brings the
// mode back to normal yet leaves the box as Negative put it. Pressing B/W then frees it.
TEST_F(ImageDialog, ResetInNegativeKeepsTheBoxOffUntilNormalOrBw) {
    click(DIP_NEGATIVE);
    click(DIP_RESET);
    EXPECT_EQ(mode(), pipeline::EFFECT_NORMAL);
    EXPECT_FALSE(dialog_->histogram_box()->isEnabled());
    click_histogram_box();
    EXPECT_EQ(mode(), pipeline::EFFECT_NORMAL) << "a disabled box takes no click";
    click(DIP_BW);
    EXPECT_TRUE(dialog_->histogram_box()->isEnabled());
}

// Latching happens on the press, while the mode changes only on a completed click. The point (-30,
// -30) lies outside the key, so the release there produces no click, and the two states part: the
// key looks latched although the mode is still normal. The face goes from 377 while held down to
// 381 when latched.
TEST_F(ImageDialog, BwPressedAndReleasedOutsideStaysLatchedWithTheModeUnchanged) {
    LatchingKey* bw = dialog_->key(DIP_BW);
    QTest::mousePress(bw, Qt::LeftButton);
    EXPECT_EQ(bw->current_face(), 377);
    QTest::mouseMove(bw, QPoint(-30, -30));
    QTest::mouseRelease(bw, Qt::LeftButton, {}, QPoint(-30, -30));
    EXPECT_FALSE(bw->isDown());
    EXPECT_EQ(mode(), pipeline::EFFECT_NORMAL);
    EXPECT_EQ(dialog_->latched_key(), DIP_BW);
    EXPECT_EQ(bw->current_face(), 381);
}

// A key latched, then another key clicked.
struct LatchCase {
    std::string name;
    int then;
    int latched;
};

class Latch : public ImageDialog, public ::testing::WithParamInterface<LatchCase> {};

// Emboss is the key latched first, so its face tells the outcome: 391 while it holds the latch,
// 390 once it has lost it. Close hides the dialog but leaves the latch, and the widgets can still
// be queried while hidden.
TEST_P(Latch, FollowsTheLastPressedEffect) {
    click(DIP_EMBOSS);
    ASSERT_EQ(dialog_->latched_key(), DIP_EMBOSS);
    click(GetParam().then);
    EXPECT_EQ(dialog_->latched_key(), GetParam().latched);
    EXPECT_EQ(dialog_->key(DIP_EMBOSS)->current_face(),
              GetParam().latched == DIP_EMBOSS ? 391 : 390);
}

INSTANTIATE_TEST_SUITE_P(Dialog, Latch,
                         ::testing::Values(LatchCase{"normal_clears", DIP_NORMAL, 0},
                                           LatchCase{"reset_clears", DIP_RESET, 0},
                                           LatchCase{"close_leaves", DIP_CLOSE, DIP_EMBOSS},
                                           LatchCase{"rotate_takes_over", DIP_ROTATE, DIP_ROTATE}),
                         CaseName());

// Closing only hides the dialog, so the same object can be shown again with its callback still
// registered. The exact counts 1 and 2 show that the callback runs once per closing, by key or by
// Escape.
TEST_F(ImageDialog, CloseHidesAndTellsTheViewerAndEscapeDoesTheSame) {
    int closed = 0;
    dialog_->on_closed([&] { ++closed; });
    click(DIP_CLOSE);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(closed, 1);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(closed, 2);
}

// The list type is spelled out because the controls have different widget classes, from which no
// common type could be deduced. A palette colour alone paints nothing, so autoFillBackground is
// checked with it, and one number is also rendered to prove the colour reaches the pixels.
TEST_F(ImageDialog, StaticControlsStandOnTheLightBrush) {
    const QColor light(238, 238, 238);
    for (QWidget* control : std::initializer_list<QWidget*>{
             dialog_->number(DIP_THRESHOLD_NUMBER), dialog_->number(DIP_ROTATION_NUMBER),
             dialog_->number(DIP_SHARPNESS_NUMBER), dialog_->histogram_box(),
             dialog_->slider(DIP_ROTATION_SLIDER)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->autoFillBackground());
        EXPECT_EQ(control->palette().color(QPalette::Window), light);
    }
    // The number's own pixels, away from its digits.
    const QImage number = dialog_->number(DIP_THRESHOLD_NUMBER)->grab().toImage();
    EXPECT_EQ(QColor(number.pixel(1, 1)), light);
}

// A left press at height `y` of the background, then the pointer moved by (30, 20).
struct DragCase {
    std::string name;
    // Measured from the top of the dialog. Rows 0 to 17 form the strip that drags, so 17 and 18
    // test both sides of its edge.
    int y;
    bool moves;
};

class Drag : public ImageDialog, public ::testing::WithParamInterface<DragCase> {};

// The x of 200 matters for the top row: QTest takes the point (0, 0) as "no position" and would
// press the centre instead. Positions are relative to the dialog, so after a drag the release
// point lies further along on the screen; the dialog must still end up exactly (30, 20) from its
// start.
TEST_P(Drag, OnlyTheTopStripMovesTheDialog) {
    const QPoint start = dialog_->pos();
    const QPoint press(200, GetParam().y);
    QTest::mousePress(dialog_.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(dialog_.get(), press + QPoint(30, 20));
    QTest::mouseRelease(dialog_.get(), Qt::LeftButton, {}, press + QPoint(30, 20));
    EXPECT_EQ(dialog_->pos(), GetParam().moves ? start + QPoint(30, 20) : start);
}

INSTANTIATE_TEST_SUITE_P(Dialog, Drag,
                         ::testing::Values(DragCase{"top_row", 0, true},
                                           DragCase{"row_17", 17, true},
                                           DragCase{"row_18", 18, false},
                                           DragCase{"body", 60, false}),
                         CaseName());

// --- The dialog in the viewer, on the simulated camera
// --------------------------------------------

class DialogInViewer : public ::testing::Test {
  protected:
    // Waits for the first picture and then for the live flag before handing over, so that a test
    // does not act on a viewer that is still starting. Empty options give the camera its default
    // high-speed link.
    void start(const std::string& sim_options = "") {
        run_ = std::make_unique<ViewerRun>(
            ViewerRun::Setup{.sim_options = sim_options, .screen = SCREEN});
        ASSERT_TRUE(run_->start_and_wait_for_picture());
        ASSERT_TRUE(wait_for([&] { return v().context().live.load(); }));
        dialog_ = v().main_window()->findChild<ImageProcessingDialog*>();
        ASSERT_NE(dialog_, nullptr);
    }
    viewer::Viewer& v() { return run_->viewer(); }
    // Checks as well as reads: a mismatch between the control panel's key and the mini bar's is
    // reported here, and the panel's state is returned for the caller to judge.
    bool dip_keys_enabled() {
        const bool panel = v().control_panel()->key(PANEL_DIP)->isEnabled();
        EXPECT_EQ(v().mini_bar()->key(MINI_DIP)->isEnabled(), panel) << "both DIP keys go together";
        return panel;
    }
    std::unique_ptr<ViewerRun> run_;
    // Found as a child of the main window and owned there, so it is valid only while run_ is
    // alive.
    ImageProcessingDialog* dialog_ = nullptr;
};

// Whether the graph's dashed red threshold line stands at `threshold` in the picture on screen.
bool threshold_line_at(MainView* view, int threshold) {
    const QRect place = view->picture_place();
    // No picture is laid out yet. Returning false lets a surrounding wait_for() try again.
    if (place.isEmpty()) return false;
    const QImage shown = view->grab().toImage();
    // A few pixels above the base line, within the first dash; the 2-px pen covers x - 1 and x.
    const int x = place.left() + pipeline::GRAPH_OFFSET_X + threshold - pipeline::GRAPH_BAR_SHIFT;
    const int y = place.top() + pipeline::GRAPH_OFFSET_Y - 5;
    // Both columns of the pen have to be nearly pure red, with some tolerance in each channel, so
    // that a single reddish picture pixel is not taken for the line.
    for (int column : {x - 1, x}) {
        const QColor c = shown.pixelColor(column, y);
        if (c.red() < 240 || c.green() > 20 || c.blue() > 20) return false;
    }
    return true;
}

// The wait for the line at 128 proves that the graph is being drawn before the slider moves. The
// label changes at once, but the line moves only with a newly processed frame, hence the second
// wait. It also requires the old line to be gone, so a picture with both lines does not pass.
TEST_F(DialogInViewer, ThresholdSliderMovesTheGraphsLineOnTheNextFrames) {
    start();
    v().show_image_processing();
    QTest::mouseClick(dialog_->key(DIP_BINARIZE), Qt::LeftButton);
    MainView* view = v().main_window()->view();
    ASSERT_TRUE(wait_for([&] { return threshold_line_at(view, 128); }));
    dialog_->slider(DIP_THRESHOLD_SLIDER)->setValue(200);
    EXPECT_EQ(dialog_->number(DIP_THRESHOLD_NUMBER)->text(), "200");
    EXPECT_TRUE(
        wait_for([&] { return threshold_line_at(view, 200) && !threshold_line_at(view, 128); }));
}

// X with the dialog up: the DIP keys come back only at high speed and only while live.
struct CloseCase {
    std::string name;
    std::string sim_options;
    bool frozen;
    bool dip_enabled;
};

class CloseInViewer : public DialogInViewer, public ::testing::WithParamInterface<CloseCase> {};

// The dialog is opened by a direct call and not through a DIP key, so the full-speed case can open
// it too. While it is up the keys must be disabled in every case; what differs is whether closing
// gives them back.
TEST_P(CloseInViewer, GivesTheDipKeysBackByTheLinkAndTheFreeze) {
    const CloseCase& c = GetParam();
    start(c.sim_options);
    v().show_image_processing();
    ASSERT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(dip_keys_enabled());
    // The freeze is followed through two flags, and the dialog is closed only once both are set.
    // Closing it earlier could judge the keys while the viewer was still passing from live to
    // frozen.
    if (c.frozen) {
        v().toggle_live();
        ASSERT_TRUE(wait_for([&] {
            return v().context().frozen.load() && v().context().freeze_view_started.load();
        }));
    }
    QTest::mouseClick(dialog_->key(DIP_CLOSE), Qt::LeftButton);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dip_keys_enabled(), c.dip_enabled);
}

// The first row is the only one that meets both conditions. Each of the others breaks just one, so
// a failure points to either the freeze or the link speed.
INSTANTIATE_TEST_SUITE_P(Viewer, CloseInViewer,
                         ::testing::Values(CloseCase{"high_speed_live", "", false, true},
                                           CloseCase{"high_speed_frozen", "", true, false},
                                           CloseCase{"full_speed", "speed=full", false, false}),
                         CaseName());

}  // namespace
}  // namespace qvx::test
