#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/screen_saver.h"

namespace qvx::desktop {

// The desktop's screen saver through org.freedesktop.ScreenSaver on the session bus: switching
// it off is an Inhibit held until switch_on() (or the destructor) gives it back. Without a Qt
// application, a session bus or such a service it does nothing. Each call to the service waits
// at most one second, so that a hung desktop cannot hold a stream thread for long. Thread-safe.
class DesktopScreenSaver : public platform::ScreenSaver {
  public:
    // What the desktop shows for the inhibit: the program's name and why it holds it.
    DesktopScreenSaver(std::string application, std::string reason);
    ~DesktopScreenSaver() override;
    DesktopScreenSaver(const DesktopScreenSaver&) = delete;
    DesktopScreenSaver& operator=(const DesktopScreenSaver&) = delete;

    bool is_active() override;
    void switch_off() override;
    void switch_on() override;

  private:
    const std::string application_;
    const std::string reason_;
    std::mutex mutex_;
    std::uint32_t cookie_ = 0;  // guarded by mutex_
    bool inhibited_ = false;    // guarded by mutex_
};

}  // namespace qvx::desktop
