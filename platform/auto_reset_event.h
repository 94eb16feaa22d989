#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qvx::platform {

// An event that lets exactly one waiter through per set() and then resets itself. Setting an
// event that is already signalled changes nothing (sets do not count up). Thread-safe.
class AutoResetEvent {
  public:
    explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set();
    // Blocks until signalled; consumes the signal.
    void wait();
    // Blocks at most `timeout_ms` of the system's time (see clock.h). True when signalled (the
    // signal is consumed), false on time-out.
    bool wait_for(std::uint32_t timeout_ms);
    // Clears a pending signal without waiting.
    void reset();

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_;
};

}  // namespace qvx::platform
