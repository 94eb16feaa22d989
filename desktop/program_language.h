#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QTranslator;

namespace qvx::desktop {

// The programs' texts are their own Korean ones (marked with QVX_TEXT), which a Korean locale
// sees as they stand; every other locale sees their English translation
// (resources/translations/qvx_en.ts, compiled in). A window or box translates a text where it
// shows it, with these.
inline constexpr const char* TEXT_CONTEXT = "qvx";

// The text in the program's language. Callable from any thread.
QString shown_text(std::string_view text);
std::string shown_string(std::string_view text);

enum class Language { KOREAN, ENGLISH };

// The language from the command line's --lang (empty: not given), else QVX_LANG (empty: not
// set), else the locale's name: Korean for ko, ko_KR and the like, English for the rest. Empty
// when the command line names no language that Qt knows.
std::optional<Language> choose_language(const std::string& option, const std::string& variable,
                                        const std::string& locale_name);

// Installs the translation of `language` into the application while it lives. After the
// application object, on its thread.
class ProgramLanguage {
  public:
    explicit ProgramLanguage(Language language);
    ~ProgramLanguage();
    ProgramLanguage(const ProgramLanguage&) = delete;
    ProgramLanguage& operator=(const ProgramLanguage&) = delete;

    // False when the translation could not be loaded (the texts then stay Korean).
    bool loaded() const { return loaded_; }

  private:
    std::unique_ptr<QTranslator> translator_;
    bool loaded_ = true;
};

}  // namespace qvx::desktop
