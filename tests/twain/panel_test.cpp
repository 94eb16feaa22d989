// The view panel of the built data source library in a test host that has no toolkit of its own:
// the library starts its own GUI thread and application object. The test plays source manager and
// application (library_host.h), and a person at the X server (x_person.h) who clicks the panel's
// keys and reads what it shows. Run under Xvfb, and again on Qt's offscreen platform, where only
// the cases that need no person run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/command_set.h"
#include "platform/instance_lock.h"
#include "tests/support/case_name.h"
#include "tests/twain/library_host.h"
#include "tests/twain/panel_places.h"
#include "tests/twain/panel_source.h"
#include "tests/twain/x_person.h"

namespace qvx::twain::testing {
namespace {

constexpr int WINDOW_WAIT_MS = 30'000;
constexpr int PICTURE_WAIT_MS = 30'000;

class PanelEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        LibraryHost::set_up("sim:busy=0");
        // Every box answers itself, so that no case waits for a person to read it.
        ::setenv("QVX_MESSAGE_AUTOCLOSE", "50", 1);
    }
    void TearDown() override { LibraryHost::tear_down(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PanelEnvironment);

std::filesystem::path camera_log() {
    return LibraryHost::temp() / "camera.log";
}

int words_of(std::uint16_t function) {
    return logged_words_of(camera_log(), function);
}

bool wait_for_words(std::uint16_t function, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20'000);
    while (words_of(function) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A message box as the message log holds it: caption, a tab, the text with \n for line breaks.
std::string log_line(const std::string& caption, const std::string& text) {
    std::string line = caption + "\t";
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return line + "\n";
}

XBox box(const Place& p) {
    return {p.x, p.y, p.width, p.height};
}

// One load of the library per case, opened; the camera's options for this case.
class PanelTest : public OpenedPanelSource {
  protected:
    PanelTest() : OpenedPanelSource(camera_log()) {}
    void TearDown() override {
        disable_and_close();
        // Once a panel has shown, the library stays in the process with its GUI thread.
        if (source_) source_->unload();
    }
    std::string messages() const { return read_text(LibraryHost::message_log()); }
};

// The cases a person plays at the X server.
class PanelByHand : public PanelTest {
  protected:
    void SetUp() override {
        if (!person_.ready()) GTEST_SKIP() << person_.why();
        PanelTest::SetUp();
    }
    // Enables the source with its panel and waits for the live picture of the half view.
    void enable_and_see_the_picture() {
        ASSERT_NO_FATAL_FAILURE(enable());
        main_ = person_.wait_for_window(PANEL_TITLE, WINDOW_WAIT_MS);
        ASSERT_NE(main_, 0u) << "no window titled " << PANEL_TITLE;
        panel_ = person_.wait_for_window(CONTROL_PANEL_TITLE, WINDOW_WAIT_MS);
        ASSERT_NE(panel_, 0u) << "no control panel";
        const auto live = rows_turned(expected_still(), 512, 384);
        ASSERT_TRUE(person_.wait_for_pixels(main_, box(HALF_PICTURE), live, PICTURE_WAIT_MS))
            << "the half view never showed the camera's picture";
        save_disabled_ = person_.pixels(panel_, box(SAVE_KEY));
        capture_live_ = person_.pixels(panel_, box(CAPTURE_KEY));
    }
    // Capture, and waits until Save comes on (the still is frozen and shown).
    void capture() {
        person_.click(panel_, CAPTURE_KEY.centre_x(), CAPTURE_KEY.centre_y());
        ASSERT_TRUE(person_.wait_for_change(panel_, box(SAVE_KEY), save_disabled_, WINDOW_WAIT_MS))
            << "Save never came on after Capture";
        save_enabled_ = person_.pixels(panel_, box(SAVE_KEY));
        capture_frozen_ = person_.pixels(panel_, box(CAPTURE_KEY));
    }
    void save() { person_.click(panel_, SAVE_KEY.centre_x(), SAVE_KEY.centre_y()); }

    XPerson person_;
    unsigned long main_ = 0;
    unsigned long panel_ = 0;
    std::vector<std::uint8_t> save_disabled_;
    std::vector<std::uint8_t> save_enabled_;
    std::vector<std::uint8_t> capture_live_;
    std::vector<std::uint8_t> capture_frozen_;
};

class PanelScan : public PanelByHand, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(PanelScan, CaptureAndSaveDeliverTheFrozenStill) {
    const TW_UINT16 mechanism = GetParam().mechanism;
    const auto file = LibraryHost::temp() / "panel-scan.bmp";
    source_->choose_transfer(mechanism, file);
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    ASSERT_NO_FATAL_FAILURE(capture());
    const auto frozen = person_.pixels(main_, box(HALF_PICTURE));
    save();
    ASSERT_TRUE(wait_for(MSG_XFERREADY)) << "Save sent no MSG_XFERREADY";

    // The still waits for the application: Save and Capture are off, and stay off.
    EXPECT_TRUE(person_.wait_for_pixels(panel_, box(SAVE_KEY), save_disabled_, WINDOW_WAIT_MS));
    EXPECT_NE(person_.pixels(panel_, box(CAPTURE_KEY)), capture_frozen_);
    int width = 0;
    int height = 0;
    const auto pixels = source_->transfer(mechanism, file, &width, &height);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 384);
    EXPECT_TRUE(rows_turned(pixels, width, height) == frozen)
        << "the transferred picture is the frozen picture as the panel shows it";
    EXPECT_TRUE(pixels == expected_still());
    EXPECT_EQ(person_.pixels(panel_, box(SAVE_KEY)), save_disabled_) << "Save came on early";

    // MSG_ENDXFER gives them back, the picture still frozen.
    TW_UINT16 count = 0xFFFF;
    EXPECT_EQ(source_->end_transfer(&count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(person_.wait_for_pixels(panel_, box(SAVE_KEY), save_enabled_, WINDOW_WAIT_MS));
    EXPECT_TRUE(person_.wait_for_pixels(panel_, box(CAPTURE_KEY), capture_frozen_, WINDOW_WAIT_MS));

    disable();
    EXPECT_TRUE(person_.wait_until_gone(PANEL_TITLE, WINDOW_WAIT_MS));
    EXPECT_EQ(notifications_of(MSG_CLOSEDSREQ), 0);
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelScan, ::testing::ValuesIn(SCANS), test::CaseName{});

TEST_F(PanelByHand, ExitAsksToCloseAndSendsFnExitButThePanelStaysUntilDisabled) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    person_.click(main_, EXIT_KEY.centre_x(), EXIT_KEY.centre_y());
    ASSERT_TRUE(wait_for(MSG_CLOSEDSREQ));
    // Twice at high speed.
    EXPECT_TRUE(wait_for_words(link::FN_EXIT, 2));
    EXPECT_NE(person_.window(PANEL_TITLE), 0u) << "the panel went before MSG_DISABLEDS";
    disable();
    EXPECT_TRUE(person_.wait_until_gone(PANEL_TITLE, WINDOW_WAIT_MS));
    EXPECT_TRUE(person_.wait_until_gone(CONTROL_PANEL_TITLE, WINDOW_WAIT_MS));
    EXPECT_EQ(notifications_of(MSG_CLOSEDSREQ), 1);
    EXPECT_EQ(words_of(link::FN_EXIT), 2);
}

TEST_F(PanelByHand, SizeInTheHalfViewScansTheFullPicture) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    const auto size_clear = person_.pixels(panel_, box(SIZE_KEY));
    person_.click(panel_, SIZE_KEY.centre_x(), SIZE_KEY.centre_y());
    ASSERT_TRUE(person_.wait_for_change(panel_, box(SIZE_KEY), size_clear, WINDOW_WAIT_MS))
        << "the Size key kept its face";
    ASSERT_NO_FATAL_FAILURE(capture());
    save();
    ASSERT_TRUE(wait_for(MSG_XFERREADY));
    int width = 0;
    int height = 0;
    const auto pixels = source_->transfer(TWSX_NATIVE, {}, &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_TRUE(pixels == expected_still(1024, 768)) << "the full still of the camera";
    EXPECT_EQ(source_->end_transfer(), TWRC_SUCCESS);
}

TEST_F(PanelByHand, PrintDoesNothingAndTheNextSaveScans) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    ASSERT_NO_FATAL_FAILURE(capture());
    const auto frozen = person_.pixels(main_, box(HALF_PICTURE));
    person_.click(panel_, PRINT_KEY.centre_x(), PRINT_KEY.centre_y());
    save();
    ASSERT_TRUE(wait_for(MSG_XFERREADY)) << "Save after Print sent nothing";
    EXPECT_EQ(notifications_of(MSG_XFERREADY), 1);
    EXPECT_EQ(person_.pixels(main_, box(HALF_PICTURE)), frozen);
    EXPECT_EQ(messages(), "") << "Print showed something";
    int width = 0;
    int height = 0;
    EXPECT_TRUE(source_->transfer(TWSX_NATIVE, {}, &width, &height) == expected_still());
    EXPECT_EQ(source_->end_transfer(), TWRC_SUCCESS);
}

TEST_F(PanelByHand, EscOnTheFrozenPictureGoesLiveAndF2IsSwallowed) {
    ASSERT_NO_FATAL_FAILURE(enable_and_see_the_picture());
    // F2 in the panel makes no quick save: the next Capture freezes the picture (a quick save
    // would have frozen it already, and Capture would have taken it back to live).
    person_.click(main_, HALF_PICTURE.centre_x(), HALF_PICTURE.centre_y());
    person_.focus(main_);
    person_.press(XK_F2);
    ASSERT_NO_FATAL_FAILURE(capture());
    EXPECT_EQ(words_of(link::FN_FRAME_SIZE), 2) << "the stream's start and the still's grab only";
    person_.focus(main_);
    person_.press(XK_Escape);
    ASSERT_TRUE(person_.wait_for_pixels(panel_, box(SAVE_KEY), save_disabled_, WINDOW_WAIT_MS))
        << "Esc left the picture frozen";
    // Live again: Capture freezes a fresh still.
    ASSERT_NO_FATAL_FAILURE(capture());
    EXPECT_TRUE(wait_for_words(link::FN_FRAME_SIZE, 4)) << "the stream's restart and a new grab";
}

// --- Without a person -------------------------------------------------------------------------

TEST_F(PanelTest, WhileTheViewerRunsAwn00001ThenACloseRequestAndNoCamera) {
    const platform::InstanceLock viewer(platform::InstanceLock::DEFAULT_NAME);
    ASSERT_TRUE(viewer.held());
    ASSERT_NO_FATAL_FAILURE(enable());
    ASSERT_TRUE(wait_for(MSG_CLOSEDSREQ));
    EXPECT_EQ(messages(),
              log_line("Error (AWN00001)",
                       "The Same Program Already Exists or In the Process of Termination.\n"
                       "Or the Viewdesk is being used in other QVX program series.\n"
                       "In case of Abnormal Off, please disconnect the plug of USB and reconnect "
                       "it.   "));
    EXPECT_TRUE(logged_camera_words(camera_log()).empty()) << "the camera was spoken to";
    EXPECT_EQ(notifications_of(MSG_CLOSEDSREQ), 1);
}

TEST_F(PanelTest, AnUnpluggedCameraGivesTheCommunicationMessageThenACloseRequest) {
    use_camera("unplug_after_frames=20");
    ASSERT_NO_FATAL_FAILURE(enable());
    ASSERT_TRUE(wait_for(MSG_CLOSEDSREQ));
    // The stream's read fails, and so may the control exchange that went with it: each says so
    // under its own caption, in the source's English texts.
    const std::string text = messages();
    EXPECT_NE(text.find(log_line("Error (ABK00005)",
                                 "There is a problem in communication of USB\n"
                                 "Check the USB plug or the power of USB set. ")),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("USB통신"), std::string::npos) << "a text of the viewer's: " << text;
    EXPECT_EQ(notifications_of(MSG_XFERREADY), 0);
    // The panel stays until the application disables the source.
    disable();
}

// Without any display a panel cannot be shown, and the source says so instead of letting the
// windowing end the application: MSG_ENABLEDS with a user interface fails as a panel that cannot be
// made does, and the source stays open. In a process of its own, where no GUI thread has started.
TEST(PanelWithoutDisplay, EnableWithAUserInterfaceFailsWithLowMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            Loaded source;
            bool ok = source.ok() && source.open() == TWRC_SUCCESS;
            ok = ok && source.enable(true) == TWRC_FAILURE;
            ok = ok && source.status() == TWCC_LOWMEMORY;
            // Still state 4: MSG_DISABLEDS is out of sequence, MSG_CLOSEDS is not.
            ok = ok && source.disable() == TWRC_FAILURE && source.status() == TWCC_SEQERROR;
            ok = ok && source.close() == TWRC_SUCCESS;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "the view panel cannot be shown: no display answers");
}

TEST_F(PanelTest, AfterAPanelEveryOpenStillStartsAfresh) {
    ASSERT_NO_FATAL_FAILURE(enable());
    ASSERT_EQ(source_->set_onevalue(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS), TWRC_SUCCESS);
    disable();
    ASSERT_EQ(source_->close(), TWRC_SUCCESS);
    source_->unload();
    // The source manager loads the library again for the next MSG_OPENDS.
    source_ = std::make_unique<Loaded>();
    ASSERT_TRUE(source_->ok());
    TW_IDENTITY id{};
    ASSERT_EQ(source_->call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    EXPECT_EQ(value(id.Id), 0u);
    ASSERT_EQ(source_->open(), TWRC_SUCCESS);
    EXPECT_EQ(source_->current(ICAP_UNITS), TWUN_INCHES);
    EXPECT_EQ(source_->current(CAP_FEEDERLOADED), TW_TRUE);
}

}  // namespace
}  // namespace qvx::twain::testing
