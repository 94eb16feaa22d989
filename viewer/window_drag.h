#pragma once

#include <QObject>
#include <QPoint>
#include <QWidget>
#include <functional>

namespace qvx::viewer {

// Moves a window when the left button is pressed in a strip along the top of one of its
// widgets, as if its caption were dragged. The desktop moves the window where it can (Wayland
// lets only the compositor do it); elsewhere the window follows the pointer.
class WindowDrag : public QObject {
    Q_OBJECT
  public:
    // `area` is watched; `strip` is the height of the strip in its coordinates; `allowed`, when
    // given, says whether dragging is possible now.
    WindowDrag(QWidget* window, QWidget* area, int strip, std::function<bool()> allowed = {});

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    int strip_;
    std::function<bool()> allowed_;
    bool dragging_ = false;
    QPoint offset_;
};

}  // namespace qvx::viewer
