/*
 * Filters the area's mouse events: a left press in the strip first asks the platform to move the
 * window, and only if that fails do later move events place it by hand until a release.
 */
#include "viewer/window_drag.h"

#include <QMouseEvent>
#include <QWindow>

namespace qvx::viewer {

WindowDrag::WindowDrag(QWidget* window, QWidget* area, int strip, std::function<bool()> allowed)
    : QObject(area), window_(window), strip_(strip), allowed_(std::move(allowed)) {
    area->installEventFilter(this);
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // With a strip of 20, a press at y 19 can start a drag and one at y 20 goes on to the
            // widget.
            if (mouse->button() != Qt::LeftButton || mouse->position().y() >= strip_) break;
            if (allowed_ && !allowed_()) break;
            if (window_->windowHandle() && window_->windowHandle()->startSystemMove()) return true;
            dragging_ = true;
            // Pointer (510, 305) on a frame at (500, 300) gives offset (10, 5); moving to (530,
            // 315) then puts the window at (520, 310).
            offset_ = mouse->globalPosition().toPoint() - window_->frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove:
            if (dragging_) {
                window_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() -
                              offset_);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                dragging_ = false;
                return true;
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qvx::viewer
