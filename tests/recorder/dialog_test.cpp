// The recorder's dialog on the offscreen platform, with the simulated camera: start-up checks,
// controls, capture and stop, the time limit, the storage checks, the camera keys, closing.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "link/command_set.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "recorder/about_dialog.h"
#include "recorder/empty_recording.h"
#include "recorder/main_dialog.h"
#include "recorder/recorder_app.h"
#include "recorder/recorder_messages.h"
#include "recorder/storage_checks.h"
#include "recorder_test_support.h"
#include "support/case_name.h"
#include "support/read_only_folder.h"

namespace qvx::test::recorder {
namespace {

using namespace qvx::recorder;

// Volumes as a test wants them.
class FakeVolumes : public VolumeInfo {
  public:
    // Empty means that the free space cannot be told, and then a recording with a time limit
    // starts without being refused; LongTimeLimitsDoNotWrap depends on this.
    std::optional<std::uint64_t> free = std::nullopt;
    std::optional<std::string> fs = std::string("ext4");
    // Counts the questions, so that a test can prove that no check was made. It is mutable because
    // free_bytes is const.
    mutable std::atomic<int> free_asked{0};
    std::optional<std::uint64_t> free_bytes(const std::string&) const override {
        ++free_asked;
        return free;
    }
    std::optional<std::string> file_system(const std::string&) const override { return fs; }
};

// Forwards everything to the simulated camera but shows no endpoints: the bus speed cannot be
// told (AHL00002).
class NoEndpointsKit : public link::UsbKit {
  public:
    // Takes the camera over. A test that still wants to inspect it must keep a raw pointer from
    // before the move, as StartUpTest does.
    explicit NoEndpointsKit(std::unique_ptr<sim::SimKit> inner) : inner_(std::move(inner)) {}
    bool open() override { return inner_->open(); }
    bool is_open() const override { return inner_->is_open(); }
    // Says the same as the empty list from endpoints(). The other calls still reach the simulated
    // camera, so it opens normally and only the speed check has nothing to go by.
    int endpoint_count() const override { return 0; }
    std::vector<link::EndpointInfo> endpoints() const override { return {}; }
    bool control_in(std::uint8_t r, std::uint16_t v, std::uint16_t i,
                    std::array<std::uint8_t, 4>& reply) override {
        return inner_->control_in(r, v, i, reply);
    }
    bool bulk_in(std::span<std::uint8_t> b) override { return inner_->bulk_in(b); }
    void abort(int entry) override { inner_->abort(entry); }
    std::string open_error() const override { return inner_->open_error(); }

  private:
    std::unique_ptr<sim::SimKit> inner_;
};

// Builds the camera from option text such as "busy=forever"; the empty text is the ordinary camera
// of the tests.
std::unique_ptr<sim::SimKit> sim_kit(const std::string& options) {
    std::string why;
    auto parsed = sim::SimOptions::parse(options, &why);
    EXPECT_TRUE(parsed) << why;
    return sim::make_sim_kit(*parsed);
}

// The process id keeps test programs that run side by side apart, and the counter keeps apart the
// fixtures of one process: 4711 gives qvx-recorder-test-4711-0, then -1. With a shared name a
// dialog could be refused with AWN00001 because of another test.
std::string unique_lock_name() {
    static std::atomic<int> counter{0};
    return "qvx-recorder-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Processes the dialog thread's events until `condition` holds (real time).
bool pump_until(const std::function<bool()>& condition, int timeout_ms) {
    // The steady clock is touched neither by the time divisor nor by changes of the system time,
    // so limits given here are real milliseconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        // The dialog works on this thread through its events, so waiting without processing them
        // could keep the condition from ever coming true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (condition()) return true;
        QTest::qSleep(2);
    }
    // One more round after the deadline, so that something that arrived during the last sleep
    // still counts, and a limit of 0 still gets one look.
    QCoreApplication::processEvents();
    return condition();
}

// The condition never holds, so this runs for the full time. Tests use it to let queued work
// settle or to show that something does not happen.
void pump(int ms) {
    pump_until([] { return false; }, ms);
}

constexpr std::uint32_t DIVISOR = 5;

// Owns everything a dialog needs. A test sets its fakes first, then calls start(), which builds
// the camera, the link and the dialog and runs the start-up checks; from there it clicks controls,
// pumps events and reads presenter, state and engine.
class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_qt_application();
        warm_up_camera();
        // Five times faster: the stop and cancel waits shrink, while the 5-second read watchdog
        // (1 s here) still outlasts a frame on a loaded machine under the sanitizers.
        platform::set_time_divisor(DIVISOR);
        volumes.fs = "ext4";
    }
    void TearDown() override {
        if (dialog) {
            // The order matters: destroy() ends the dialog while its link and relay still work,
            // the relay then lets go of the host inside the dialog, and only after that does the
            // dialog itself go. The other way round the relay would point into freed memory.
            dialog->destroy();
            relay.attach(nullptr);
            dialog.reset();
        }
        // After the dialog, which was given a reference to the link.
        link.reset();
        // The divisor holds for the whole process, so without this the next test would run on
        // scaled time.
        platform::set_time_divisor(1);
    }

    // Builds the dialog on the simulated camera; `kit` replaces it when given.
    void make(const std::string& sim_options = "", std::unique_ptr<link::UsbKit> kit = nullptr) {
        // With a kit of its own the test also has to set sim; this branch does it only for the
        // plain simulated camera.
        if (!kit) {
            auto s = sim_kit(sim_options);
            // Taken before the move: the link owns the camera from then on, and sim stays usable
            // until link is reset.
            sim = s.get();
            kit = std::move(s);
        }
        link = std::make_unique<link::CameraLink>(std::move(kit), relay);
        // The result is not looked at. With absent=1 the failure has to come out through the
        // dialog's own start-up check, which shows AHL00001.
        link->open_device();
        DialogServices services;
        services.presenter = &presenter;
        services.volumes = &volumes;
        services.instance_lock_name = lock_name;
        // Stands for the save dialog: an empty chosen is the user's Cancel. It is read at the
        // moment of asking, so a test can change it between two captures.
        services.choose_file = [this]() -> std::optional<std::string> {
            ++files_asked;
            return chosen;
        };
        services.wall_seconds = [this] { return wall.load(); };
        // The sound pace and the catalog are handed over here; tests that change sound or catalog
        // do so before start().
        services.engine.make_sound_input = FakeSoundInput::factory(sound);
        services.engine.catalog = catalog;
        dialog = std::make_unique<CZozIRUDlg>(state, *link, std::move(services));
        // Only possible now: the link was built with the relay before there was a dialog, and the
        // relay passes its calls on to this host.
        relay.attach(&dialog->host());
    }

