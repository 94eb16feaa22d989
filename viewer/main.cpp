#include <QApplication>

#include "viewer/viewer.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("qvxview");
    // The installed desktop entry: the desktop matches the windows to it (its icon, its name).
    QGuiApplication::setDesktopFileName("org.qvx.qvxview");
    QApplication::setQuitOnLastWindowClosed(false);
    qvx::viewer::install_viewer_fonts();
    qvx::viewer::Viewer viewer(qvx::viewer::ViewerOptions{});
    if (!viewer.start()) return 0;
    QObject::connect(&viewer, &qvx::viewer::Viewer::finished, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    return QApplication::exec();
}
