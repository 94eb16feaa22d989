#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

namespace qvx::viewer {

class Viewer;

// "Build Time: " with the build date as Mmm dd yyyy and the time as hh:mm:ss.
QString build_time_text();

// The about window: icon, name, version and build time. It lives for the whole run and so
// also carries the overlay timers of the zoom value (timer 1) and the iris value (timer 2).
class AboutWindow : public QWidget {
    Q_OBJECT
  public:
    AboutWindow(QWidget* owner, Viewer& viewer);

    // Two seconds (system time) after the start the value leaves the picture.
    void start_zoom_timer();
    void stop_zoom_timer();
    void start_iris_timer();
    void stop_iris_timer();
    bool zoom_timer_active() const { return zoom_timer_.isActive(); }
    bool iris_timer_active() const { return iris_timer_.isActive(); }

    static constexpr int OVERLAY_MS = 2000;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Viewer& viewer_;
    QTimer zoom_timer_;
    QTimer iris_timer_;
};

}  // namespace qvx::viewer
