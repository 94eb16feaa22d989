#pragma once

#include <QObject>
#include <QPointF>

class QWidget;

namespace qvx::viewer {

class Viewer;

// The keyboard and mouse hooks of the window thread, as one application-wide event filter.
// Keyboard, in the viewer's own windows (main window, control panel, mini bar, about window):
// Alt+Enter (screen view), Esc (back to live, or to the half view), Space and F2 (quick save,
// where the front has one) are taken; Enter, Esc, Space and F2 never reach those windows; every
// other key is passed on. Dialogs and message boxes (Save As, options, image processing, print,
// every box) keep their standard keys: Return answers, Esc cancels, Space presses the focused key.
// Mouse, in every window: every event is passed on; in the full-size views movement and clicks keep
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
    bool key_event(QWidget* widget, QEvent* event);
    bool key_pressed(QEvent* event);
    void mouse_event(QEvent* event);

    Viewer& viewer_;
    bool installed_ = false;
    QPointF last_position_;
};

}  // namespace qvx::viewer
