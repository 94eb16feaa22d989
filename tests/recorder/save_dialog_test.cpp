// The save dialog of a recording in the running recorder, with keys pressed through a real X
// server under Xvfb (and through Qt's window-system interface on the offscreen platform): it
// takes only a file in a folder that exists, and each recording's dialog opens where the last
// one went, with the name "sample".

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "recorder/main_dialog.h"
#include "recorder/recorder_app.h"
#include "recorder_test_support.h"
#include "sim/sim_options.h"
#include "support/key_presser.h"
#include "support/window_steps.h"

namespace qvx::test::recorder {
namespace {

using namespace qvx::recorder;

// Runs Qt's event loop while it waits, so timers and window events are still handled; a plain
// sleep would stall the very work the condition waits for. It returns false when the time runs
// out, so callers assert on the result.
bool pump_until(const std::function<bool()>& condition, int timeout_ms) {
    return QTest::qWaitFor(condition, timeout_ms);
}

// Finds the edit by the object name Qt gives it in its own file dialog. If there is no such child,
// the placeholder makes the name comparison fail readably instead of dereferencing null.
QString name_field(QFileDialog* dialog) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return field ? field->text() : QStringLiteral("(no name field)");
}

class SaveDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_qt_application();
        // gtest still calls TearDown after a skip here, with nothing built yet, which is why
        // TearDown tests dialog for null.
        if (!keys.ready()) GTEST_SKIP() << keys.why();
        warm_up_camera();
        platform::set_time_divisor(5);
        std::string why;
        auto options = sim::SimOptions::parse("", &why);
        ASSERT_TRUE(options) << why;
        // The link wants its host at construction, but the host belongs to the dialog, which
        // itself takes the link. The relay breaks that circle: it goes in now and is given the
        // real host once the dialog exists.
        link = std::make_unique<link::CameraLink>(sim::make_sim_kit(*options), relay);
        link->open_device();
        DialogServices services;
        services.presenter = &presenter;
        // Process id plus counter gives each test its own lock name, so parallel runs do not
        // collide.
        services.instance_lock_name =
            "qvx-save-dialog-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        services.engine.make_sound_input = FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED);
        // No choose_file: the recording's own save dialog.
        dialog = std::make_unique<CZozIRUDlg>(state, *link, std::move(services));
        relay.attach(&dialog->host());
        dialog->init_dialog();
        dialog->show();
        ASSERT_TRUE(pump_until([&] { return dialog->engine().frames_read() > 2; }, 30'000));
    }
    void TearDown() override {
        if (dialog) {
            // Takes things down against the order of construction: the relay lets go of the host
            // before the dialog that owns it is freed, and the link goes last because the dialog
            // was built on a reference to it.
            dialog->destroy();
            relay.attach(nullptr);
            dialog.reset();
        }
        link.reset();
        platform::set_time_divisor(1);
    }
    // The id must belong to a button, since the cast result is used unchecked. For ID_CAPTURE the
    // call returns only after the save dialog has closed, so the tests check results right after
    // it.
    void click(int id) { qobject_cast<QAbstractButton*>(dialog->control(id))->click(); }
    QString folder() const { return QString::fromStdString(dir.path()); }

    static inline int made = 0;
    KeyPresser keys;
    RecordingPresenter presenter;
    HostRelay relay;
    RecorderState state;
    std::unique_ptr<link::CameraLink> link;
    std::unique_ptr<CZozIRUDlg> dialog;
    TempDir dir;
};

TEST_F(SaveDialogTest, TakesOnlyAFileInAFolderThatExists) {
    bool noticed = false;
    bool stayed_open = false;
    // Registered before the capture click, because that click does not return while the dialog is
    // up. The message box handler inside is set up before Return for the same reason.
    when_up<QFileDialog>([&](QFileDialog* file) {
        file->setDirectory(folder());
        file->selectFile(QStringLiteral("missing/lesson.avi"));
        ASSERT_TRUE(activate(file));
        when_up<QMessageBox>([&](QMessageBox* notice) {
            noticed = notice->text().contains(QStringLiteral("missing"));
            ASSERT_TRUE(activate(notice));
            keys.click(notice, Qt::Key_Return);
        });
        keys.click(file, Qt::Key_Return);
        ASSERT_TRUE(pump_until([&] { return noticed; }, 10'000));
        // Read now, because the Escape below closes the dialog and the answer would be lost by the
        // time the click returns.
        stayed_open = file->isVisible();
        // The person gives up on this recording: back to the preview.
        ASSERT_TRUE(activate(file));
        keys.click(file, Qt::Key_Escape);
    });
    // Taken before the click so that the check can demand exactly one further start: the preview
    // coming back, with no extra start for a recording.
    const auto starts = dialog->engine().stream_starts();
    click(ID_CAPTURE);
    EXPECT_TRUE(noticed) << "the missing folder was not refused";
    EXPECT_TRUE(stayed_open);
    EXPECT_TRUE(presenter.captions().empty()) << presenter.captions().front();
    EXPECT_FALSE(dialog->ended());
    EXPECT_EQ(state.recording.load(), 0u);
    EXPECT_EQ(dialog->engine().stream_starts(), starts + 1) << "the preview runs again";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SaveDialogTest, EachRecordingsDialogOpensWhereTheLastOneWentWithTheNameSample) {
    QString first_folder;
    QString first_name;
    when_up<QFileDialog>([&](QFileDialog* file) {
        first_folder = file->directory().absolutePath();
        first_name = name_field(file);
        // Typed whole into the name field, as a person may: the dialog itself never went there.
        file->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QString::fromStdString(dir.file("one.avi")));
        ASSERT_TRUE(activate(file));
        keys.click(file, Qt::Key_Return);
    });
    click(ID_CAPTURE);
    ASSERT_EQ(state.recording.load(), 1u);
    // Waits for delivered frames so that the stop ends a recording that is really under way.
    ASSERT_TRUE(pump_until([&] { return dialog->engine().frames_delivered() >= 2; }, 20'000));
    click(ID_STOP);

    QString second_folder;
    QString second_name;
    when_up<QFileDialog>([&](QFileDialog* file) {
        second_folder = file->directory().absolutePath();
        second_name = name_field(file);
        ASSERT_TRUE(activate(file));
        keys.click(file, Qt::Key_Escape);
    });
    click(ID_CAPTURE);

    EXPECT_EQ(first_folder, QDir::currentPath()) << "the first opens in the start folder";
    EXPECT_EQ(first_name, QStringLiteral("sample"));
    // The folder must come from the path that was accepted, not from the folder the first dialog
    // was showing.
    EXPECT_EQ(second_folder, QDir(folder()).absolutePath());
    EXPECT_EQ(second_name, QStringLiteral("sample"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("one.avi")));
    // Exactly one caption over both rounds: the finished recording gives it, and the cancelled
    // dialog adds none.
    EXPECT_EQ(presenter.captions(), std::vector<std::string>{"Capture Process"});
}

}  // namespace
}  // namespace qvx::test::recorder
