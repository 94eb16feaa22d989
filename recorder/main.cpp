// qvxavicap: records the document camera's live picture, with the sound input, to AVI files.

#include <QApplication>
#include <csignal>
#include <cstdio>

#include "backends/camera_backends.h"
#include "desktop/desktop_screen_saver.h"
#include "desktop/message_presenter.h"
#include "desktop/platform_choice.h"
#include "desktop/program_command_line.h"
#include "desktop/program_exit.h"
#include "desktop/remembering_presenter.h"
#include "recorder/recorder_app.h"

namespace {

constexpr qvx::desktop::ProgramInfo PROGRAM{
    "qvxavicap",
    "Records the QVX USB document camera's picture, with the sound input, to AVI files.",
    "  0  ended by Exit or the window's close button\n"
    "  1  the command line was not understood\n"
    "  2  no camera was found, or the camera backend is not known\n"
    "  3  the link to the camera failed (not ready, unplugged, a transfer failed)\n"
    "  4  another program is driving the camera\n"
    "  5  the camera runs at USB 1.1 full speed only\n"};

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) must end a recording with its disk message, not the
    // program: the write then fails with EFBIG like a full FAT volume.
    std::signal(SIGXFSZ, SIG_IGN);
    qvx::desktop::ProgramCommandLine command_line(PROGRAM);
    if (const auto status = command_line.read_early(argc, argv)) return *status;
    // On a Wayland session, through XWayland unless a platform was chosen: the windows dock.
    qvx::desktop::choose_docking_platform(PROGRAM.name, argc, argv);
    QApplication app(argc, argv);
    if (const auto status = command_line.read(QApplication::arguments())) return *status;
    // The texts in the language of --lang, QVX_LANG or the locale.
    const qvx::desktop::ProgramLanguage language(command_line.language());
    // The installed desktop entry: the desktop matches the windows to it (its icon, its name).
    QGuiApplication::setDesktopFileName("org.qvx.qvxavicap");

    qvx::recorder::HostRelay relay;
    std::string error;
    const std::string choice =
        command_line.camera().empty() ? qvx::backends::camera_choice() : command_line.camera();
    auto kit = qvx::backends::make_camera_kit(choice, &error);
    if (!kit) {
        std::fprintf(stderr, "qvxavicap: %s\n", error.c_str());
        return qvx::desktop::EXIT_NO_CAMERA;
    }
    // The camera's device object is made and opened once, before any window.
    qvx::link::CameraLink camera(std::move(kit), relay);
    camera.open_device();

    qvx::desktop::EndingMessage ending;
    qvx::desktop::BoxPresenter boxes;
    qvx::desktop::RememberingPresenter presenter(boxes, ending);
    qvx::desktop::DesktopScreenSaver screen_saver("qvxavicap", "Showing the document camera");
    qvx::recorder::DialogServices services;
    services.presenter = &presenter;
    services.engine.screen_saver = &screen_saver;
    qvx::recorder::CZozIRUApp recorder(camera, relay, std::move(services));
    // A start that fails (no camera, another program, USB 1.1) and a link failure later end with
    // the message on standard error too, and a status that says why.
    return recorder.run() == EXIT_SUCCESS ? qvx::desktop::EXIT_DONE : ending.report(PROGRAM.name);
}
