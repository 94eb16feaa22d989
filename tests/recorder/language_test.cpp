// The recorder in an English and in a Korean locale: the language is chosen from the locale as
// the program chooses it, and the message box of a missing camera (AHL00001) and the dialog's
// options speak it. Run on the offscreen platform and under Xvfb.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "desktop/program_language.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "recorder/control_ids.h"
#include "recorder/main_dialog.h"
#include "recorder/recorder_app.h"
#include "recorder_test_support.h"
#include "support/case_name.h"

namespace qvx::test::recorder {
namespace {

using namespace qvx::recorder;

// One row holds the texts expected under one locale. estimate_start is only the beginning of the
// estimate's text, since a size follows it; link_lost is a std::string because the Korean row
// builds it from a constant of the link.
struct LanguageCase {
    const char* name;
    const char* locale;
    std::string link_lost;
    const char* time_limit;
    const char* capture;
    const char* stamp_time;
    const char* video_none;
    const char* estimate_start;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class RecorderLanguage : public ::testing::TestWithParam<LanguageCase> {
  protected:
    // The Qt application comes first because the dialog's widgets need it. A failed ASSERT in here
    // skips the test body, yet GoogleTest still calls TearDown().
    void SetUp() override {
        ensure_qt_application();
        warm_up_camera();
        platform::set_time_divisor(5);
        const auto language = desktop::choose_language("", "", GetParam().locale);
        ASSERT_TRUE(language);
        language_ = std::make_unique<desktop::ProgramLanguage>(*language);
        ASSERT_TRUE(language_->loaded());
    }
    // Can run with no dialog, after a failed SetUp() or start(). The relay is detached while the
    // dialog still exists, so that it is not left pointing at a freed host; the link goes only
    // after the dialog that was built on it, and the time divisor returns to 1 for later tests.
    void TearDown() override {
        if (dialog_) {
            dialog_->destroy();
            relay_.attach(nullptr);
            dialog_.reset();
        }
        link_.reset();
        language_.reset();
        platform::set_time_divisor(1);
    }

    // The dialog on the simulated camera, started as the program starts it.
    void start(const std::string& sim_options) {
        std::string why;
        const auto parsed = sim::SimOptions::parse(sim_options, &why);
        ASSERT_TRUE(parsed) << why;
        // The link needs its relay before a dialog can exist, and the dialog needs the link.
        // attach() closes the circle below, ahead of init_dialog(), so that messages caused by the
        // initialisation find a host.
        link_ = std::make_unique<link::CameraLink>(sim::make_sim_kit(*parsed), relay_);
        link_->open_device();
        DialogServices services;
        services.presenter = &presenter_;
        // Process id and counter together keep the lock names apart, between test programs running
        // side by side and between the dialogs of one run: process 4711 uses the endings 4711-0,
        // 4711-1 and so on.
        static std::atomic<int> counter{0};
        services.instance_lock_name =
            "qvx-recorder-language-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        services.choose_file = [] { return std::optional<std::string>(); };
        services.engine.make_sound_input = FakeSoundInput::factory(FakeSoundInput::Pace::NONE);
        dialog_ = std::make_unique<CZozIRUDlg>(state_, *link_, std::move(services));
        relay_.attach(&dialog_->host());
        dialog_->init_dialog();
    }
    // qobject_cast gives null for null, so an id without a control reaches the last line, and the
    // comparison fails with the id in its output instead of crashing.
    QString text_of(int id) {
        QWidget* w = dialog_->control(id);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        return QString("(no control %1)").arg(id);
    }

    std::unique_ptr<desktop::ProgramLanguage> language_;
    RecordingPresenter presenter_;
    HostRelay relay_;
    RecorderState state_;
    std::unique_ptr<link::CameraLink> link_;
    std::unique_ptr<CZozIRUDlg> dialog_;
};

TEST_P(RecorderLanguage, TheMissingCamerasBoxSpeaksIt) {
    start("absent=1");
    // The wait runs the event loop, ends at the first message and gives up after ten seconds; the
    // ASSERT then keeps [0] from reading an empty list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter_.messages().empty(); }, 10'000));
    EXPECT_EQ(presenter_.messages()[0].caption, std::string(link::CAPTION_AHL00001));
    EXPECT_EQ(presenter_.messages()[0].text, GetParam().link_lost);
}

TEST_P(RecorderLanguage, TheDialogsOptionsSpeakIt) {
    const LanguageCase& c = GetParam();
    start("busy=0");
    EXPECT_EQ(text_of(ID_TIME_LIMIT).toStdString(), c.time_limit);
    // The expected texts keep their ampersand, because Qt returns the shortcut mark as part of a
    // button's text.
    EXPECT_EQ(text_of(ID_CAPTURE).toStdString(), c.capture);
    EXPECT_EQ(text_of(ID_STAMP_TIME).toStdString(), c.stamp_time);
    EXPECT_EQ(text_of(ID_VIDEO_NONE).toStdString(), c.video_none);
    EXPECT_TRUE(text_of(ID_ESTIMATE).startsWith(QString::fromUtf8(c.estimate_start)))
        << text_of(ID_ESTIMATE).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, RecorderLanguage,
    ::testing::Values(
        LanguageCase{"English", "en_GB",
                     "The USB connection failed and the program will end.\n"
                     "Check whether the USB cable came out or the camera was switched off.",
                     "Limit the recording time", "&Capture", "Show the current time in the video.",
                     "Uncompressed", "Estimated size: "},
        LanguageCase{"Korean", "ko_KR", std::string(link::LINK_LOST_TEXT), "동영상 캡쳐 시간 제한",
                     "캡쳐(&C)", "동영상에 현재시각을 표시합니다.", "압축안함", "예상 용량 : "}),
    test::CaseName{});

}  // namespace
}  // namespace qvx::test::recorder
