// qvxavicap: records the document camera's live picture, with the sound input, to AVI files.

#include <QApplication>
#include <csignal>
#include <cstdio>

#include "backends/camera_backends.h"
#include "desktop/desktop_screen_saver.h"
#include "desktop/message_presenter.h"
#include "recorder/recorder_app.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) must end a recording with its disk message, not the
    // program: the write then fails with EFBIG like a full FAT volume.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);

    qvx::recorder::HostRelay relay;
    std::string error;
    auto kit = qvx::backends::make_camera_kit(qvx::backends::camera_choice(), &error);
    if (!kit) {
        std::fprintf(stderr, "qvxavicap: %s\n", error.c_str());
        return 2;
    }
    // The camera's device object is made and opened once, before any window.
    qvx::link::CameraLink camera(std::move(kit), relay);
    camera.open_device();

    qvx::desktop::BoxPresenter presenter;
    qvx::desktop::DesktopScreenSaver screen_saver("qvxavicap", "Showing the document camera");
    qvx::recorder::DialogServices services;
    services.presenter = &presenter;
    services.engine.screen_saver = &screen_saver;
    qvx::recorder::CZozIRUApp recorder(camera, relay, std::move(services));
    return recorder.run();
}
