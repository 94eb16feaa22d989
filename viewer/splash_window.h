#pragma once

#include <QSize>
#include <QWidget>

namespace qvx::viewer {

// The start-up picture, shown while the camera gets ready: 500 x 331, centred in the work area
// of a full-screen window.
class SplashWindow : public QWidget {
    Q_OBJECT
  public:
    explicit SplashWindow(QSize work_area);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qvx::viewer
