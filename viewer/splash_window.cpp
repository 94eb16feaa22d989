/*
 * A frameless, topmost window that scales one skin picture over its whole area.
 */
#include "viewer/splash_window.h"

#include <QPainter>

#include "viewer/skin.h"

namespace qvx::viewer {

SplashWindow::SplashWindow(QSize work_area)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("splash_window");
    // Qt no longer clears the background first, so paintEvent must cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry((work_area.width() - 500) / 2, (work_area.height() - 331) / 2, 500, 331);
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), Skin::named("ctl_305"));
}

}  // namespace qvx::viewer
