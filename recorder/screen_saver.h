#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace qvx::recorder {

// Keeps the screen saver from starting while the recorder shows its picture. Thread-safe: the
// stream thread switches it off, the dialog switches it on again at its end. Changes nothing
// in the user's saved settings.
class ScreenSaver {
  public:
    virtual ~ScreenSaver() = default;
    // Idempotent: a second call while it is off does nothing.
    virtual void switch_off() = 0;
    virtual void switch_on() = 0;
};

// org.freedesktop.ScreenSaver Inhibit/UnInhibit on the session bus; does nothing where no such
// service runs.
class DesktopScreenSaver : public ScreenSaver {
  public:
    ~DesktopScreenSaver() override;
    void switch_off() override;
    void switch_on() override;

  private:
    std::mutex mutex_;
    bool inhibited_ = false;
    std::uint32_t cookie_ = 0;
};

}  // namespace qvx::recorder
