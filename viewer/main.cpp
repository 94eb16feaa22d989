// qvxview: shows the document camera's live picture and drives every camera function.

#include <QApplication>

#include "desktop/platform_choice.h"
#include "desktop/program_command_line.h"
#include "desktop/program_exit.h"
#include "desktop/remembering_presenter.h"
#include "viewer/viewer.h"

namespace {

constexpr qvx::desktop::ProgramInfo PROGRAM{
    "qvxview", "Shows the live picture of the QVX USB document camera and drives its functions.",
    "  0  ended by Exit or X\n"
    "  1  the command line was not understood\n"
    "  2  no camera was found, or the camera backend is not known\n"
    "  3  the link to the camera failed (not ready, unplugged, a transfer failed)\n"
    "  4  another program is driving the camera\n"
    "  5  the screen is smaller than 1024 x 768 pixels\n"};

}  // namespace

int main(int argc, char** argv) {
    qvx::desktop::ProgramCommandLine command_line(PROGRAM);
    if (const auto status = command_line.read_early(argc, argv)) return *status;
    // On a Wayland session, through XWayland unless a platform was chosen: the windows dock.
    qvx::desktop::choose_docking_platform(PROGRAM.name, argc, argv);
    QApplication app(argc, argv);
    if (const auto status = command_line.read(QApplication::arguments())) return *status;
    // The texts in the language of --lang, QVX_LANG or the locale.
    const qvx::desktop::ProgramLanguage language(command_line.language());
    // The installed desktop entry: the desktop matches the windows to it (its icon, its name).
    QGuiApplication::setDesktopFileName("org.qvx.qvxview");
    QApplication::setQuitOnLastWindowClosed(false);
    qvx::viewer::install_viewer_fonts();

    qvx::desktop::EndingMessage ending;
    qvx::viewer::ViewerOptions options;
    options.camera = command_line.camera();
    qvx::desktop::BoxPresenter boxes;
    options.presenter = std::make_unique<qvx::desktop::RememberingPresenter>(boxes, ending);
    qvx::viewer::Viewer viewer(std::move(options));
    // A start that ends before the windows (no camera, another program, a small screen) and a
    // link failure later end with the message on standard error too, and a status that says why.
    if (!viewer.start()) return ending.report(PROGRAM.name);
    QObject::connect(&viewer, &qvx::viewer::Viewer::finished, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    QApplication::exec();
    return viewer.ended_on_failure() ? ending.report(PROGRAM.name) : qvx::desktop::EXIT_DONE;
}
