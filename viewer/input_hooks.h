#pragma once

#include <QObject>
#include <QPointF>

namespace qvx::viewer {

class Viewer;

// The keyboard and mouse hooks of the window thread, as one application-wide event filter.
// Keyboard: Alt+Enter (screen view), Esc (back to live, or to the half view), Space and F2
// (quick save) are taken; Enter, Esc, Space and F2 never reach a window; every other key is
// passed on. Mouse: every event is passed on; in the full-size views movement and clicks keep
// the mini bar up (the auto-hide of the screen view).
class InputHooks : public QObject {
    Q_OBJECT
  public:
    explicit InputHooks(Viewer& viewer);
    ~InputHooks() override;
    void install();
    void remove();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool key_pressed(QEvent* event);
    void mouse_event(QEvent* event);

    Viewer& viewer_;
    bool installed_ = false;
    QPointF last_position_;
};

}  // namespace qvx::viewer
