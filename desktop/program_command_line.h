#pragma once

#include <QStringList>
#include <optional>
#include <string>

#include "desktop/program_language.h"

namespace qvx::desktop {

// What a windowed program says about itself in --help.
struct ProgramInfo {
    const char* name;           // "qvxview"
    const char* description;    // one line
    const char* exit_statuses;  // the lines after "Exit status:", each ending in \n
};

// The command line of the viewer and the recorder: --camera, --lang, --help, --version. Qt's
// own options (-platform, -style ...) are left to the application object.
//
// It is read twice: once before the application object exists, so that --help and --version
// work without a display, and once after it, when Qt has taken its own options out and whatever
// is left must be ours.
class ProgramCommandLine {
  public:
    explicit ProgramCommandLine(ProgramInfo info);

    // Before the application object: prints the help or the version and gives the exit status
    // (0) when one of them was asked for; otherwise nothing happens yet.
    std::optional<int> read_early(int argc, char** argv);
    // After the application object, with QCoreApplication::arguments(): a malformed command line
    // is reported on standard error and gives the exit status (1).
    std::optional<int> read(const QStringList& arguments);

    // --camera, or empty.
    const std::string& camera() const { return camera_; }
    // The language: --lang, else QVX_LANG, else the locale (program_language.h).
    Language language() const { return language_; }
    // The help text as --help prints it.
    std::string help_text() const;

  private:
    ProgramInfo info_;
    std::string camera_;
    Language language_ = Language::KOREAN;
};

}  // namespace qvx::desktop
