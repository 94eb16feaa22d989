#pragma once

namespace qvx::platform {

// The desktop's screen saver, kept from starting while a live picture is shown and allowed
// again afterwards. Every program that shows the camera's picture holds one; the frame streams
// switch it off from their own threads and the program switches it on again at its end.
//
// Implementations are thread-safe and never touch the user's saved settings. This base does
// nothing, for desktops without a screen saver and for tests.
class ScreenSaver {
  public:
    virtual ~ScreenSaver() = default;
    // True while a screen saver could start (there is one, and it is not switched off).
    virtual bool is_active() { return false; }
    // Keeps it from starting until switch_on(). Idempotent; may block for one short call to
    // the desktop.
    virtual void switch_off() {}
    // Gives back what switch_off() took. Idempotent.
    virtual void switch_on() {}
};

}  // namespace qvx::platform
