/*
 * Chooses between Korean and English and looks texts up through Qt's translator. The source text
 * is itself the key, and translate() returns it unchanged when no translation is found, so Korean
 * installs nothing. Texts looked up before ProgramLanguage is constructed, or after it is
 * destroyed, therefore come out untranslated.
 */
#include "desktop/program_language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

// Outside any namespace, as Qt's resource initialiser requires.
static void init_translations() {
    Q_INIT_RESOURCE(qvx_desktop_translations);
}

namespace qvx::desktop {

QString shown_text(std::string_view text) {
    // translate() needs a terminated string, which a string_view does not promise.
    const std::string source(text);
    return QCoreApplication::translate(TEXT_CONTEXT, source.c_str());
}

std::string shown_string(std::string_view text) {
    return shown_text(text).toStdString();
}

std::optional<Language> choose_language(const std::string& option, const std::string& variable,
                                        const std::string& locale_name) {
    const auto language_of = [](const std::string& name) {
        return QLocale(QString::fromStdString(name)).language();
    };
    if (!option.empty()) {
        const QLocale::Language named = language_of(option);
        // "en", "ko", "de_CH"...: a language Qt knows; QLocale reads anything else as C.
        if (named == QLocale::C && option != "C") return std::nullopt;
        return named == QLocale::Korean ? Language::KOREAN : Language::ENGLISH;
    }
    // A set variable hides the locale even when Qt does not know it: QVX_LANG=xx under ko_KR gives
    // English, not Korean and not an error.
    const std::string& name = variable.empty() ? locale_name : variable;
    return language_of(name) == QLocale::Korean ? Language::KOREAN : Language::ENGLISH;
}

ProgramLanguage::ProgramLanguage(Language language) {
    if (language == Language::KOREAN) return;  // the texts themselves
    init_translations();
    translator_ = std::make_unique<QTranslator>();
    loaded_ = translator_->load(QStringLiteral(":/i18n/qvx_en.qm")) &&
              QCoreApplication::installTranslator(translator_.get());
}

ProgramLanguage::~ProgramLanguage() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

}  // namespace qvx::desktop
