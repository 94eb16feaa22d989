// The keyboard hook under a real X server (and again on the offscreen platform): its rules hold
// in the viewer's own windows, while the dialogs and message boxes keep their standard keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "desktop/message_presenter.h"
#include "link/messages.h"
#include "support/case_name.h"
#include "support/key_presser.h"
#include "support/window_steps.h"
#include "viewer/main_window.h"
#include "viewer/options_dialog.h"
#include "viewer/settings_store.h"
#include "viewer/still_output_actions.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

// Presses single keys in the viewer's dialogs and in its own windows and checks what each press
// did. Each test gets a viewer on the simulated camera, already showing a picture, from one
// fixture. The parameterized test arranges a press for when a window is up, lets that window run,
// then reads a flag set by the press, which tells a window the key closed from one that had to be
// hidden. GoogleTest owns the environment registered here and runs its SetUp, which creates the
// QApplication, before any fixture is built.
const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class ViewerKeyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here leaves run_ null; GoogleTest then passes over the test body, so v() is not
        // reached without a viewer.
        if (!keys_.ready()) GTEST_SKIP() << keys_.why();
        run_ = std::make_unique<ViewerRun>(ViewerRun::Setup{});
        ASSERT_TRUE(run_->start_and_wait_for_picture());
        ASSERT_TRUE(wait_for([&] { return v().context().live.load(); }));
    }
    viewer::Viewer& v() { return run_->viewer(); }

    // Declared before run_, so it is destroyed after the viewer and its windows.
    KeyPresser keys_;
    std::unique_ptr<ViewerRun> run_;
};

enum class Opened { SAVE_AS, OPTIONS, ERROR_BOX };

struct DialogKeyCase {
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in failures
    // instead of its raw bytes.
    friend void PrintTo(const DialogKeyCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    Opened window;
    Qt::Key key;
    bool accepted;  // the key answered as OK (Save, OK); else as Cancel
};

class DialogKeys : public ViewerKeyboard, public ::testing::WithParamInterface<DialogKeyCase> {
  protected:
    // The key on the window; false when the window was still open afterwards (it is then
    // closed, so that the test ends).
    template <class W>
    void press_when_up(bool* closed_by_key, std::function<void(W*)> prepare = nullptr) {
        // The callback can run after this function has returned, so it holds its own copy of
        // `prepare`; `closed_by_key` must point to a variable that outlives the window. An ASSERT
        // in here leaves only the callback, which is why the callers check the flag themselves.
        when_up<W>([this, closed_by_key, prepare](W* window) {
            if (prepare) prepare(window);
            ASSERT_TRUE(activate(window)) << "the window never got the keyboard focus";
            keys_.click(window, GetParam().key);
            *closed_by_key = QTest::qWaitFor([&] { return !window->isVisible(); }, 10'000);
            // Hiding a dialog also ends its modal loop, so the test's blocking call returns and
            // the failure is reported rather than hanging.
            if (!*closed_by_key) window->hide();
        });
    }
};

TEST_P(DialogKeys, KeepTheirStandardMeaning) {
    const DialogKeyCase& row = GetParam();
    bool closed_by_key = false;
    switch (row.window) {
        case Opened::SAVE_AS: {
            const std::filesystem::path folder = QtEnvironment::config_dir();
            // Arranged before the dialog opens, because the call below returns only once the
            // dialog is answered. The preselected name gives Return something to accept.
            press_when_up<QFileDialog>(&closed_by_key, [&](QFileDialog* dialog) {
                dialog->setDirectory(QString::fromStdString(folder.string()));
                dialog->selectFile(QStringLiteral("keys.jpg"));
            });
            const std::optional<output::SaveAsChoice> choice =
                viewer::choose_with_save_as_dialog(v().main_window());
            // Checked before the choice: a dialog hidden by the helper also yields no choice,
            // which would look like a working Escape.
            ASSERT_TRUE(closed_by_key) << "the key was swallowed: the dialog stayed open";
            EXPECT_EQ(choice.has_value(), row.accepted);
            if (choice) {
                EXPECT_EQ(choice->path.filename().string(), "keys.jpg");
            }
            break;
        }
        case Opened::OPTIONS: {
            auto* options = v().main_window()->findChild<viewer::OptionsDialog*>();
            ASSERT_NE(options, nullptr);
            const std::uint32_t before = viewer::load_viewer_settings().delay_time_ms;
            v().show_options();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(options));
            // The slider counts seconds and the store milliseconds: 12 here is expected as 12'000
            // after Return, while Escape must leave the stored value as it was.
            qobject_cast<QSlider*>(options->control(viewer::OPTIONS_DELAY_SLIDER))->setValue(12);
            press_when_up<viewer::OptionsDialog>(&closed_by_key);
            // show_options() has already returned, so this wait is what keeps events running while
            // the key is pressed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !options->isVisible(); }, 10'000));
            ASSERT_TRUE(closed_by_key) << "the key was swallowed: the dialog stayed open";
            EXPECT_EQ(viewer::load_viewer_settings().delay_time_ms,
                      row.accepted ? 12'000u : before);
            break;
        }
        case Opened::ERROR_BOX: {
            // Only the closing is checked for the box; `accepted` is not read for these rows.
            press_when_up<QMessageBox>(&closed_by_key);
            desktop::BoxPresenter boxes(std::nullopt);
            boxes.present({std::string(link::CAPTION_AHL00004), std::string(link::LINK_LOST_TEXT),
                           link::MessageIcon::WARNING, true},
                          v().main_window());
            EXPECT_TRUE(closed_by_key) << "the key was swallowed: the box stayed open";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, DialogKeys,
    ::testing::Values(
        DialogKeyCase{"save_as_return_saves", Opened::SAVE_AS, Qt::Key_Return, true},
        DialogKeyCase{"save_as_escape_cancels", Opened::SAVE_AS, Qt::Key_Escape, false},
        DialogKeyCase{"options_return_is_ok", Opened::OPTIONS, Qt::Key_Return, true},
        DialogKeyCase{"options_escape_is_cancel", Opened::OPTIONS, Qt::Key_Escape, false},
        DialogKeyCase{"error_box_return", Opened::ERROR_BOX, Qt::Key_Return, true},
        DialogKeyCase{"error_box_space", Opened::ERROR_BOX, Qt::Key_Space, true},
        DialogKeyCase{"error_box_escape", Opened::ERROR_BOX, Qt::Key_Escape, true}),
    CaseName());

TEST_F(ViewerKeyboard, TheViewersOwnWindowsKeepTheHooksRules) {
    viewer::MainWindow* main = v().main_window();
    ASSERT_TRUE(activate(main));
    // Enter alone is taken and does nothing; Alt+Enter is the screen view, Esc the half view.
    keys_.click(main, Qt::Key_Return);
    EXPECT_EQ(v().context().view_mode.load(), viewer::VIEW_HALF);
    keys_.click(main, Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(wait_for([&] { return v().context().view_mode.load() == viewer::VIEW_SCREEN; }));
    // The view change has to settle first: Escape needs a visible main window that can take the
    // focus again.
    ASSERT_TRUE(wait_for([&] { return v().context().live.load() && main->isVisible(); }));
    ASSERT_TRUE(activate(main));
    keys_.click(main, Qt::Key_Escape);
    EXPECT_TRUE(wait_for([&] { return v().context().view_mode.load() == viewer::VIEW_HALF; }));
}

}  // namespace
}  // namespace qvx::test
