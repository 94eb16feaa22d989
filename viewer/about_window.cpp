/*
 * Lays out a small fixed-size window of labels and an OK button, and runs two single-shot timers
 * for the picture overlays. Other code starts and stops the timers; when one runs out, it clears
 * the matching flag in the viewer's context. The timers do not depend on the window being visible,
 * so they also run while it is hidden.
 */
#include "viewer/about_window.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "viewer/control_ids.h"
#include "viewer/skin.h"
#include "viewer/timing.h"
#include "viewer/viewer.h"
#include "viewer/window_drag.h"

namespace qvx::viewer {

QString build_time_text() {
    // __DATE__ is "Mmm dd yyyy" with a blank before a one-digit day; the window shows two digits.
    QString date = QString::fromLatin1(__DATE__);
    // Index 4 is the tens digit of the day, so day 5 reads 05 and day 15 stays as it is.
    if (date.size() > 4 && date[4] == ' ') date[4] = '0';
    return "Build Time: " + date + " " + QString::fromLatin1(__TIME__);
}

AboutWindow::AboutWindow(QWidget* owner, Viewer& viewer)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), viewer_(viewer) {
    setObjectName("about_window");
    setWindowTitle("About");
    // 220 x 51 dialog units of an 8-point Arial dialog.
    resize(330, 83);
    QFont font("Arial");
    font.setPixelSize(11);
    setFont(font);

    auto* icon = new QLabel(this);
    icon->setPixmap(Skin::face(239).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setGeometry(10, 10, 32, 32);
    auto* name = new QLabel("Orvane Viewdesk USB Viewer 64bit", this);
    name->setObjectName("about_name");
    name->setGeometry(52, 6, 270, 15);
    // A copy, so that only the name turns bold and the other labels keep the window's font.
    QFont bold = font;
    bold.setBold(true);
    name->setFont(bold);
    auto* second = new QLabel("Document camera viewer for QVX View Panel", this);
    second->setObjectName("about_second");
    second->setGeometry(52, 22, 270, 14);
    auto* version = new QLabel("Version 0.1.0 (Linux, Qt " QT_VERSION_STR ")", this);
    version->setObjectName("about_version");
    version->setGeometry(52, 37, 270, 14);
    auto* built = new QLabel(build_time_text(), this);
    built->setObjectName(QString("about_%1").arg(ABOUT_BUILD_TIME));
    built->setGeometry(52, 52, 200, 14);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("about_ok");
    ok->setGeometry(262, 54, 60, 22);
    // OK hides the window and does not destroy it, because its timers are still needed afterwards.
    connect(ok, &QPushButton::clicked, this, &QWidget::hide);
    // A press anywhere drags the window.
    new WindowDrag(this, this, height());

    zoom_timer_.setSingleShot(true);
    iris_timer_.setSingleShot(true);
    connect(&zoom_timer_, &QTimer::timeout, this,
            [this] { viewer_.context().zoom_shown.store(false); });
    connect(&iris_timer_, &QTimer::timeout, this,
            [this] { viewer_.context().iris_shown.store(false); });
}

void AboutWindow::start_zoom_timer() {
    // Starting a timer that is already running begins the full interval again.
    zoom_timer_.start(timer_interval(OVERLAY_MS));
}
void AboutWindow::stop_zoom_timer() {
    zoom_timer_.stop();
}
void AboutWindow::start_iris_timer() {
    iris_timer_.start(timer_interval(OVERLAY_MS));
}
void AboutWindow::stop_iris_timer() {
    iris_timer_.stop();
}

void AboutWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(240, 240, 240));
    painter.setPen(QColor(120, 120, 120));
    // A thin pen draws the right and bottom edges one pixel beyond the given size, so a 330 x 83
    // window needs a 329 x 82 rectangle to show all four edges.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace qvx::viewer
