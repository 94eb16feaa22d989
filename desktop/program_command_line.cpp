/*
 * Parses the programs' own options in two passes that share one option table but no parse result.
 * The early pass looks only for help and version and ignores errors; the later one treats any
 * error or leftover argument as fatal. A returned status means the program should end with it, an
 * empty optional that it goes on. The camera and language accessors hold their final values only
 * after the later pass succeeds.
 */
#include "desktop/program_command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <cstdio>

#include "desktop/program_exit.h"
#include "qvx_version.h"

namespace qvx::desktop {

namespace {

// Built afresh for each use. The parser must stay the first member: members are initialised in
// declaration order, and help and version come from calls on it.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption camera{QStringList{"camera"},
                              "The camera: usb (the real camera, the default) or "
                              "sim[:OPTIONS] (the simulated camera). Overrides QVX_CAMERA.",
                              "backend"};

    QCommandLineOption lang{QStringList{"lang"},
                            "The language of the windows and messages: ko (Korean) or en "
                            "(English). Overrides QVX_LANG and the locale.",
                            "language"};

    explicit Parser(const ProgramInfo& info)
        : help(parser.addHelpOption()), version(parser.addVersionOption()) {
        parser.setApplicationDescription(QString::fromUtf8(info.description));
        parser.addOption(camera);
        parser.addOption(lang);
    }
};

void print(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

ProgramCommandLine::ProgramCommandLine(ProgramInfo info) : info_(info) {
    // Before the application object exists these name the program in the help and version.
    QCoreApplication::setApplicationName(QString::fromUtf8(info_.name));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(QVX_VERSION));
}

std::string ProgramCommandLine::help_text() const {
    Parser p(info_);
    // Without an application object Qt does not know the program's name yet.
    QString text = p.parser.helpText();
    text.replace("<executable_name>", QString::fromUtf8(info_.name));
    return text.toStdString() + "\nExit status:\n" + info_.exit_statuses;
}

std::optional<int> ProgramCommandLine::read_early(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    Parser p(info_);
    // Qt's options are not known here and make the parse fail; help and version count anyway.
    (void)p.parser.parse(arguments);
    // Help is tested first, so a command line with both --help and --version prints only the help.
    if (p.parser.isSet(p.help)) {
        print(stdout, help_text());
        return EXIT_DONE;
    }
    if (p.parser.isSet(p.version)) {
        print(stdout, std::string(info_.name) + " " + QVX_VERSION + "\n");
        return EXIT_DONE;
    }
    return std::nullopt;
}

std::optional<int> ProgramCommandLine::read(const QStringList& arguments) {
    Parser p(info_);
    const auto fail = [this](const std::string& why) {
        print(stderr, std::string(info_.name) + ": " + why + "\ntry '" + info_.name +
                          " --help' for the options\n");
        return EXIT_BAD_COMMAND_LINE;
    };
    // parse() rather than process(): process() would print Qt's own message and exit, whereas here
    // the status goes back to the caller.
    if (!p.parser.parse(arguments)) {
        // Qt says "Missing value after '--camera'."; the same sentence as the camera tool's.
        if (p.parser.errorText().startsWith("Missing value after '--camera'"))
            return fail("--camera needs a value: usb or sim[:OPTIONS]");
        if (p.parser.errorText().startsWith("Missing value after '--lang'"))
            return fail("--lang needs a value: ko or en");
        return fail(p.parser.errorText().toStdString());
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        return fail("unexpected argument \"" +
                    p.parser.positionalArguments().front().toStdString() +
                    "\" (the program takes options only)");
    }
    if (p.parser.isSet(p.camera)) {
        camera_ = p.parser.value(p.camera).toStdString();
        // "--camera=" parses without error yet yields an empty value, which camera() could not
        // tell from an option that was not given.
        if (camera_.empty()) return fail("--camera needs a value: usb or sim[:OPTIONS]");
    }
    const std::string option = p.parser.value(p.lang).toStdString();
    // Likewise "--lang=": choose_language() takes an empty option as not given and would quietly
    // fall back to QVX_LANG or the locale.
    if (p.parser.isSet(p.lang) && option.empty()) return fail("--lang needs a value: ko or en");
    const auto language = choose_language(option, qEnvironmentVariable("QVX_LANG").toStdString(),
                                          QLocale::system().name().toStdString());
    // Only the option can fail here, so the message can name it: an unknown QVX_LANG or locale
    // counts as English.
    if (!language) return fail("--lang: unknown language \"" + option + "\" (ko or en)");
    language_ = *language;
    return std::nullopt;
}

}  // namespace qvx::desktop
