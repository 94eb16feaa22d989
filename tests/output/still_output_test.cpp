/*
 * Checks how a still picture is saved and printed: first the Save As dialog alone, then the output
 * object called from a second thread, then the whole viewer on a simulated camera. The second
 * thread asks for a file or a page setup, the window thread puts the question, and the answer goes
 * back to the waiting caller, so the window thread has to handle events meanwhile. Dialogs are
 * answered by functions registered before they open. The cancel tests cover the window thread
 * waiting for the other one from inside an open dialog. A private home and then the application
 * are set up before the tests, in that order.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <thread>

#include "output/page_setup_dialog.h"
#include "output/print_files.h"
#include "output/print_layout.h"
#include "output/print_messages.h"
#include "output/still_files.h"
#include "pipeline/bitmap.h"
#include "pipeline/effect_settings.h"
#include "sim/picture.h"
#include "sim/scene.h"
#include "viewer/control_ids.h"
#include "viewer/control_panel.h"
#include "viewer/main_window.h"
#include "viewer/still_output_actions.h"
#include "viewer_harness.h"

namespace qvx {
namespace {

using test::decode_file;
using test::ScratchFolder;
using test::wait_for;
using test::when_shown;

// Every file and setting of these tests stays under one private home: HOME, the XDG folders
// and QSettings' user scope. Set up before the application object exists.
class PrivateHome : public ::testing::Environment {
  public:
    // The folders are made before the variables point to them, so that code which looks a path up
    // finds it there.
    void SetUp() override {
        home_ = std::make_unique<ScratchFolder>();
        const auto home = home_->path();
        std::filesystem::create_directories(home / "config");
        std::filesystem::create_directories(home / "Pictures");
        // On Linux, QStandardPaths takes the pictures folder from this file under XDG_CONFIG_HOME.
        // The variable of the same name set further down serves code that reads the environment
        // instead.
        test::write_bytes(home / "config" / "user-dirs.dirs",
                          "XDG_PICTURES_DIR=\"" + (home / "Pictures").string() + "\"\n");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::setenv("XDG_PICTURES_DIR", (home / "Pictures").c_str(), 1);
        // No print server answers here: no printer of the machine shows up, the printer dialog
        // offers the PDF file only.
        ::setenv("CUPS_SERVER", (home / "no-print-server.sock").c_str(), 1);
        // The path is given to QSettings directly, so it does not depend on when Qt reads the
        // environment. It must be set before a QSettings object is created, since existing objects
        // keep their path.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString((home / "config").string()));
    }
    // Destroying the ScratchFolder removes the home with what the tests left in it. GoogleTest
    // tears environments down in reverse order, so this comes after the Qt environment's turn.
    void TearDown() override { home_.reset(); }

  private:
    // A pointer, because ScratchFolder makes its folder on construction, which is to happen in
    // SetUp and not while static objects are initialised.
    std::unique_ptr<ScratchFolder> home_;
};

// SetUp runs in the order of registration, and the static objects of one file are initialised from
// top to bottom. Swapping these two definitions would set Qt up before the home is private.
const ::testing::Environment* const private_home =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);
const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment);

// Writes the setting through a QSettings object of its own, as if an earlier run had left it.
// Without an application name the INI file is named after the organisation alone, and sync writes
// it out at once for a reader with another object.
void store_quick_save_folder(const std::filesystem::path& folder) {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, "ORV_KM20");
    store.setValue("QuickCap", QString::fromStdString(folder.string()));
    store.sync();
}

// At 24 bits a pixel takes three bytes, so 256 pixels fill 768 bytes of a row. The rows are filled
// one by one through row(), so nothing is assumed about how they lie in memory. Three equal bytes
// are grey in either channel order.
pipeline::Bitmap grey_bitmap(int width, int height) {
    pipeline::Bitmap bitmap;
    EXPECT_EQ(bitmap.create(width, height, 24), pipeline::BITMAP_SUCCESS);
    for (int y = 0; y < height; ++y) std::memset(bitmap.row(y), 128, std::size_t(width) * 3);
    return bitmap;
}

// --- The Save As dialog ------------------------------------------------------------------------

TEST(SaveAsDialog, IsQtsOwnOwnedByTheMainWindowWithJpegChosenAndTheBitmapSuffix) {
    QWidget owner;
    // Set inside the answer, so the test fails when no dialog came up and the checks in there did
    // not run.
    bool inspected = false;
    when_shown<QFileDialog>(&owner, [&](QFileDialog* dialog) {
        inspected = true;
        EXPECT_EQ(dialog->parentWidget(), &owner);
        EXPECT_TRUE(dialog->isModal());
        // A native dialog is drawn by the platform and could not be driven through Qt widgets, as
        // the cases below do.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        // The option is a negative: false means that replacing a file is asked about.
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"JPEG File(*.jpg)", "BITMAP File(*.bmp)"}));
        EXPECT_EQ(dialog->selectedNameFilter(), "JPEG File(*.jpg)");
        // The suffix is added to a name typed without one, whatever filter is selected, so a bare
        // name becomes a bitmap although JPEG is shown.
        EXPECT_EQ(dialog->defaultSuffix(), "bmp");
        // Ends the dialog's modal loop; without it the call below would not return.
        dialog->reject();
    });
    EXPECT_FALSE(viewer::choose_with_save_as_dialog(&owner).has_value());
    EXPECT_TRUE(inspected);
}

// One row for each way of answering. chosen is expected back both as the file name and as the
// title; it is empty in the cancelled row, where nothing reads it.
struct TypedNameCase {
    const char* label;
    const char* typed;      // nullptr: the dialog is cancelled
    const char* chosen;     // the file name answered
    bool existing = false;  // a file of the chosen name is there already
};
void PrintTo(const TypedNameCase& row, std::ostream* out) {
    *out << row.label;
}

class SaveAsDialogAnswer : public ::testing::TestWithParam<TypedNameCase> {};

TEST_P(SaveAsDialogAnswer, IsThePathAndTitleOfTheNameTyped) {
    const TypedNameCase& row = GetParam();
    ScratchFolder folder;
    // The file has to be there before its name is accepted, or the dialog would have nothing to
    // ask about.
    if (row.existing) test::write_bytes(folder.path() / row.chosen, "old");
    QWidget owner;
    bool asked_to_replace = false;
    when_shown<QFileDialog>(&owner, [&](QFileDialog* dialog) {
        if (row.typed == nullptr) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(QString::fromStdString(folder.path().string()));
        dialog->selectFile(row.typed);
        if (row.existing) {
            // Registered before accept, because accept itself opens the question and stays in it
            // until Yes is clicked.
            when_shown<QMessageBox>(dialog, [&](QMessageBox* box) {
                asked_to_replace = true;
                box->button(QMessageBox::Yes)->click();
            });
        }
        // QFileDialog::accept is protected but QDialog::accept is public. The virtual call through
        // the base still reaches the file dialog's version, which adds the suffix and asks about
        // replacing.
        static_cast<QDialog*>(dialog)->accept();  // as the Save key of the dialog does
    });

    const auto choice = viewer::choose_with_save_as_dialog(&owner);

    if (row.typed == nullptr) {
        EXPECT_FALSE(choice.has_value());
        return;
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->path, folder.path() / row.chosen);
    EXPECT_EQ(choice->title, row.chosen);
    // The question has to come in the row with a file in place and stay away in the others.
    EXPECT_EQ(asked_to_replace, row.existing);
}

INSTANTIATE_TEST_SUITE_P(StillOutput, SaveAsDialogAnswer,
                         ::testing::Values(
                             // The JPEG filter is chosen, yet a bare name becomes a bitmap.
                             TypedNameCase{"bare_name_gets_bmp", "scan", "scan.bmp"},
                             TypedNameCase{"upper_case_jpg_kept", "photo.JPG", "photo.JPG"},
                             TypedNameCase{"existing_file_asks_first", "old.bmp", "old.bmp", true},
                             TypedNameCase{"cancelled", nullptr, ""}),
                         [](const auto& case_info) { return std::string(case_info.param.label); });

// --- The still output off the window thread ------------------------------------------------------

struct Outputs {
    // Held both here and by the presenter, which messages owns, so the recorded boxes can be read
    // from the test. It is declared before messages because members are initialised in that order
    // and messages needs it.
    std::shared_ptr<test::RecordingPresenter::Shared> shown =
        std::make_shared<test::RecordingPresenter::Shared>();
    desktop::MessageCenter messages{std::make_unique<test::RecordingPresenter>(shown)};
    QWidget owner;
    // Atomic, because the chooser would write these from the other thread if the question were put
    // on the wrong one.
    std::atomic<int> questions{0};
    // Starts true and is cleared by a question on the wrong thread or with the wrong owner.
    // Nothing sets it back, so a later correct question cannot hide the fault.
    std::atomic<bool> asked_on_window_thread{true};

    // Wraps the given chooser so that its calls are counted and checked. The functions inside keep
    // a pointer to this object, so it must outlive the still output; the tests declare it first
    // for that reason.
    std::unique_ptr<render::StillOutput> make(viewer::SaveAsChooser answer) {
        // The three empty braces are entries that these tests leave unset. The printing tests
        // below still get the real page setup and printer dialogs this way.
        return viewer::make_still_output({messages,
                                          [this] { return &owner; },
                                          [this, answer](QWidget* given) {
                                              ++questions;
                                              if (QThread::currentThread() != qApp->thread() ||
                                                  given != &owner) {
                                                  asked_on_window_thread = false;
                                              }
                                              return answer(given);
                                          },
                                          {},
                                          {},
                                          {}});
    }
    // Returns a copy made under the lock, since messages can arrive from another thread while the
    // test reads them.
    std::vector<desktop::Message> boxes() {
        std::lock_guard lock(shown->mutex);
        return shown->messages;
    }
};

// Runs `call` on a thread of its own, as a frozen-picture thread would, while the window thread
// handles events; returns its result.
int run_on_frozen_thread(const std::function<int()>& call) {
    // done is atomic because both threads use it at the same time. result can be a plain int: it
    // is written before the thread ends and read after the join.
    std::atomic<bool> done{false};
    int result = -1;
    std::thread frozen([&] {
        result = call();
        done.store(true);
    });
    // The call may be waiting for an answer from the window thread. A bare join here would leave
    // the two threads waiting for each other.
    const bool ended = wait_for([&] { return done.load(); }, 60000);
    // Joined even after a time-out, because destroying a std::thread that was not joined ends the
    // program. The time-out is reported after that.
    frozen.join();
    EXPECT_TRUE(ended);
    // Boxes posted from that thread are shown now.
    QCoreApplication::processEvents();
    // A second round picks up events posted while the first one was running.
    QCoreApplication::processEvents();
    return result;
}

// result alone does not tell the cases apart: a refused file and a cancelled dialog both give 0,
// but the refusal also has a message.
struct AnswerCase {
    const char* label;
    const char* answered;  // file name and title; nullptr: cancelled
    bool picture;          // save_picture instead of save_bitmap
    int result;
    const char* format;  // decoded from the file; nullptr: no file
    std::optional<output::StillMessage> message;
};
void PrintTo(const AnswerCase& row, std::ostream* out) {
    *out << row.label;
}

class StillOutputAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(StillOutputAnswer, IsAskedOnTheWindowThreadAndServedOnTheCaller) {
    const AnswerCase& row = GetParam();
    ScratchFolder folder;
    Outputs outputs;
    // Answers at once, without a real dialog: nothing stands for a cancel, otherwise a path in the
    // scratch folder with the file name as its title.
    auto still = outputs.make([&](QWidget*) -> std::optional<output::SaveAsChoice> {
        if (row.answered == nullptr) return std::nullopt;
        return output::SaveAsChoice{folder.path() / row.answered, row.answered};
    });
    // 256 by 192 is the size used with VIEW_QUARTER in these tests, as 512 by 384 is with
    // VIEW_HALF. Bitmap and picture show the same grey, so the rows differ in the call and not in
    // the content.
    const pipeline::Bitmap bitmap = grey_bitmap(256, 192);
    QImage picture(256, 192, QImage::Format_BGR888);
    picture.fill(QColor(128, 128, 128));

    const int result = run_on_frozen_thread([&] {
        // The false after the view asks for a file name; the quick save test passes true there and
        // is not asked.
        return row.picture ? still->save_picture(picture, link::VIEW_QUARTER, false)
                           : still->save_bitmap(bitmap, link::VIEW_QUARTER, false, nullptr);
    });

    EXPECT_EQ(result, row.result);
    // One question in the refused row too: after a refusal the name is not asked for again.
    EXPECT_EQ(outputs.questions.load(), 1);
    EXPECT_TRUE(outputs.asked_on_window_thread.load());
    if (row.format) {
        EXPECT_EQ(folder.names(), std::vector<std::string>{row.answered});
        // The format is taken from the content, so bitmap data under a .jpg name would fail.
        EXPECT_EQ(decode_file(folder.path() / row.answered).format, row.format);
    } else {
        EXPECT_TRUE(folder.names().empty());
    }
    const auto boxes = outputs.boxes();
    if (!row.message) {
        EXPECT_TRUE(boxes.empty());
        return;
    }
    // boxes[0] is read next, so an empty list has to end the test here.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, row.message->caption);
    EXPECT_EQ(boxes[0].text, row.message->text);
    EXPECT_EQ(boxes[0].icon, link::MessageIcon::ERROR);
    EXPECT_FALSE(boxes[0].owned);
}

// Both calls are tried with a file written and with a cancel; the refusal is tried with the
// bitmap.
INSTANTIATE_TEST_SUITE_P(
    StillOutput, StillOutputAnswer,
    ::testing::Values(AnswerCase{"bitmap_as_jpeg", "a.jpg", false, 1, "jpeg", std::nullopt},
                      AnswerCase{"picture_as_bmp", "a.bmp", true, 1, "bmp", std::nullopt},
                      AnswerCase{"png_refused", "a.png", false, 0, nullptr, output::AIG00003},
                      AnswerCase{"cancel_shows_and_writes_nothing", nullptr, false, 0, nullptr,
                                 std::nullopt},
                      AnswerCase{"picture_cancelled", nullptr, true, 0, nullptr, std::nullopt}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

TEST(StillOutputCancel, ReleasesAThreadWaitingForAnOpenDialogAndTheSavesAfterIt) {
    ScratchFolder folder;
    Outputs outputs;
    // The real dialog is used here, since the cancel has to close one that is open in its own
    // modal loop.
    auto still = outputs.make(viewer::choose_with_save_as_dialog);
    const pipeline::Bitmap bitmap = grey_bitmap(256, 192);
    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
    // Started by hand and not through run_on_frozen_thread, because the answer below has to see
    // done while the dialog is still open.
    std::thread frozen([&] {
        result.store(still->save_bitmap(bitmap, link::VIEW_QUARTER, false, nullptr));
        done.store(true);
    });
    // As the program's end does it: on the window thread, with the dialog's modal loop running
    // underneath, cancel and then wait for the frozen thread without handling events.
    bool released = false;
    when_shown<QFileDialog>(&outputs.owner, [&](QFileDialog*) {
        still->cancel_dialogs();
        // The limit turns a thread that is not released into a failed check instead of a test that
        // hangs. steady_clock does not jump when the system time is changed.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The loop handles no events on purpose. A release that needed the window thread's event
        // loop would not get through, and released would stay false.
        while (!done.load() && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        released = done.load();
    });
    // This wait runs the events in which the dialog opens, so the function registered above is
    // called from within it.
    ASSERT_TRUE(wait_for([&] { return done.load(); }, 60000));
    frozen.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(result.load(), 0);
    // A dialog that was closed may be deleted a little later, so one that is hidden counts the
    // same as one that is gone.
    EXPECT_TRUE(wait_for([&] {
        return outputs.owner.findChildren<QFileDialog*>().isEmpty() ||
               !outputs.owner.findChild<QFileDialog*>()->isVisible();
    }));

    // Later saves are answered "cancelled" without asking; a dialog that showed up anyway is
    // closed so that the test ends.
    bool shown_again = false;
    when_shown<QFileDialog>(&outputs.owner, [&](QFileDialog* dialog) {
        shown_again = true;
        dialog->reject();
    });
    EXPECT_EQ(run_on_frozen_thread(
                  [&] { return still->save_bitmap(bitmap, link::VIEW_QUARTER, false, nullptr); }),
              0);
    EXPECT_FALSE(shown_again);
    // The one question came before the cancel; the save after it added none.
    EXPECT_EQ(outputs.questions.load(), 1);
    EXPECT_TRUE(folder.names().empty());
    EXPECT_TRUE(outputs.boxes().empty());
}

TEST(StillOutputQuickSave, AnEmptyStoredFolderSavesIntoTheDefaultFolder) {
    Outputs outputs;
    store_quick_save_folder("");
    const std::filesystem::path fallback = viewer::default_quick_save_folder();
    // A new account may have no pictures folder yet: the default folder comes with its parent.
    std::filesystem::remove_all(fallback.parent_path());
    // The chooser is there because make needs one. It would answer "cancelled", but a quick save
    // does not ask, as the count of 0 questions shows.
    auto still = outputs.make([](QWidget*) { return std::optional<output::SaveAsChoice>(); });

    EXPECT_EQ(run_on_frozen_thread([&] {
                  return still->save_bitmap(grey_bitmap(256, 192), link::VIEW_QUARTER, true,
                                            nullptr);
              }),
              1);

    // The file's name depends on the time of saving, so the files are counted and not looked up by
    // name.
    EXPECT_EQ(ScratchFolder::names_in(fallback).size(), 1u);
    EXPECT_EQ(outputs.questions.load(), 0);
    EXPECT_TRUE(outputs.boxes().empty());
    std::filesystem::remove_all(fallback);
}

// --- Through the running viewer on the simulated camera ----------------------------------------

// Where a patch of the page appears in a picture of `width` at the wide end of the zoom.
QPoint patch_centre(const sim::ScenePatch& patch, int width, int height) {
    // The patch's centre is measured from the middle of the scene, scaled, and counted again from
    // the middle of the picture. One scale, taken from the widths, serves both directions. A patch
    // in the very middle gives 0 and 0 and lands on (256, 192) in a picture of 512 by 384.
    const double scale =
        width / static_cast<double>(sim::SCENE_WIDTH) * sim::zoom_magnification(sim::ZOOM_WIDE);
    const double x = (patch.x + patch.width / 2.0 - sim::SCENE_WIDTH / 2.0) * scale;
    const double y = (patch.y + patch.height / 2.0 - sim::SCENE_HEIGHT / 2.0) * scale;
    return QPoint(static_cast<int>(std::lround(width / 2.0 + x)),
                  static_cast<int>(std::lround(height / 2.0 + y)));
}

// The colour chart where the page puts it: right side up, not mirrored, red not swapped with
// blue. The tolerance covers the camera's colour conversion and JPEG.
// `turned`: the picture was rotated by half a turn (the library's Rotate at 180 degrees).
void expect_colour_chart(const QImage& image, bool turned = false) {
    ASSERT_FALSE(image.isNull());
    for (const sim::ScenePatch& patch : sim::colour_chart()) {
        QPoint c = patch_centre(patch, image.width(), image.height());
        // Half a turn takes the pixel (x, y) to (width - 1 - x, height - 1 - y). At 512 by 384,
        // (10, 20) goes to (501, 363); without the - 1 the pixel (0, 0) would land outside the
        // image.
        if (turned) c = QPoint(image.width() - 1 - c.x(), image.height() - 1 - c.y());
        const QRgb want = qRgb(patch.colour.r, patch.colour.g, patch.colour.b);
        const QRgb got = image.pixel(c);
        // EXPECT goes on after a miss, so one run lists each patch that is off, which helps to
        // tell a shifted picture from a wrong colour. The colours are printed in hexadecimal as
        // alpha, red, green, blue.
        EXPECT_TRUE(test::near_colour(got, want, 28))
            << "patch at " << c.x() << "," << c.y() << " got " << std::hex << got << " want "
            << want;
    }
}

// The folder is left empty because just the file name is wanted, the one that a save at this
// moment would get.
std::string quick_save_name_now() {
    const std::tm now = output::local_time_now();
    return output::quick_save_path("", now).filename().string();
}

struct ViewerQuickSaveCase {
    const char* label;
    bool always_full;
    QSize saved;
    bool turned = false;  // the live view's effect is Rotate at 180 degrees
};
void PrintTo(const ViewerQuickSaveCase& row, std::ostream* out) {
    *out << row.label;
}

class ViewerQuickSave : public ::testing::TestWithParam<ViewerQuickSaveCase> {};

TEST_P(ViewerQuickSave, F2WritesAJpegInTheStoredFolderAndGoesBackToLive) {
    const ViewerQuickSaveCase& row = GetParam();
    ScratchFolder scratch;
    // Not created here, so the save has to make it. names_in gives an empty list for a missing
    // folder, which lets the wait below ask for its content from the start.
    const auto folder = scratch.path() / "QuickCap";
    // Stored before the viewer is built, so that the value is there whenever the viewer reads it.
    store_quick_save_folder(folder);
    test::ViewerRun::Setup setup;
    setup.settings->always_full = row.always_full;
    test::ViewerRun run(setup);
    viewer::Viewer& v = run.viewer();
    ASSERT_TRUE(run.start_and_wait_for_picture());
    ASSERT_TRUE(wait_for([&] { return v.context().live.load(); }));
    if (row.turned) {
        // Slider at 360: the picture turns by 360 - 180 degrees.
        v.effects().rotation.store(360);
        // The mode is set after the angle, so a picture handled between the two stores is not
        // turned by an old angle.
        v.effects().mode.store(pipeline::EFFECT_ROTATE);
    }

    // Taken before the key is pressed and once more after the save, so the time in the file's name
    // has to lie between the two even if a second passes meanwhile.
    const std::string earliest = quick_save_name_now();
    QTest::keyClick(v.main_window()->view(), Qt::Key_F2);
    ASSERT_TRUE(wait_for([&] { return ScratchFolder::names_in(folder).size() == 1; }, 60000));
    // A name can show up in the folder as soon as the file is created. Waiting until the quick
    // save is no longer busy keeps the test from decoding a file that is still being written.
    ASSERT_TRUE(wait_for(
        [&] { return v.context().live.load() && !v.view_context().quick_save_busy.load(); },
        60000));
    const std::string latest = quick_save_name_now();

    const auto names = ScratchFolder::names_in(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{8}_[0-9]{6}\\.jpg")));
    // The names have a fixed number of digits with leading zeros, so comparing them as text puts
    // them in order of time: "_095959" comes before "_100000".
    EXPECT_LE(earliest, names[0]);
    EXPECT_LE(names[0], latest);
    const test::DecodedFile decoded = decode_file(folder / names[0]);
    EXPECT_EQ(decoded.format, "jpeg");
    // With always_full set, 1024 by 768 is expected although the live view is the half one.
    EXPECT_EQ(decoded.image.size(), row.saved);
    expect_colour_chart(decoded.image, row.turned);
    EXPECT_TRUE(run.messages().empty());
}

// The saved picture carries the library effect of the live view's mode.
INSTANTIATE_TEST_SUITE_P(
    StillOutput, ViewerQuickSave,
    ::testing::Values(ViewerQuickSaveCase{"half_view", false, {512, 384}},
                      ViewerQuickSaveCase{"half_view_always_full", true, {1024, 768}},
                      ViewerQuickSaveCase{"rotated_half_turn", false, {512, 384}, true}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

// Freezes the picture with Capture and waits until Save may be pressed.
void freeze(viewer::Viewer& v) {
    // Two conditions are awaited because the picture can be frozen before the keys are on again,
    // and a click on a disabled key does nothing.
    QTest::mouseClick(v.control_panel()->key(viewer::PANEL_CAPTURE), Qt::LeftButton);
    ASSERT_TRUE(wait_for(
        [&] {
            return v.context().frozen.load() &&
                   v.control_panel()->key(viewer::PANEL_SAVE)->isEnabled();
        },
        60000));
}

TEST(ViewerSave, TheSaveKeyAsksForTheFileWithTheKeysOffAndWritesIt) {
    ScratchFolder folder;
    std::atomic<bool> keys_off_while_asked{false};
    // The chooser is part of the setup and so is written before the viewer exists. The pointer is
    // filled in once the viewer is there, well before the Save key leads to the chooser.
    viewer::Viewer* shown = nullptr;
    test::ViewerRun::Setup setup;
    setup.save_as = [&](QWidget*) {
        // Read while the question is open: with both keys off, neither a second save nor a new
        // capture can be started under it.
        keys_off_while_asked = !shown->control_panel()->key(viewer::PANEL_SAVE)->isEnabled() &&
                               !shown->control_panel()->key(viewer::PANEL_CAPTURE)->isEnabled();
        return std::optional<output::SaveAsChoice>({folder.path() / "still.bmp", "still.bmp"});
    };
    test::ViewerRun run(setup);
    viewer::Viewer& v = run.viewer();
    shown = &v;
    ASSERT_TRUE(run.start_and_wait_for_picture());
    freeze(v);

    QTest::mouseClick(v.control_panel()->key(viewer::PANEL_SAVE), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !folder.names().empty(); }, 60000));
    // The file appears before the save is over. The Save key coming on again marks the end, and
    // the file is decoded after that.
    ASSERT_TRUE(
        wait_for([&] { return v.control_panel()->key(viewer::PANEL_SAVE)->isEnabled(); }, 60000));

    EXPECT_TRUE(keys_off_while_asked.load());
    // The picture stays frozen after Save, unlike the quick save, which goes back to live.
    EXPECT_TRUE(v.context().frozen.load());
    const test::DecodedFile decoded = decode_file(folder.path() / "still.bmp");
    EXPECT_EQ(decoded.format, "bmp");
    EXPECT_EQ(decoded.image.size(), QSize(512, 384));
    expect_colour_chart(decoded.image);
    EXPECT_TRUE(run.messages().empty());
}

TEST(ViewerSave, TheProgramEndsWhileTheSaveAsDialogIsOpen) {
    test::ViewerRun::Setup setup;
    setup.save_as = viewer::choose_with_save_as_dialog;
    test::ViewerRun run(setup);
    viewer::Viewer& v = run.viewer();
    ASSERT_TRUE(run.start_and_wait_for_picture());
    freeze(v);

    bool ended = false;
    // The program is ended from inside the dialog's modal loop, while the saving thread still
    // waits for an answer. exit_program has to release that thread to finish; ended is set once it
    // has returned.
    when_shown<QFileDialog>(v.main_window(), [&](QFileDialog*) {
        v.exit_program();
        ended = true;
    });
    QTest::mouseClick(v.control_panel()->key(viewer::PANEL_SAVE), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return ended; }, 60000));
    EXPECT_FALSE(v.running());
    EXPECT_TRUE(wait_for([&] {
        return v.main_window()->findChildren<QFileDialog*>().isEmpty() ||
               !v.main_window()->findChild<QFileDialog*>()->isVisible();
    }));
}

// --- Printing off the window thread --------------------------------------------------------------

// Answers the page setup (pressing position key `position_key` first, 0: none) and then the
// printer dialog with a PDF file, or cancels at either; records what it saw.
struct PrintAnswers {
    int position_key = 0;
    bool cancel_page_setup = false;
    std::filesystem::path pdf;  // empty: cancel the printer dialog
    int copies = 1;
    // Seen while the page setup was open.
    std::atomic<int> page_setups{0};
    // Positions count from 1, so 0 means that no page setup has been seen.
    std::atomic<int> opened_with_position{0};
    // Called before the position key or a button is pressed, so it sees the dialog as it opened.
    std::function<void()> while_page_setup_open;
    // Run once the printer dialog was answered, before the job.
    std::function<void()> after_printer_dialog;
};

// Returns at once, while the dialogs open later. The answers are held by reference so that the
// test can read back what was seen, and they must live until the dialogs are done. owner is a
// parameter of a function that has ended by then, so its pointer is copied.
void answer_print_dialogs(QWidget* owner, PrintAnswers& answers) {
    when_shown<output::PageSetupDialog>(owner, [owner, &answers](output::PageSetupDialog* dialog) {
        ++answers.page_setups;
        answers.opened_with_position = dialog->position();
        if (answers.while_page_setup_open) answers.while_page_setup_open();
        if (answers.position_key) {
            QTest::mouseClick(
                dialog->control(output::PAGE_SETUP_POSITION_FIRST + answers.position_key - 1),
                Qt::LeftButton);
        }
        if (answers.cancel_page_setup) {
            QTest::mouseClick(dialog->control(output::PAGE_SETUP_CANCEL), Qt::LeftButton);
            return;
        }
        when_shown<QPrintDialog>(owner, [&answers](QPrintDialog* printer) {
            if (answers.pdf.empty()) {
                printer->reject();
                return;
            }
            test::answer_print_dialog(printer, {}, QString::fromStdString(answers.pdf.string()),
                                      answers.copies);
            if (answers.after_printer_dialog) answers.after_printer_dialog();
        });
        QTest::mouseClick(dialog->control(output::PAGE_SETUP_OK), Qt::LeftButton);
    });
}

QImage grey_picture(int width, int height) {
    QImage picture(width, height, QImage::Format_BGR888);
    picture.fill(QColor(128, 128, 128));
    return picture;
}

TEST(StillOutputPrint, AsksOnTheWindowThreadAndPrintsOnTheCaller) {
    if (const std::string missing = test::missing_pdf_tools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchFolder folder;
    Outputs outputs;
    auto still = outputs.make([](QWidget*) { return std::optional<output::SaveAsChoice>(); });
    PrintAnswers answers;
    // A position chosen by key, so that the next print can show whether it was kept.
    answers.position_key = 7;
    answers.pdf = folder.path() / "print.pdf";
    answers.copies = 2;
    answer_print_dialogs(&outputs.owner, answers);
    EXPECT_EQ(run_on_frozen_thread(
                  [&] { return still->print_picture(grey_picture(256, 192), link::VIEW_QUARTER); }),
              1);
    EXPECT_EQ(answers.page_setups.load(), 1);
    EXPECT_EQ(answers.opened_with_position.load(), output::PRINT_POSITION_DEFAULT);
    EXPECT_EQ(test::pdf_pages(answers.pdf), 2);
    EXPECT_TRUE(outputs.boxes().empty());

    // The next print's page setup opens with the position chosen last; cancelling it prints
    // nothing and shows nothing.
    PrintAnswers again;
    // pdf stays empty too, but it is not looked at, because the page setup is cancelled first.
    again.cancel_page_setup = true;
    answer_print_dialogs(&outputs.owner, again);
    EXPECT_EQ(run_on_frozen_thread(
                  [&] { return still->print_picture(grey_picture(256, 192), link::VIEW_QUARTER); }),
              0);
    // The same still output serves both prints, so the 7 comes from what it kept after the first
    // one and not from a new start.
    EXPECT_EQ(again.opened_with_position.load(), 7);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"print.pdf"});
    EXPECT_TRUE(outputs.boxes().empty());
}

TEST(StillOutputPrint, AFailedJobShowsItsMessageWithoutOwner) {
    ScratchFolder folder;
    Outputs outputs;
    auto still = outputs.make([](QWidget*) { return std::optional<output::SaveAsChoice>(); });
    PrintAnswers answers;
    answers.pdf = folder.path() / "gone" / "print.pdf";
    // Without this folder the printer dialog itself might turn the name down, and the test would
    // not get as far as the job whose message it checks.
    std::filesystem::create_directories(answers.pdf.parent_path());
    // The printer dialog takes the file; its folder goes before the job starts.
    answers.after_printer_dialog = [&] { std::filesystem::remove_all(answers.pdf.parent_path()); };
    answer_print_dialogs(&outputs.owner, answers);
    EXPECT_EQ(run_on_frozen_thread(
                  [&] { return still->print_picture(grey_picture(256, 192), link::VIEW_QUARTER); }),
              0);
    // The folder "gone" was removed after the dialog, and the failed job has not made it again.
    EXPECT_TRUE(folder.names().empty());
    const auto boxes = outputs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, output::APT00001.caption);
    EXPECT_EQ(boxes[0].text, output::APT00001.text);
    EXPECT_EQ(boxes[0].icon, link::MessageIcon::ERROR);
    EXPECT_FALSE(boxes[0].owned);
}

TEST(StillOutputPrint, CancelReleasesAThreadWaitingForThePageSetup) {
    Outputs outputs;
    auto still = outputs.make([](QWidget*) { return std::optional<output::SaveAsChoice>(); });
    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
    std::thread frozen([&] {
        result.store(still->print_picture(grey_picture(256, 192), link::VIEW_QUARTER));
        done.store(true);
    });
    bool released = false;
    // The same cancel as for Save As, here at the first of the two dialogs of a print. The window
    // thread again waits without handling events, so the release cannot depend on them.
    when_shown<output::PageSetupDialog>(&outputs.owner, [&](output::PageSetupDialog*) {
        still->cancel_dialogs();
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done.load() && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        released = done.load();
    });
    ASSERT_TRUE(wait_for([&] { return done.load(); }, 60000));
    frozen.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(result.load(), 0);
    // Looks at dialogs of every kind and not at the page setup alone, so a printer dialog opened
    // after the cancel would be noticed as well.
    EXPECT_TRUE(wait_for([&] {
        for (QDialog* dialog : outputs.owner.findChildren<QDialog*>()) {
            if (dialog->isVisible()) return false;
        }
        return true;
    }));
    EXPECT_TRUE(outputs.boxes().empty());
}

TEST(ViewerPrint, ThePrintKeyPrintsTheFrozenPictureWithTheKeysOff) {
    if (const std::string missing = test::missing_pdf_tools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchFolder folder;
    test::ViewerRun::Setup setup;
    test::ViewerRun run(setup);
    viewer::Viewer& v = run.viewer();
    ASSERT_TRUE(run.start_and_wait_for_picture());
    freeze(v);

    PrintAnswers answers;
    answers.pdf = folder.path() / "frozen.pdf";
    // Written in the dialog's answer and read below, both on the window thread, so a plain bool is
    // enough.
    bool keys_off_while_asked = false;
    answers.while_page_setup_open = [&] {
        keys_off_while_asked = !v.control_panel()->key(viewer::PANEL_PRINT)->isEnabled() &&
                               !v.control_panel()->key(viewer::PANEL_SAVE)->isEnabled() &&
                               !v.control_panel()->key(viewer::PANEL_CAPTURE)->isEnabled();
    };
    answer_print_dialogs(v.main_window(), answers);
    QTest::mouseClick(v.control_panel()->key(viewer::PANEL_PRINT), Qt::LeftButton);
    // The wait asks the file itself until it reads as one page; the Print key coming on again then
    // marks the end of the print.
    ASSERT_TRUE(wait_for([&] { return test::pdf_pages(answers.pdf) == 1; }, 60000));
    ASSERT_TRUE(
        wait_for([&] { return v.control_panel()->key(viewer::PANEL_PRINT)->isEnabled(); }, 60000));
    EXPECT_TRUE(keys_off_while_asked);
    EXPECT_TRUE(v.context().frozen.load());
    EXPECT_TRUE(run.messages().empty());

    // A4, fit, aspect, centre, 5 mm margins: 200 x 150 mm, 5 mm from the left, centred down.
    const QImage page = test::render_pdf_page(answers.pdf, 1, 100);
    // The sheet is 210 mm wide, so at 100 dots per inch this is about 827 / 210 = 3.94 dots.
    const double dots_per_mm = page.width() / 210.0;
    // Across, 210 - 5 - 5 leaves 200 mm, from 5 to 205. At 4:3 that is 150 mm high, and (297 -
    // 150) / 2 = 73.5 puts it from 73.5 to 223.5. A QRect made of two corners includes the second
    // one, hence the - 1: across it runs from dot 20 to dot 806.
    const QRect want(QPoint(static_cast<int>(std::lround(5 * dots_per_mm)),
                            static_cast<int>(std::lround(73.5 * dots_per_mm))),
                     QPoint(static_cast<int>(std::lround(205 * dots_per_mm)) - 1,
                            static_cast<int>(std::lround(223.5 * dots_per_mm)) - 1));
    test::expect_near_rect(test::printed_box(page), want, 2);
    // The frozen half-view picture, right side up and not mirrored.
    expect_colour_chart(
        page.copy(want).scaled(512, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace
}  // namespace qvx
