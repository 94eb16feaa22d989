// The programs as a user in an English or a Korean locale starts them, without a camera: the
// message box of the missing camera (AHL00001), its log line and the message on standard error
// are in the locale's language, unless --lang or QVX_LANG chooses another. Run on the offscreen
// platform and under Xvfb (the programs take the platform of this test).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/messages.h"
#include "support/case_name.h"
#include "support/program_run.h"

namespace qvx::test {
namespace {

namespace fs = std::filesystem;

const std::string ENGLISH =
    "The USB connection failed and the program will end.\\n"
    "Check whether the USB cable came out or the camera was switched off.";

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

struct LocaleCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* locale;
    const char* qvx_lang;  // "" leaves QVX_LANG unset
    std::string logged;    // the box's text as the log writes it
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ProgramLocale, TheMissingCamerasBoxSpeaksTheLanguage) {
    const LocaleCase& c = GetParam();
    char tmpl[] = "/tmp/qvx-locale-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directory(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    std::vector<std::string> args = c.args;
    args.push_back("--camera=sim:absent=1");
    const std::string platform =
        std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    const ProgramResult run =
        run_program(c.program, args,
                    {"LANG=" + std::string(c.locale), "LC_ALL=" + std::string(c.locale),
                     "LANGUAGE=", "LC_MESSAGES=", std::string("QVX_LANG=") + c.qvx_lang,
                     "QVX_CAMERA=", "QVX_MESSAGE_AUTOCLOSE=20",
                     "QVX_MESSAGE_LOG=" + (dir / "boxes.log").string(),
                     "XDG_RUNTIME_DIR=" + (dir / "run").string(), "HOME=" + dir.string(),
                     "QT_QPA_PLATFORM=" + platform},
                    dir);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(read_whole_file(dir / "boxes.log"), "Error (AHL00001)\t" + c.logged + "\n");
    const std::string first_line = c.logged.substr(0, c.logged.find("\\n"));
    EXPECT_NE(run.err.find("Error (AHL00001): " + first_line), std::string::npos) << run.err;
    fs::remove_all(dir);
}

const std::string KOREAN = escaped(link::LINK_LOST_TEXT);

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramLocale,
    ::testing::Values(
        LocaleCase{"ViewerEnglishLocale", QVX_VIEW, {}, "en_US.UTF-8", "", ENGLISH},
        LocaleCase{"ViewerKoreanLocale", QVX_VIEW, {}, "ko_KR.UTF-8", "", KOREAN},
        LocaleCase{"RecorderEnglishLocale", QVX_AVICAP, {}, "en_US.UTF-8", "", ENGLISH},
        LocaleCase{"RecorderKoreanLocale", QVX_AVICAP, {}, "ko_KR.UTF-8", "", KOREAN},
        LocaleCase{"ViewerFrenchLocaleGetsEnglish", QVX_VIEW, {}, "fr_FR.UTF-8", "", ENGLISH},
        LocaleCase{
            "ViewerLangOverTheLocale", QVX_VIEW, {"--lang", "en"}, "ko_KR.UTF-8", "", ENGLISH},
        LocaleCase{"RecorderVariableOverTheLocale", QVX_AVICAP, {}, "en_US.UTF-8", "ko", KOREAN},
        LocaleCase{"RecorderLangOverTheVariable",
                   QVX_AVICAP,
                   {"--lang=en"},
                   "ko_KR.UTF-8",
                   "ko",
                   ENGLISH}),
    CaseName{});

}  // namespace
}  // namespace qvx::test
