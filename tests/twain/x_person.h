#pragma once

#include <X11/keysym.h>

#include <cstdint>
#include <string>
#include <vector>

// A person at an X server, for a test host that has no toolkit of its own: finds the windows the
// data source shows by their titles, reads what they show, and presses the mouse and the keyboard
// through the server (the XTest extension), so that the source's toolkit receives them as it
// receives any input. Plain Xlib: the test host stays an application without Qt.
namespace qvx::twain::testing {

struct XBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class XPerson {
  public:
    // Opens DISPLAY; not ready (with the reason) when there is no X server or no XTest.
    XPerson();
    ~XPerson();
    XPerson(const XPerson&) = delete;
    XPerson& operator=(const XPerson&) = delete;

    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // The mapped top-level window titled `title`; 0 when there is none.
    unsigned long window(const std::string& title);
    // Waits (real time, at most `timeout_ms`) until such a window is mapped; 0 when none came.
    unsigned long wait_for_window(const std::string& title, int timeout_ms);
    // Waits until no mapped window is titled `title`; false when one still is.
    bool wait_until_gone(const std::string& title, int timeout_ms);
    // Where the window is on the screen.
    XBox geometry(unsigned long window);
    // What the screen shows in `box` of the window (window coordinates): rows top first, bytes
    // blue, green, red. Empty when the box is not on the screen.
    std::vector<std::uint8_t> pixels(unsigned long window, const XBox& box);
    // Waits until `box` of the window shows something else than `before`; false when it never did.
    bool wait_for_change(unsigned long window, const XBox& box,
                         const std::vector<std::uint8_t>& before, int timeout_ms);
    // Waits until `box` shows exactly `expected`.
    bool wait_for_pixels(unsigned long window, const XBox& box,
                         const std::vector<std::uint8_t>& expected, int timeout_ms);
    // Moves the pointer to (x, y) of the window and clicks the left button there.
    void click(unsigned long window, int x, int y);
    // Gives the window the keyboard focus, as a window manager does when a person clicks it (the
    // tests run without one).
    void focus(unsigned long window);
    // Presses and releases a key (an X key symbol) in whatever window has the keyboard focus.
    void press(unsigned long keysym);

  private:
    void* display_ = nullptr;  // Display*
    std::string why_;
};

}  // namespace qvx::twain::testing
