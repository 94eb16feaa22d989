// The viewer in an English and in a Korean locale: the language is chosen from the locale as the
// program chooses it, and the message box of a missing camera (AHL00001), the options dialog and
// the keys' tool tips and accessible names speak it. Run on the offscreen platform and under
// Xvfb.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "desktop/program_language.h"
#include "link/messages.h"
#include "support/case_name.h"
#include "viewer/control_ids.h"
#include "viewer/control_panel.h"
#include "viewer/main_window.h"
#include "viewer/options_dialog.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct LanguageCase {
    const char* name;
    const char* locale;
    std::string link_lost;
    const char* safe_mode;
    const char* change;
    const char* delay_group;
    const char* quick_tip;
    const char* freeze_tip;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class ViewerLanguage : public ::testing::TestWithParam<LanguageCase> {
  protected:
    void SetUp() override {
        const auto language = desktop::choose_language("", "", GetParam().locale);
        ASSERT_TRUE(language);
        language_ = std::make_unique<desktop::ProgramLanguage>(*language);
        ASSERT_TRUE(language_->loaded());
    }
    void TearDown() override { language_.reset(); }
    std::unique_ptr<desktop::ProgramLanguage> language_;
};

TEST_P(ViewerLanguage, TheMissingCamerasBoxSpeaksIt) {
    ViewerRun::Setup setup;
    setup.sim_options = "absent=1";
    ViewerRun run(setup);
    EXPECT_FALSE(run.viewer().start());
    ASSERT_EQ(run.messages().size(), 1u);
    EXPECT_EQ(run.messages()[0].caption, std::string(link::CAPTION_AHL00001));
    EXPECT_EQ(run.messages()[0].text, GetParam().link_lost);
}

TEST_P(ViewerLanguage, TheOptionsDialogAndTheKeysSpeakIt) {
    const LanguageCase& c = GetParam();
    ViewerRun run({});
    ASSERT_TRUE(run.start_and_wait_for_picture()) << ::testing::PrintToString(run.captions());
    run.viewer().show_options();
    auto* dialog = run.viewer().main_window()->findChild<viewer::OptionsDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(wait_for([&] { return dialog->isVisible(); }));
    auto* safe_mode = qobject_cast<QCheckBox*>(dialog->control(viewer::OPTIONS_SAFE_MODE));
    auto* change = qobject_cast<QPushButton*>(dialog->control(viewer::OPTIONS_CHANGE));
    auto* delay = qobject_cast<QGroupBox*>(dialog->control(viewer::OPTIONS_DELAY_GROUP));
    ASSERT_TRUE(safe_mode && change && delay);
    EXPECT_EQ(safe_mode->text().toStdString(), c.safe_mode);
    EXPECT_EQ(change->text().toStdString(), c.change);
    EXPECT_EQ(delay->title().toStdString(), c.delay_group);

    // A key whose face is an abbreviation says what it does, to the eye and to a screen reader.
    auto* quick = run.viewer().main_window()->key(viewer::MAIN_QUICK);
    auto* freeze = run.viewer().control_panel()->key(viewer::PANEL_FREEZE);
    ASSERT_TRUE(quick && freeze);
    EXPECT_EQ(quick->toolTip().toStdString(), c.quick_tip);
    EXPECT_EQ(quick->accessibleName().toStdString(), c.quick_tip);
    EXPECT_EQ(freeze->toolTip().toStdString(), c.freeze_tip);
    EXPECT_EQ(freeze->accessibleName().toStdString(), c.freeze_tip);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ViewerLanguage,
    ::testing::Values(
        LanguageCase{"English", "en_US",
                     "The USB connection failed and the program will end.\n"
                     "Check whether the USB cable came out or the camera was switched off.",
                     "Safe mode (for low-end graphics cards)", "Change",
                     " Mini bar auto-hide time ", "Quick save (F2)", "Freeze the camera picture"},
        LanguageCase{"Korean", "ko_KR", std::string(link::LINK_LOST_TEXT),
                     "안전모드 (저사양 그래픽카드에서 사용)", "변경", " 미니바 자동 숨김 시간 ",
                     "빠른 저장 (F2)", "카메라 화면 정지 (Freeze)"}),
    CaseName{});

}  // namespace
}  // namespace qvx::test