    void start(const std::string& sim_options = "", std::unique_ptr<link::UsbKit> kit = nullptr) {
        make(sim_options, std::move(kit));
        dialog->init_dialog();
        dialog->show();
        pump(20);
    }

    // A failed cast is a test failure that names the control. Asking for a base class is enough:
    // get<QAbstractButton> takes push buttons, check boxes and radio buttons.
    template <class T>
    T* get(int id) {
        auto* w = qobject_cast<T*>(dialog->control(id));
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    // Tries the three kinds of control that carry text. QAbstractButton covers radio buttons and
    // check boxes; a control of another kind gives an empty text.
    QString text_of(int id) {
        QWidget* w = dialog->control(id);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
        return {};
    }
    // QAbstractButton::click runs directly connected slots before it returns and does nothing on a
    // disabled button, so a box raised by the click can be checked on the next line.
    void click(int id) { get<QAbstractButton>(id)->click(); }

    // Counts from now instead of from zero, because frames of an earlier stream may be in the
    // total: from 10 it takes 13 to pass.
    bool preview_running() {
        const std::uint64_t before = dialog->engine().frames_read();
        return pump_until([&] { return dialog->engine().frames_read() > before + 2; }, 30'000);
    }

    // Capture with `path` and wait until `frames` frames are in the file.
    void record(const std::string& path, std::uint64_t frames) {
        // Set before the click, since the click itself asks for the file.
        chosen = path;
        click(ID_CAPTURE);
        ASSERT_TRUE(
            pump_until([&] { return dialog->engine().frames_delivered() >= frames; }, 20'000));
    }

    std::vector<std::string> captions() { return presenter.captions(); }

    // The words the camera got after the stream asked for the half-size frame (before it come
    // the start-up's readiness polls).
    std::vector<std::uint32_t> words_after_frame_size() {
        // Before the stream has asked for its frame size the result is empty, so tests can wait on
        // it until the first key word arrives. The marker itself is left out.
        const auto words = sim->command_words();
        const auto at = std::find(words.begin(), words.end(), 0x00310001u);
        if (at == words.end()) return {};
        return std::vector<std::uint32_t>(at + 1, words.end());
    }

    // The members from here to catalog come before link and dialog, which use them, so that they
    // are destroyed after both even if TearDown did not finish.
    RecordingPresenter presenter;
    FakeVolumes volumes;
    HostRelay relay;
    RecorderState state;
    media::EncoderCatalog catalog;
    std::unique_ptr<link::CameraLink> link;
    sim::SimKit* sim = nullptr;
    std::unique_ptr<CZozIRUDlg> dialog;
    std::string lock_name = unique_lock_name();
    std::optional<std::string> chosen;
    int files_asked = 0;
    FakeSoundInput::Pace sound = FakeSoundInput::Pace::AS_NEEDED;
    std::atomic<std::int64_t> wall{1'283'861'109};  // 2010-09-07
    TempDir dir;
};

// --- Start-up ------------------------------------------------------------------------------

struct StartUpRow {
    std::string name;
    std::string sim_options;
    bool lock_taken;
    bool no_endpoints;
    std::vector<std::string> captions;
    link::MessageIcon first_icon;
    std::string first_text;
};
void PrintTo(const StartUpRow& row, std::ostream* os) {
    *os << row.name;
}
// DialogTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class StartUpTest : public DialogTest, public ::testing::WithParamInterface<StartUpRow> {};

TEST_P(StartUpTest, RefusesToStartAndEnds) {
    const auto& row = GetParam();
    std::unique_ptr<platform::InstanceLock> other;
    if (row.lock_taken) {
        // A second lock object in this process counts as another program, because the dialog is
        // given the same lock_name.
        other = std::make_unique<platform::InstanceLock>(lock_name);
        ASSERT_TRUE(other->held());
    }
    std::unique_ptr<link::UsbKit> kit;
    if (row.no_endpoints) {
        auto s = sim_kit(row.sim_options);
        sim = s.get();
        kit = std::make_unique<NoEndpointsKit>(std::move(s));
    }
    start(row.sim_options, std::move(kit));
    ASSERT_TRUE(pump_until([&] { return dialog->ended(); }, 10'000));
    EXPECT_EQ(captions(), row.captions);
    ASSERT_FALSE(presenter.messages().empty());
    EXPECT_EQ(presenter.messages()[0].icon, row.first_icon);
    EXPECT_EQ(presenter.messages()[0].text, row.first_text);
    // A refused start must leave the camera's picture data alone: no stream begun and no bulk
    // transfer made.
    EXPECT_EQ(dialog->engine().stream_starts(), 0u);
    if (sim) {
        EXPECT_EQ(sim->bulk_reads(), 0u);
    }
}

// NoCamera and CameraStaysBusy show the same text, so only the caption tells them apart. With an
// unknown bus speed two boxes come: AHL00002 for the failed question, then USB00001, because a
// speed that cannot be told is treated like one that is too low.
INSTANTIATE_TEST_SUITE_P(Table, StartUpTest,
                         ::testing::Values(StartUpRow{"AnotherProgramHoldsTheCamera",
                                                      "",
                                                      true,
                                                      false,
                                                      {"Error (AWN00001)"},
                                                      link::MessageIcon::ERROR,
                                                      std::string(TEXT_AWN00001)},
                                           StartUpRow{"NoCamera",
                                                      "absent=1",
                                                      false,
                                                      false,
                                                      {"Error (AHL00001)"},
                                                      link::MessageIcon::WARNING,
                                                      std::string(link::LINK_LOST_TEXT)},
                                           StartUpRow{"CameraStaysBusy",
                                                      "busy=forever",
                                                      false,
                                                      false,
                                                      {"Error (AWN00003)"},
                                                      link::MessageIcon::WARNING,
                                                      std::string(link::LINK_LOST_TEXT)},
                                           StartUpRow{"FullSpeed",
                                                      "speed=full",
                                                      false,
                                                      false,
                                                      {"Error (USB00001)"},
                                                      link::MessageIcon::WARNING,
                                                      std::string(TEXT_USB00001)},
                                           StartUpRow{"BusSpeedUnknown",
                                                      "",
                                                      false,
                                                      true,
                                                      {"Error (AHL00002)", "Error (USB00001)"},
                                                      link::MessageIcon::WARNING,
                                                      std::string(link::BUS_SPEED_FAILED_TEXT)}),
                         test::CaseName{});

TEST_F(DialogTest, StartsThePreviewOnAHighSpeedCamera) {
    start();
    EXPECT_TRUE(captions().empty());
    EXPECT_FALSE(dialog->ended());
    EXPECT_EQ(state.high_speed.load(), 1u);
    ASSERT_TRUE(preview_running()) << testing::PrintToString(captions());
    EXPECT_TRUE(pump_until([&] { return dialog->picture().presented() > 0; }, 5'000));
    // The half-size frame is asked for once; nothing is polled while streaming.
    const auto words = sim->command_words();
    EXPECT_EQ(std::count(words.begin(), words.end(), 0x00310001u), 1);
    EXPECT_EQ(std::count(words.begin(), words.end(), link::CMD_QUERY_IMAGE_STATE), 0);
    EXPECT_EQ(dialog->windowTitle(), "QVX AVI Capture");
    EXPECT_FALSE(dialog->windowIcon().isNull());
}

// --- Controls ------------------------------------------------------------------------------

struct ControlRow {
    std::string name;
    int id;
    std::string text;
};
void PrintTo(const ControlRow& row, std::ostream* os) {
    *os << row.name;
}
class ControlTextTest : public DialogTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlTextTest, ShowsItsText) {
    start();
    EXPECT_EQ(text_of(GetParam().id).toStdString(), GetParam().text);
}

// The estimate is the start value of 456,000 kilobytes: 456,000 / 1,024 = 445.3125, shown as
// 445.31 Mbyte. The ampersand marks the shortcut letter and belongs to the text that Qt returns.
// VideoLow and the frame-rate controls are in the table although the dialog hides them, since
// their text is still set.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlTextTest,
    ::testing::Values(
        ControlRow{"Capture", ID_CAPTURE, "캡쳐(&C)"}, ControlRow{"Stop", ID_STOP, "정지(&S)"},
        ControlRow{"Exit", ID_EXIT, "E&xit"},
        ControlRow{"TimeLimit", ID_TIME_LIMIT, "동영상 캡쳐 시간 제한"},
        ControlRow{"Minutes", ID_MINUTES, "60"}, ControlRow{"TimeLabel", ID_TIME_LABEL, "시간:"},
        ControlRow{"MinutesLabel", ID_MINUTES_LABEL, "분"},
        ControlRow{"Estimate", ID_ESTIMATE, "예상 용량 : 445.31 Mbyte"},
        ControlRow{"VideoNone", ID_VIDEO_NONE, "압축안함"},
        ControlRow{"VideoXvid", ID_VIDEO_XVID, "압축 (Xvid)"},
        ControlRow{"VideoLow", ID_VIDEO_MPEG4_LOW, "압축 (MPEG-4, 저화질)"},
        ControlRow{"AudioNone", ID_AUDIO_NONE, "압축안함"},
        ControlRow{"AudioAdpcm", ID_AUDIO_ADPCM, "압축 (ADPCM)"},
        ControlRow{"StampTime", ID_STAMP_TIME, "동영상에 현재시각을 표시합니다."},
        ControlRow{"CaptionOn", ID_CAPTION_ON, "동영상에 사용자 문구를 삽입합니다."},
        ControlRow{"Caption", ID_CAPTION, ""}, ControlRow{"Flip", ID_FLIP, "이미지 상하 뒤집기"},
        ControlRow{"Elapsed", ID_ELAPSED, "00:00:00"}, ControlRow{"Tele", ID_TELE, "Tele"},
        ControlRow{"Wide", ID_WIDE, "Wide"}, ControlRow{"Far", ID_FAR, "Far"},
        ControlRow{"Near", ID_NEAR, "Near"}, ControlRow{"BrightPlus", ID_BRIGHT_PLUS, "Brt. +"},
        ControlRow{"BrightMinus", ID_BRIGHT_MINUS, "Brt. -"}, ControlRow{"Af", ID_AF, "AF"},
        ControlRow{"Awc", ID_AWC, "AWC"}, ControlRow{"FrameRate", ID_FRAME_RATE, "20"},
        ControlRow{"FrameRateLabel", ID_FRAME_RATE_LABEL, "프레임 속도 : "},
        ControlRow{"FrameRateUnit", ID_FRAME_RATE_UNIT, "frame/sec (5~20)"}),
    test::CaseName{});

TEST_F(DialogTest, StartsInItsInitialStateAndKeepsHiddenControlsHidden) {
    start();
    EXPECT_FALSE(get<QWidget>(ID_STOP)->isEnabled());
    EXPECT_FALSE(get<QWidget>(ID_MINUTES)->isEnabled());
    EXPECT_FALSE(get<QWidget>(ID_CAPTION)->isEnabled());
    EXPECT_TRUE(get<QRadioButton>(ID_VIDEO_XVID)->isChecked());
    EXPECT_TRUE(get<QRadioButton>(ID_AUDIO_ADPCM)->isChecked());
    EXPECT_TRUE(get<QWidget>(ID_REC_OFF)->isVisible());
    EXPECT_FALSE(get<QWidget>(ID_REC_ON)->isVisible());
    EXPECT_EQ(get<QWidget>(ID_PICTURE)->geometry(), QRect(0, 0, 512, 384));
    EXPECT_EQ(get<QLabel>(ID_REC_OFF)->pixmap().size(), QSize(33, 33));
    EXPECT_EQ(state.estimate.load(), 456'000u);
    // isVisible is true only when the parents are shown too. start() has shown the dialog, so
    // false here means that the control itself is hidden. It is asked again during and after a
    // recording, when the dialog switches its controls.
    auto hidden = [&] {
        for (int id :
             {ID_VIDEO_MPEG4_LOW, ID_FRAME_RATE, ID_FRAME_RATE_LABEL, ID_FRAME_RATE_UNIT}) {
            if (get<QWidget>(id)->isVisible()) return false;
        }
        return true;
    };
    EXPECT_TRUE(hidden());
    record(dir.file("hidden.avi"), 3);
    EXPECT_TRUE(hidden());
    click(ID_STOP);
    pump(20);
    EXPECT_TRUE(hidden());
}

TEST_F(DialogTest, RadioButtonsSetTheMinutesAndTheEstimate) {
    start();
    click(ID_VIDEO_NONE);
    EXPECT_EQ(text_of(ID_MINUTES), "3");
    EXPECT_EQ(text_of(ID_ESTIMATE).toStdString(), "예상 용량 : 1.98 Gbyte");
    click(ID_AUDIO_NONE);
    EXPECT_EQ(text_of(ID_ESTIMATE).toStdString(), "예상 용량 : 2.01 Gbyte");
    // Kilobytes: 2,103,000 / 1,048,576 = 2.0056, which the label shows as 2.01 Gbyte.
    EXPECT_EQ(state.estimate.load(), 2'103'000u);
    // Also with the time limit off, the Xvid choice puts back 60 minutes.
    click(ID_VIDEO_XVID);
    EXPECT_EQ(text_of(ID_MINUTES), "60");
    EXPECT_EQ(text_of(ID_ESTIMATE).toStdString(), "예상 용량 : 943.36 Mbyte");
    EXPECT_EQ(state.video_compression.load(), VIDEO_XVID);
    EXPECT_EQ(state.audio_compression.load(), AUDIO_NONE);
    click(ID_TIME_LIMIT);
    EXPECT_TRUE(get<QWidget>(ID_MINUTES)->isEnabled());
    // An empty field counts as zero minutes and so as an estimate of zero; setText alone is enough
    // to refresh it.
    get<QLineEdit>(ID_MINUTES)->setText("");
    EXPECT_EQ(text_of(ID_ESTIMATE).toStdString(), "예상 용량 : 0.00 Mbyte");
    click(ID_CAPTION_ON);
    EXPECT_TRUE(get<QWidget>(ID_CAPTION)->isEnabled());
    click(ID_FLIP);
    click(ID_STAMP_TIME);
    EXPECT_EQ(state.flip_on.load(), 1u);
    EXPECT_EQ(state.stamp_time_on.load(), 1u);
    EXPECT_EQ(state.caption_on.load(), 1u);
}

// --- Camera keys ---------------------------------------------------------------------------

struct KeyRow {
    std::string name;
    int press_on;    // key id
    int release_on;  // key id, or 0 for the picture (outside all six keys)
    std::vector<std::uint32_t> words;
};
void PrintTo(const KeyRow& row, std::ostream* os) {
    *os << row.name;
}
class CameraKeyTest : public DialogTest, public ::testing::WithParamInterface<KeyRow> {};

// The mouse events go to the window and not to a button, so the dialog itself has to work out the
// key from the position, for the press and again for the release.
TEST_P(CameraKeyTest, FindsTheKeyByCursorPosition) {
    const auto& row = GetParam();
    start();
    ASSERT_TRUE(preview_running());
    QWindow* window = dialog->windowHandle();
    ASSERT_NE(window, nullptr);
    auto centre = [&](int id) {
        QWidget* w = id ? dialog->control(id) : dialog->control(ID_PICTURE);
        return w->mapTo(dialog.get(), w->rect().center());
    };
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre(row.press_on));
    // The press has to reach the camera before the mouse is released, so that the order of the two
    // words is certain.
    ASSERT_TRUE(pump_until([&] { return !words_after_frame_size().empty(); }, 5'000));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, centre(row.release_on));
    // The outcome is left to the comparison at the end, which prints the words. The further 100 ms
    // catch a word too many, above all a stop in the row that expects none.
    pump_until([&] { return words_after_frame_size().size() >= row.words.size(); }, 2'000);
    pump(100);
    EXPECT_EQ(words_after_frame_size(), row.words);
}

// Each of the six keys has its own word on the press, and they share 0x002F0005 on the release.
// The release needs a key under the cursor but not the same one: Tele released over Near still
// stops, while Wide released over the picture sends nothing more.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraKeyTest,
    ::testing::Values(
        KeyRow{"TeleHeldAndReleased", ID_TELE, ID_TELE, {0x00260005, 0x002F0005}},
        KeyRow{"Wide", ID_WIDE, ID_WIDE, {0x0026000A, 0x002F0005}},
        KeyRow{"Far", ID_FAR, ID_FAR, {0x00250005, 0x002F0005}},
        KeyRow{"Near", ID_NEAR, ID_NEAR, {0x0025000A, 0x002F0005}},
        KeyRow{"BrightPlus", ID_BRIGHT_PLUS, ID_BRIGHT_PLUS, {0x00210005, 0x002F0005}},
        KeyRow{"BrightMinus", ID_BRIGHT_MINUS, ID_BRIGHT_MINUS, {0x0021000A, 0x002F0005}},
        KeyRow{"ReleasedOverAnotherKeyStops", ID_TELE, ID_NEAR, {0x00260005, 0x002F0005}},
        KeyRow{"ReleasedElsewhereQueuesNoStop", ID_WIDE, 0, {0x0026000A}}),
    test::CaseName{});

TEST_F(DialogTest, AfAndAwcAreSentOnAClick) {
    start();
    ASSERT_TRUE(preview_running());
    click(ID_AF);
    ASSERT_TRUE(pump_until([&] { return words_after_frame_size().size() >= 1; }, 5'000));
    click(ID_AWC);
    ASSERT_TRUE(pump_until([&] { return words_after_frame_size().size() >= 2; }, 5'000));
    EXPECT_EQ(words_after_frame_size(), (std::vector<std::uint32_t>{0x00020005u, 0x00010005u}));
}

// --- Capture -------------------------------------------------------------------------------

struct CaptionRow {
    std::string name;
    std::string caption;
    bool accepted;
};
void PrintTo(const CaptionRow& row, std::ostream* os) {
    *os << row.name;
}
class CaptionLimitTest : public DialogTest, public ::testing::WithParamInterface<CaptionRow> {};

TEST_P(CaptionLimitTest, ChecksTheCaptionBeforeAskingForAFile) {
    start();
    click(ID_CAPTION_ON);
    get<QLineEdit>(ID_CAPTION)->setText(QString::fromStdString(GetParam().caption));
    chosen = std::nullopt;  // cancel the save dialog
    click(ID_CAPTURE);
    pump(20);
    if (GetParam().accepted) {
        EXPECT_TRUE(captions().empty());
        EXPECT_EQ(files_asked, 1);
        EXPECT_EQ(state.caption(), GetParam().caption);
    } else {
        ASSERT_EQ(captions(), std::vector<std::string>{"Error (AVI00001)"});
        EXPECT_EQ(presenter.messages()[0].text, TEXT_CAPTION_TOO_LONG);
        EXPECT_EQ(files_asked, 0);
        EXPECT_EQ(QApplication::focusWidget(), dialog->control(ID_CAPTION));
        EXPECT_EQ(state.streaming.load(), 1u);  // the preview goes on
    }
    EXPECT_TRUE(preview_running());
}

std::string times(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// The limit is 50 bytes with a Hangul syllable counted as two: 25 syllables make 50 and pass, 26
// make 52 and fail. It is not the UTF-8 length, in which 25 syllables would already be 75 bytes.
INSTANTIATE_TEST_SUITE_P(Table, CaptionLimitTest,
                         ::testing::Values(CaptionRow{"FiftyBytes", times("a", 50), true},
                                           CaptionRow{"FiftyOneBytes", times("a", 51), false},
                                           CaptionRow{"TwentyFiveKorean", times("강", 25), true},
                                           CaptionRow{"TwentySixKorean", times("강", 26), false}),
                         test::CaseName{});

TEST_F(DialogTest, CancellingTheSaveDialogResumesThePreviewAndWritesNothing) {
    start();
    // Capture interrupts the preview while it asks for a file, so after Cancel exactly one new
    // stream start has to follow.
    const auto starts = dialog->engine().stream_starts();
    chosen = std::nullopt;
    click(ID_CAPTURE);
    EXPECT_EQ(files_asked, 1);
    EXPECT_EQ(dialog->engine().stream_starts(), starts + 1);
    EXPECT_EQ(state.recording.load(), 0u);
    EXPECT_TRUE(preview_running());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(captions().empty());
}

TEST_F(DialogTest, CaptureAndStopWriteTheFileAndRestartThePreview) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    start();
    const std::string path = dir.file("lesson.avi");
    record(path, 5);
    EXPECT_TRUE(get<QWidget>(ID_REC_ON)->isVisible());
    EXPECT_FALSE(get<QWidget>(ID_REC_OFF)->isVisible());
    EXPECT_TRUE(get<QWidget>(ID_STOP)->isEnabled());
    EXPECT_FALSE(get<QWidget>(ID_CAPTURE)->isEnabled());
    for (int id : {ID_STAMP_TIME, ID_CAPTION_ON, ID_TIME_LIMIT, ID_FLIP, ID_VIDEO_NONE,
                   ID_VIDEO_XVID, ID_AUDIO_NONE, ID_AUDIO_ADPCM, ID_MINUTES, ID_CAPTION}) {
        EXPECT_FALSE(get<QWidget>(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(get<QWidget>(ID_EXIT)->isEnabled());
    EXPECT_TRUE(get<QWidget>(ID_TELE)->isEnabled());
    // While the box is up, the indicator already shows grey and the display is reset.
    bool grey_at_box = false;
    // Called while the box is up, which is the only moment at which the order of reset and box can
    // be seen; afterwards both have happened.
    presenter.on_present = [&](const ShownMessage&) {
        grey_at_box = get<QWidget>(ID_REC_OFF)->isVisible() && text_of(ID_ELAPSED) == "00:00:00";
    };
    click(ID_STOP);
    ASSERT_EQ(captions(), std::vector<std::string>{"Capture Process"});
    EXPECT_EQ(presenter.messages()[0].text, TEXT_SAVE_COMPLETE);
    EXPECT_EQ(presenter.messages()[0].icon, link::MessageIcon::INFORMATION);
    EXPECT_TRUE(grey_at_box);
    EXPECT_FALSE(get<QWidget>(ID_STOP)->isEnabled());
    EXPECT_TRUE(get<QWidget>(ID_CAPTURE)->isEnabled());
    EXPECT_TRUE(get<QWidget>(ID_VIDEO_XVID)->isEnabled());
    EXPECT_FALSE(get<QWidget>(ID_MINUTES)->isEnabled());  // time limit off
    EXPECT_TRUE(preview_running());
    const auto report = dialog->engine().last_recording();
    EXPECT_TRUE(report.finished);
    auto probe = ffprobe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ((*probe.video)["codec_tag_string"], "XVID");
    // The frames that ffprobe decodes from the file must equal the engine's own count, which shows
    // that Stop lost none on the way through the encoder. ffprobe gives its numbers as text.
    EXPECT_EQ((*probe.video)["nb_read_frames"], std::to_string(report.frames_delivered));
}

TEST_F(DialogTest, TimeLimitOfZeroMinutesEndsAtTheFirstTimerMessage) {
    start();
    click(ID_TIME_LIMIT);
    // Zero is a valid limit and does not mean "no limit": the first timer message finds the time
    // used up and ends the recording by itself.
    get<QLineEdit>(ID_MINUTES)->setText("0");
    chosen = dir.file("zero.avi");
    click(ID_CAPTURE);
    ASSERT_TRUE(pump_until([&] { return !captions().empty(); }, 10'000));
    EXPECT_EQ(captions(), std::vector<std::string>{"Capture Process"});
    EXPECT_TRUE(pump_until([&] { return get<QWidget>(ID_CAPTURE)->isEnabled(); }, 2'000));
    EXPECT_FALSE(get<QWidget>(ID_STOP)->isEnabled());
    EXPECT_TRUE(get<QWidget>(ID_REC_OFF)->isVisible());
    EXPECT_TRUE(get<QWidget>(ID_MINUTES)->isEnabled());  // time limit on
    // The box does not prove that the file is closed, so the engine's report is awaited before the
    // file is looked for.
    ASSERT_TRUE(pump_until([&] { return dialog->engine().last_recording().finished; }, 5'000));
    EXPECT_TRUE(std::filesystem::exists(dir.file("zero.avi")));
    EXPECT_TRUE(preview_running());
}

TEST_F(DialogTest, TimeLimitEndsTheRecordingAfterItsMinutes) {
    // Replaces the divisor from SetUp and comes before start(), so that the dialog runs with it
    // from the beginning.
    platform::set_time_divisor(12);  // a minute in five seconds
    start();
    click(ID_TIME_LIMIT);
    get<QLineEdit>(ID_MINUTES)->setText("1");
    // Read before the click, so the measured time can only be longer than the recording. The
    // minute lasts 60 / 12 = 5 s, and 4.9 leaves a little room for timer rounding.
    const auto started = std::chrono::steady_clock::now();
    record(dir.file("minute.avi"), 1);
    ASSERT_TRUE(pump_until([&] { return !captions().empty(); }, 20'000));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(captions(), std::vector<std::string>{"Capture Process"});
    EXPECT_GT(seconds, 4.9);
    EXPECT_TRUE(pump_until(
        [&] { return state.recording.load() == 0 && dialog->engine().last_recording().finished; },
        5'000));
}

TEST_F(DialogTest, LongTimeLimitsDoNotWrap) {
    start();
    click(ID_TIME_LIMIT);
    // 71,583 minutes: the 32-bit period would wrap to 12,704 ms; the recording must go on.
    get<QLineEdit>(ID_MINUTES)->setText("71583");
    // No known free space, so the huge estimate cannot refuse the recording before the timer is
    // tried.
    volumes.free = std::nullopt;
    record(dir.file("long.avi"), 1);
    // 71,583 x 60,000 ms is 4,294,980,000, which is 12,704 above 2 to the power of 32. A wrapped
    // timer would fire after 12,704 / 5 = 2,540 real milliseconds, so waiting 300 more would catch
    // it.
    pump(12'704 / DIVISOR + 300);
    EXPECT_TRUE(captions().empty());
    EXPECT_EQ(state.recording.load(), 1u);
    click(ID_STOP);
}

TEST_F(DialogTest, ElapsedDisplayWrapsAfter24Hours) {
    start();
    record(dir.file("elapsed.avi"), 1);
    // 25 h 3 min are 90,180 s; less one day of 86,400 s leaves 3,780 s, shown as 01:03:00. The
    // handler is called directly, so this check does not wait for the timer.
    wall += 25 * 3'600 + 3 * 60;
    dialog->on_elapsed_timer();
    EXPECT_EQ(text_of(ID_ELAPSED), "01:03:00");
    wall += 1;
    ASSERT_TRUE(
        pump_until([&] { return text_of(ID_ELAPSED) == "01:03:01"; }, 2'000));  // timer 2 itself
    click(ID_STOP);
}

// --- Storage checks ------------------------------------------------------------------------

TEST_F(DialogTest, EstimateEqualToTheFreeSpaceRefusesTheRecording) {
    start();
    // The free space is compared only with a time limit set. It stays at 60 minutes, whose
    // estimate is 456,000 kilobytes.
    click(ID_TIME_LIMIT);
    // Exactly the estimate in bytes, 466,944,000. Equal is not enough: the free space has to be
    // greater.
    volumes.free = 456'000ull * 1'024;
    chosen = dir.file("nospace.avi");
    click(ID_CAPTURE);
    ASSERT_EQ(captions(), std::vector<std::string>{"Error (AVI00002)"});
    EXPECT_EQ(presenter.messages()[0].text, TEXT_NO_SPACE);
    EXPECT_EQ(state.recording.load(), 0u);
    EXPECT_TRUE(preview_running());
    EXPECT_FALSE(std::filesystem::exists(dir.file("nospace.avi")));
    // One kilobyte more and it starts.
    volumes.free = 456'001ull * 1'024;
    click(ID_CAPTURE);
    EXPECT_EQ(state.recording.load(), 1u);
    click(ID_STOP);
}

TEST_F(DialogTest, WithoutTimeLimitTheFreeSpaceIsNotChecked) {
    start();
    volumes.free = 0;
    record(dir.file("unchecked.avi"), 2);
    EXPECT_EQ(volumes.free_asked.load(), 0);
    EXPECT_TRUE(captions().empty());
    click(ID_STOP);
}

struct FsRow {
    std::string name;
    std::string fs;
    bool notice;
};
void PrintTo(const FsRow& row, std::ostream* os) {
    *os << row.name;
}
class FileSystemNoticeTest : public DialogTest, public ::testing::WithParamInterface<FsRow> {};

TEST_P(FileSystemNoticeTest, ShowsTheFatNoticeBeforeRecording) {
    start();
    volumes.fs = GetParam().fs;
    // Starts as true so that the check below also fails if no box appears.
    bool stream_started_at_box = true;
    presenter.on_present = [&](const ShownMessage&) {
        stream_started_at_box = state.recording.load() == 1;
    };
    record(dir.file("fs.avi"), 2);
    if (GetParam().notice) {
        ASSERT_EQ(captions(), std::vector<std::string>{"Infomation"});
        EXPECT_EQ(presenter.messages()[0].text, TEXT_FAT32_NOTICE);
        EXPECT_EQ(presenter.messages()[0].icon, link::MessageIcon::INFORMATION);
        EXPECT_FALSE(stream_started_at_box);
    } else {
        EXPECT_TRUE(captions().empty());
    }
    // Stop raises the box of the finished recording, which would call the hook again.
    presenter.on_present = nullptr;
    click(ID_STOP);
}

// vfat and a FUSE mount of FAT count as limited; exfat does not, although its name contains the
// letters fat.
INSTANTIATE_TEST_SUITE_P(Table, FileSystemNoticeTest,
                         ::testing::Values(FsRow{"Vfat", "vfat", true},
                                           FsRow{"FuseFat", "fuse.fusefat", true},
                                           FsRow{"Ext4", "ext4", false},
                                           FsRow{"Exfat", "exfat", false},
                                           FsRow{"Ntfs", "ntfs3", false}),
                         test::CaseName{});

// A real FAT volume: an image made with mkfs.vfat, mounted by the kernel or, where the kernel
// has no vfat, by fusefat.
class FatVolume {
  public:
    // Tries each step in turn and returns at the first that decides. Afterwards either one of the
    // two flags is set or why holds the reason, which the test gives when it skips.
    FatVolume(const std::string& base, std::string* why)
        : image_(base + "/fat.img"), mount_(base + "/fat") {
        if (geteuid() != 0) {
            *why = "mounting a FAT image needs root";
            return;
        }
        std::filesystem::create_directory(mount_);
        if (std::system(
                ("truncate -s 16M '" + image_ + "' && mkfs.vfat '" + image_ + "' >/dev/null 2>&1")
                    .c_str()) != 0) {
            *why = "mkfs.vfat failed (Debian package dosfstools)";
            return;
        }
        if (std::system(
                ("mount -o loop '" + image_ + "' '" + mount_ + "' >/dev/null 2>&1").c_str()) == 0) {
            kernel_ = true;
            return;
        }
        if (std::system(
                ("fusefat -o rw+ '" + image_ + "' '" + mount_ + "' >/dev/null 2>&1").c_str()) ==
            0) {
            fuse_ = true;
            return;
        }
        *why =
            "neither the kernel (vfat) nor fusefat (Debian package fusefat) could mount the image";
    }
    // Undoes the mount in the way it was made. It has to run before the folder around it is
    // deleted, so a FatVolume is declared after its TempDir.
    ~FatVolume() {
        if (kernel_) (void)std::system(("umount '" + mount_ + "'").c_str());
        if (fuse_)
            (void)std::system(
                ("fusermount -u '" + mount_ + "' || umount '" + mount_ + "'").c_str());
    }
    bool mounted() const { return kernel_ || fuse_; }
    const std::string& folder() const { return mount_; }

  private:
    std::string image_;
    std::string mount_;
    bool kernel_ = false;
    bool fuse_ = false;
};

class RealFatVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override { ensure_qt_application(); }
};

TEST_F(RealFatVolumeTest, TheNoticeFollowsTheVolumeOfTheChosenFile) {
    TempDir dir;
    std::string why;
    FatVolume fat(dir.path(), &why);
    if (!fat.mounted()) GTEST_SKIP() << "no FAT volume: " << why;
    SystemVolumeInfo volumes;
    const auto fs = volumes.file_system(fat.folder());
    ASSERT_TRUE(fs.has_value());
    EXPECT_TRUE(has_fat_file_limit(*fs)) << *fs;
    // The folder around the mount lies on another file system, so the answer must follow the path
    // and cannot be a constant.
    EXPECT_FALSE(has_fat_file_limit(*volumes.file_system(dir.path())));
}

// --- Problems found after the file was chosen ----------------------------------------------

enum class LateProblem { NO_SOUND, READ_ONLY_FOLDER, FOLDER_GONE };

struct LateProblemRow {
    std::string name;
    LateProblem problem;
    std::string caption;
};
void PrintTo(const LateProblemRow& row, std::ostream* os) {
    *os << row.name;
}
class LateProblemTest : public DialogTest, public ::testing::WithParamInterface<LateProblemRow> {};

// Once the recording has started, every failure ends the program (there is no way back to the
// preview); what it must not leave is an empty file.
TEST_P(LateProblemTest, EndsTheProgramAndLeavesNoEmptyFile) {
    const LateProblemRow& row = GetParam();
    std::unique_ptr<test::ReadOnlyFolder> locked;
    std::string path = dir.file("late.avi");
    switch (row.problem) {
        case LateProblem::NO_SOUND:
            // start() hands the pace to the engine, so it has to be set before that.
            sound = FakeSoundInput::Pace::NONE;
            break;
        case LateProblem::READ_ONLY_FOLDER:
            locked = std::make_unique<test::ReadOnlyFolder>(dir.file("locked"));
            if (!locked->ready()) GTEST_SKIP() << locked->why();
            path = locked->path() + "/late.avi";
            break;
        case LateProblem::FOLDER_GONE:
            // The folder is never created, which to the recorder looks like one that went away
            // after the choice.
            path = dir.file("gone/late.avi");
            break;
    }
    start();
    ASSERT_TRUE(preview_running());
    chosen = path;
    click(ID_CAPTURE);
    ASSERT_TRUE(pump_until([&] { return dialog->ended(); }, 20'000));
    // Ends the dialog before the file is looked for. TearDown calls destroy() a second time, so it
    // has to stand being repeated.
    dialog->destroy();
    EXPECT_EQ(captions(), std::vector<std::string>{row.caption});
    EXPECT_FALSE(std::filesystem::exists(path)) << "an empty recording was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateProblemTest,
    ::testing::Values(
        LateProblemRow{"NoSound", LateProblem::NO_SOUND, "Error (AVI00032)"},
        LateProblemRow{"ReadOnlyFolder", LateProblem::READ_ONLY_FOLDER, "Error (AVI00024)"},
        LateProblemRow{"FolderGoneAfterTheChoice", LateProblem::FOLDER_GONE, "Error (AVI00024)"}),
    test::CaseName{});

struct EmptyRecordingRow {
    std::string name;
    bool started;
    int failure_code;
    std::uint64_t frames;
    bool removed;
};
void PrintTo(const EmptyRecordingRow& row, std::ostream* os) {
    *os << row.name;
}
class EmptyRecordingTest : public ::testing::TestWithParam<EmptyRecordingRow> {};

TEST_P(EmptyRecordingTest, OnlyAFileThatAFailureLeftWithoutFramesGoes) {
    const EmptyRecordingRow& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("sample.avi");
    std::fclose(std::fopen(path.c_str(), "w"));
    RecordingReport report;
    report.started = row.started;
    report.finished = true;
    report.failure_code = row.failure_code;
    report.frames_delivered = row.frames;
    EXPECT_EQ(remove_empty_failed_recording(report, path), row.removed);
    EXPECT_EQ(std::filesystem::exists(path), !row.removed);
}

// The file goes only if the chain started, a failure code is set and no frame was delivered. Each
// of the three rows that keep the file breaks one of these conditions: started is false, frames is
// 12, or the code is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, EmptyRecordingTest,
    ::testing::Values(EmptyRecordingRow{"NoSoundBeforeTheFirstFrame", true, 32, 0, true},
                      // The file at the path is the user's, untouched by a chain that never ran.
                      EmptyRecordingRow{"RefusedOutputFile", false, 24, 0, false},
                      EmptyRecordingRow{"FailureAfterFrames", true, 30, 12, false},
                      EmptyRecordingRow{"StoppedBeforeTheFirstFrame", true, 0, 0, false}),
    test::CaseName{});

TEST_F(DialogTest, AFailureAfterTheFirstFrameKeepsWhatWasRecorded) {
    start();
    record(dir.file("kept.avi"), 3);
    // The camera goes away mid-recording: the file keeps its frames.
    sim->unplug_now();
    ASSERT_TRUE(pump_until([&] { return dialog->ended(); }, 20'000));
    dialog->destroy();
    EXPECT_GT(dialog->engine().last_recording().frames_delivered, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("kept.avi")));
}

// --- The codec fall-back in the dialog -----------------------------------------------------

TEST_F(DialogTest, MissingXvidShowsUncompressedAndTheNextRecordingTriesAgain) {
    // Both names are hidden, so that neither encoder can serve the Xvid choice. It is set before
    // start(), which hands the catalog to the engine.
    catalog.hidden = {"libxvid", "mpeg4"};
    start();
    const QString estimate = text_of(ID_ESTIMATE);
    for (int recording = 1; recording <= 2; ++recording) {
        record(dir.file("nocodec" + std::to_string(recording) + ".avi"), 3);
        ASSERT_TRUE(
            pump_until([&] { return get<QRadioButton>(ID_VIDEO_NONE)->isChecked(); }, 5'000));
        EXPECT_FALSE(get<QRadioButton>(ID_VIDEO_XVID)->isChecked());
        // The radio shows what is really recorded, but the user's choice stays in state. That is
        // why the second round asks for Xvid again and brings the same error.
        EXPECT_EQ(state.video_compression.load(), VIDEO_XVID);
        EXPECT_EQ(text_of(ID_ESTIMATE), estimate);
        click(ID_STOP);
        // The radio shows the choice of the last recording until the user picks again.
        get<QRadioButton>(ID_VIDEO_XVID)->setChecked(true);
    }
    EXPECT_EQ(captions(), (std::vector<std::string>{"Error (AVI00014)", "Capture Process",
                                                    "Error (AVI00014)", "Capture Process"}));
}

// --- Closing -------------------------------------------------------------------------------

TEST_F(DialogTest, ExitWhileRecordingEndsTheRecordingWithoutTheBox) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    start();
    const std::string path = dir.file("exit.avi");
    record(path, 5);
    click(ID_EXIT);
    EXPECT_TRUE(dialog->ended());
    EXPECT_EQ(state.closing.load(), 1u);
    EXPECT_EQ(state.cancel_done.load(), 1u);
    dialog->destroy();
    EXPECT_TRUE(captions().empty());
    const auto report = dialog->engine().last_recording();
    EXPECT_TRUE(report.finished);
    auto probe = ffprobe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ((*probe.video)["nb_read_frames"], std::to_string(report.frames_delivered));
    // The single-instance lock is free again.
    platform::InstanceLock after(lock_name);
    // destroy() has to release it, as the dialog object still exists at this point.
    EXPECT_TRUE(after.held());
}

TEST_F(DialogTest, EscapeAndTheCloseBoxCancel) {
    start();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->ended());
    EXPECT_EQ(state.closing.load(), 1u);
}

TEST_F(DialogTest, CameraUnpluggedDuringThePreviewEndsTheProgram) {
    // The preview runs for 20 frames before the camera goes, so the failure is met by the running
    // stream and not by the start-up checks. It has to raise one box only.
    start("unplug_after_frames=20");
    ASSERT_TRUE(pump_until([&] { return dialog->ended(); }, 10'000));
    EXPECT_EQ(captions(), std::vector<std::string>{std::string(link::CAPTION_ABK00005)});
}

TEST(AboutDialogTest, ShowsNameAndVersion) {
    ensure_qt_application();
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About QVX AVI Capture");
    // Found by its object name, so renaming the label in the dialog breaks this lookup.
    auto* line = about.findChild<QLabel*>("about_line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "QVX AVI Capture 64bit 2.0.0.1");
}

}  // namespace
}  // namespace qvx::test::recorder
