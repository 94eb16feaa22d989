#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "link/stream_host.h"

namespace qvx::viewer {

// The desktop's screen saver through org.freedesktop.ScreenSaver: switching it off is an
// Inhibit held until switch_on() gives it back. Without a session bus or such a service it
// does nothing. Thread-safe: the stream switches it off from its controller thread.
class DesktopScreenSaver : public link::ScreenSaver {
  public:
    bool is_active() override;
    void switch_off() override;
    void switch_on() override;

  private:
    std::mutex mutex_;
    std::uint32_t cookie_ = 0;
    bool inhibited_ = false;
};

std::unique_ptr<link::ScreenSaver> make_desktop_screen_saver();

}  // namespace qvx::viewer
