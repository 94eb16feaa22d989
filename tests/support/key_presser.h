#pragma once

#include <Qt>
#include <memory>
#include <string>

class QWidget;

namespace qvx::test {

// Presses keys as a person does. Under a real X server the key goes through the server (the
// XTest extension) to whichever window has the keyboard focus there, and Qt reads it back like
// any key; on the offscreen platform it enters Qt's window-system interface for the focus window,
// the same road an X key takes inside Qt. Either way the key goes to the window that has the
// keyboard focus; the caller activates it first.
class KeyPresser {
  public:
    KeyPresser();
    ~KeyPresser();
    KeyPresser(const KeyPresser&) = delete;
    KeyPresser& operator=(const KeyPresser&) = delete;

    // False, with the reason, when keys cannot be pressed here (a test then skips).
    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // True when the keys go through an X server.
    bool through_x() const { return display_ != nullptr; }

    // Presses and releases `key` with `modifiers` held in `window`, which has the keyboard
    // focus, then lets Qt deliver the events. (The offscreen platform moves its focus on its
    // own, so there the key is addressed to `window`.)
    void click(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

  private:
    void* display_ = nullptr;  // Display*, when through X
    std::string why_;
};

}  // namespace qvx::test
