/*
 * Finds windows by title over Xlib, reads their pixels off the screen and feeds made-up pointer
 * and key events to the server. The constructor opens the one connection that the window calls
 * share and keeps it only once XTest has answered, so a caller must check ready() before using
 * them. A window id from the title search goes to geometry, which gives the root position that
 * both the pixel reads and the clicks are offset from. Waiting is done by polling against a
 * deadline, not by listening for X events.
 */
#include "tests/twain/x_person.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace qvx::twain::testing {

namespace {

Display* as_display(void* d) {
    return static_cast<Display*>(d);
}

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string title_of(Display* display, Window window) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes. A property that is
    // missing or is not of type UTF8_STRING comes back with a count of 0, which leaves the title
    // empty and lets WM_NAME decide.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// IsViewable needs the ancestors to be mapped too, so a mapped window inside an unmapped frame
// does not count.
bool mapped(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Searches the tree under `root` (Qt's windows are the root's children without a window manager,
// and a manager's frames hold them one level down).
Window find(Display* display, Window root, const std::string& title, int depth) {
    Window parent = 0;
    Window unused = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &unused, &parent, &children, &count)) return 0;
    Window found = 0;
    // The first match ends the search; a child that does not match is searched itself while depth
    // lasts. XQueryTree lists children from the bottom of the stack up, so of two siblings with
    // the same title the lower one is found.
    for (unsigned i = 0; i < count && !found; ++i) {
        if (mapped(display, children[i]) && title_of(display, children[i]) == title) {
            found = children[i];
        } else if (depth > 0) {
            found = find(display, children[i], title, depth - 1);
        }
    }
    if (children) XFree(children);
    return found;
}

template <class Done>
bool poll_until(int timeout_ms, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still gets one try, and the state after
        // the last sleep is looked at before giving up.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

XPerson::XPerson() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        why_ = "no X server (DISPLAY is not set): the person's clicks go through one";
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        why_ = std::string("cannot open the X display ") + name;
        return;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        why_ = "the X server has no XTest extension";
        XCloseDisplay(display);
        return;
    }
    // Set last: after an early return display_ stays null and the destructor has nothing to close.
    display_ = display;
}

XPerson::~XPerson() {
    if (display_) XCloseDisplay(as_display(display_));
}

unsigned long XPerson::window(const std::string& title) {
    Display* display = as_display(display_);
    // Depth 2 covers three levels: the root's children at 2, their children at 1, and the next
    // level at 0, where the descent stops.
    return find(display, DefaultRootWindow(display), title, 2);
}

unsigned long XPerson::wait_for_window(const std::string& title, int timeout_ms) {
    unsigned long found = 0;
    // The lambda stores the result of each try, so found is 0 after a timeout.
    poll_until(timeout_ms, [&] { return (found = window(title)) != 0; });
    return found;
}

bool XPerson::wait_until_gone(const std::string& title, int timeout_ms) {
    return poll_until(timeout_ms, [&] { return window(title) == 0; });
}

XBox XPerson::geometry(unsigned long window) {
    Display* display = as_display(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    // The x and y in attributes are relative to the parent, which may be a manager's frame, so the
    // window's origin is translated to the root instead.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::vector<std::uint8_t> XPerson::pixels(unsigned long window, const XBox& box) {
    Display* display = as_display(display_);
    const XBox place = geometry(window);
    // Read from the root window: what the screen shows, whoever painted it.
    XImage* image = XGetImage(display, DefaultRootWindow(display), place.x + box.x, place.y + box.y,
                              static_cast<unsigned>(box.width), static_cast<unsigned>(box.height),
                              AllPlanes, ZPixmap);
    std::vector<std::uint8_t> out;
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(box.width) * box.height * 3);
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts fit a pixel with blue in the low byte, then green, then red: 0x112233 is
            // stored as 0x33, 0x22, 0x11.
            out.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
            out.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            out.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
        }
    }
    XDestroyImage(image);
    return out;
}

bool XPerson::wait_for_change(unsigned long window, const XBox& box,
                              const std::vector<std::uint8_t>& before, int timeout_ms) {
    return poll_until(timeout_ms, [&] { return pixels(window, box) != before; });
}

bool XPerson::wait_for_pixels(unsigned long window, const XBox& box,
                              const std::vector<std::uint8_t>& expected, int timeout_ms) {
    return poll_until(timeout_ms, [&] { return pixels(window, box) == expected; });
}

void XPerson::click(unsigned long window, int x, int y) {
    Display* display = as_display(display_);
    const XBox place = geometry(window);
    // For a window at (100, 50), a click at (10, 5) moves the pointer to (110, 55). Each XSync
    // waits until the server has processed the request, so the pointer is in place before the
    // button goes down; False keeps events already queued.
    XTestFakeMotionEvent(display, DefaultScreen(display), place.x + x, place.y + y, CurrentTime);
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void XPerson::focus(unsigned long window) {
    Display* display = as_display(display_);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
}

void XPerson::press(unsigned long keysym) {
    Display* display = as_display(display_);
    // XTest takes key codes, not symbols. No modifier is pressed along with the key, so pass a
    // symbol that the key gives without Shift.
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

}  // namespace qvx::twain::testing
