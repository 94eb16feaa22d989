// Which language the programs speak, and that the English translation is compiled in and used:
// --lang before QVX_LANG before the locale; Korean for a Korean one, English for every other.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <optional>

#include "desktop/program_language.h"
#include "link/messages.h"
#include "support/case_name.h"

namespace qvx::test {
namespace {

using desktop::Language;

// The three sources stand in their order of precedence, and "" means that a source says nothing,
// so each row shows which of them decides.
struct LanguageCase {
    const char* name;
    const char* option;
    const char* variable;
    const char* locale;
    // Empty when the option names no known language: "xx" on a Korean locale gives nullopt rather
    // than falling back to Korean, so the caller can tell a wrong option.
    std::optional<Language> language;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguageChoice : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageChoice, OptionThenVariableThenLocale) {
    const LanguageCase& c = GetParam();
    EXPECT_EQ(desktop::choose_language(c.option, c.variable, c.locale), c.language);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageChoice,
    ::testing::Values(LanguageCase{"KoreanLocale", "", "", "ko_KR", Language::KOREAN},
                      LanguageCase{"EnglishLocale", "", "", "en_US", Language::ENGLISH},
                      LanguageCase{"GermanLocaleGetsEnglish", "", "", "de_DE", Language::ENGLISH},
                      LanguageCase{"CLocaleGetsEnglish", "", "", "C", Language::ENGLISH},
                      LanguageCase{"VariableOverLocale", "", "ko", "en_US", Language::KOREAN},
                      LanguageCase{"VariableEnglishOverKoreanLocale", "", "en", "ko_KR",
                                   Language::ENGLISH},
                      LanguageCase{"OptionOverVariable", "en", "ko", "ko_KR", Language::ENGLISH},
                      LanguageCase{"OptionKorean", "ko", "", "en_US", Language::KOREAN},
                      LanguageCase{"OptionWithCountry", "ko_KR", "", "en_US", Language::KOREAN},
                      LanguageCase{"OptionNotALanguage", "xx", "", "ko_KR", std::nullopt}),
    CaseName{});

class TranslationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static because QCoreApplication keeps a reference to argc and the argv pointers for as
        // long as it lives, which is beyond this function.
        static int argc = 1;
        static char name[] = "language_test";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process. If one already exists, app_ stays empty
        // and the reset at the end leaves that other object alone.
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Before the program's own statics go: Qt's end needs them.
    static void TearDownTestSuite() { app_.reset(); }
    static inline std::unique_ptr<QCoreApplication> app_;
};

TEST_F(TranslationTest, EnglishIsCompiledInAndKoreanIsTheTextItself) {
    const std::string korean(link::LINK_LOST_TEXT);
    {
        // The inner block bounds the object's life; without it the Korean check that follows would
        // still run under the English translation.
        const desktop::ProgramLanguage english(Language::ENGLISH);
        // Asserted first, since with no translation loaded the comparison below would fail without
        // telling why.
        ASSERT_TRUE(english.loaded());
        EXPECT_EQ(desktop::shown_string(link::LINK_LOST_TEXT),
                  "The USB connection failed and the program will end.\n"
                  "Check whether the USB cable came out or the camera was switched off.");
        // A text that is not the programs' own passes unchanged.
        EXPECT_EQ(desktop::shown_string("Error (AHL00001)"), "Error (AHL00001)");
    }
    // The translation goes with its object.
    EXPECT_EQ(desktop::shown_string(link::LINK_LOST_TEXT), korean);
    // No loaded() check here: the texts in the source are the Korean ones, so there is no
    // translation that has to be found.
    const desktop::ProgramLanguage own(Language::KOREAN);
    EXPECT_EQ(desktop::shown_string(link::LINK_LOST_TEXT), korean);
}

}  // namespace
}  // namespace qvx::test
