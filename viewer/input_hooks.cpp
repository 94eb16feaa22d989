/*
 * Sees every event of the application before its receiver does, once install() has run.
 * eventFilter() sorts widget events by type: keys go to key_event(), which drops those outside the
 * viewer's own windows and hands presses to key_pressed(); mouse events go to mouse_event() and
 * then travel on. A true result swallows the event, a false one lets it reach the widget. The
 * actions themselves are calls on the viewer, chosen by its live, frozen and view mode flags.
 */
#include "viewer/input_hooks.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>

#include "viewer/viewer.h"

namespace qvx::viewer {

InputHooks::InputHooks(Viewer& viewer) : viewer_(viewer) {}

InputHooks::~InputHooks() {
    remove();
}

void InputHooks::install() {
    if (installed_) return;
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
}

void InputHooks::remove() {
    if (!installed_) return;
    // At the end of the program the application object may already be gone; instance() is then
    // null and there is nothing left to detach from.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    installed_ = false;
}

bool InputHooks::eventFilter(QObject* watched, QEvent* event) {
    // Only widgets' events: the same input also passes the window objects once, and a key must
    // act once.
    if (!watched->isWidgetType()) return false;
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::KeyRelease:
            return key_event(static_cast<QWidget*>(watched), event);
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            mouse_event(event);
            return false;
        default:
            return false;
    }
}

bool InputHooks::key_event(QWidget* widget, QEvent* event) {
    // The test is made on the top-level window, so a key sent to a child button counts as a key of
    // the window that holds it.
    if (!viewer_.is_own_window(widget->window())) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    switch (event->type()) {
        case QEvent::KeyPress:
            return key_pressed(event);
        case QEvent::ShortcutOverride:
            // Taken keys must not start a shortcut either.
            return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
                   key == Qt::Key_Space || key == Qt::Key_F2;
        case QEvent::KeyRelease:
            // Releases pass untouched, except those of the taken keys: a button reacts to the
            // release of Space, and that press never reached it.
            return key == Qt::Key_Space;
        default:
            return false;
    }
}

bool InputHooks::key_pressed(QEvent* event) {
    auto* key_event = static_cast<QKeyEvent*>(event);
    // Auto-repeats pass untouched, like releases.
    if (key_event->isAutoRepeat()) return false;
    auto& context = viewer_.context();
    switch (key_event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter without Alt, or while the picture is not live, does nothing but is still
            // swallowed.
            if ((key_event->modifiers() & Qt::AltModifier) && context.live.load()) {
                viewer_.request_view_change(VIEW_SCREEN);
            }
            return true;
        case Qt::Key_Escape:
            // Frozen is tested before live. Esc thaws the picture only once the freeze view has
            // started, and a profile with escape_waits_for_requests also holds it back while a
            // save or print request is pending: with save_requested set, such a profile ignores
            // Esc, while another goes live at once. The key is swallowed in each case.
            if (context.frozen.load()) {
                const auto& requests = viewer_.view_context();
                const bool requests_wait =
                    requests.save_requested.load() || requests.print_requested.load();
                if (context.freeze_view_started.load() &&
                    !(requests_wait && viewer_.profile().escape_waits_for_requests)) {
                    viewer_.toggle_live();
                }
            } else if (context.live.load()) {
                viewer_.request_view_change(VIEW_HALF);
            }
            return true;
        case Qt::Key_Space:
            // Swallowed so that Space does not press whichever button has the focus.
            return true;
        case Qt::Key_F2:
            viewer_.quick_save();
            return true;
        default:
            return false;
    }
}

void InputHooks::mouse_event(QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const bool full_size = is_full_size_view(viewer_.context().view_mode.load());
    const QPointF position = mouse->globalPosition();
    switch (event->type()) {
        case QEvent::MouseMove:
            // More than one pixel on either axis counts as movement: from (100, 100), a move to
            // (101, 101) is ignored and one to (102, 100) wakes the bar.
            if (full_size && (std::abs(position.x() - last_position_.x()) > 1 ||
                              std::abs(position.y() - last_position_.y()) > 1)) {
                viewer_.wake_minibar();
            }
            // Stored in every view, so the first move after a switch to a full-size view is
            // measured from the pointer's latest place. An event that Qt offers again to a parent
            // widget shows no further movement.
            last_position_ = position;
            break;
        case QEvent::MouseButtonPress:
            if (full_size && mouse->button() == Qt::LeftButton) {
                // While the left button is held, timer 1 stands still and cannot fire; the release
                // hands over to wake_minibar().
                viewer_.view_context().minibar_shown.store(true);
                viewer_.stop_timer1();
            }
            break;
        case QEvent::MouseButtonRelease:
            if (full_size && mouse->button() == Qt::LeftButton) viewer_.wake_minibar();
            break;
        default:
            break;
    }
}

}  // namespace qvx::viewer
