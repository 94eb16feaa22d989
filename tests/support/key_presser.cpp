/*
 * Sends one key stroke, with Alt or Shift held if asked, through an X server or straight into a Qt
 * window. The constructor picks the road: display_ is set only on the xcb platform with XTest
 * compiled in and offered by the server, and why_ is filled only when xcb is in use but that road
 * is closed. click() branches on display_, and both branches end in settle(), so Qt has had time
 * to deliver the events when it returns.
 */
#include "support/key_presser.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

// After every Qt header: Xlib's macros (KeyPress, None, Bool) would clash with Qt's names.
#ifdef QVX_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace qvx::test {

namespace {

#ifdef QVX_HAVE_XTEST
KeySym keysym_of(Qt::Key key) {
    switch (key) {
        case Qt::Key_Return:
            return XK_Return;
        case Qt::Key_Enter:
            return XK_KP_Enter;
        case Qt::Key_Escape:
            return XK_Escape;
        case Qt::Key_Space:
            return XK_space;
        case Qt::Key_Tab:
            return XK_Tab;
        case Qt::Key_F2:
            return XK_F2;
        default:
            // Both letter ranges are consecutive, so the offset carries over: Key_C is Key_A + 2
            // and gives XK_a + 2, which is XK_c.
            if (key >= Qt::Key_A && key <= Qt::Key_Z) return XK_a + (key - Qt::Key_A);
            return NoSymbol;
    }
}

void press(Display* display, KeySym symbol, bool down) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code != 0) XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
}
#endif

// Lets Qt read and deliver what the server sent.
void settle() {
    // An X key comes back asynchronously, so one pass could find nothing yet; ten rounds with 5 ms
    // waits give it at least 50 ms.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
}

}  // namespace

KeyPresser::KeyPresser() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
#ifdef QVX_HAVE_XTEST
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        why_ = "the X display named by DISPLAY cannot be opened";
        return;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        why_ = "the X server has no XTest extension";
        return;
    }
    display_ = display;
#else
    why_ = "built without XTest (Debian package libxtst-dev): keys cannot be sent to the X server";
#endif
}

KeyPresser::~KeyPresser() {
#ifdef QVX_HAVE_XTEST
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
#endif
}

void KeyPresser::click(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
#ifdef QVX_HAVE_XTEST
    if (auto* display = static_cast<Display*>(display_)) {
        if (modifiers & Qt::AltModifier) press(display, XK_Alt_L, true);
        if (modifiers & Qt::ShiftModifier) press(display, XK_Shift_L, true);
        press(display, keysym_of(key), true);
        press(display, keysym_of(key), false);
        if (modifiers & Qt::ShiftModifier) press(display, XK_Shift_L, false);
        if (modifiers & Qt::AltModifier) press(display, XK_Alt_L, false);
        // XSync flushes the queued events and waits until the server has processed them, so
        // settle() does not spend its time before they are sent.
        XSync(display, False);
        settle();
        return;
    }
#endif
    if (QWindow* handle = window ? window->windowHandle() : nullptr) {
        QTest::keyClick(handle, key, modifiers);
    }
    settle();
}

}  // namespace qvx::test
