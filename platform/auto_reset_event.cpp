/*
 * A flag under a mutex with a condition variable: set() raises it, and the waiter that sees it
 * lowers it before letting go of the mutex.
 */
#include "platform/auto_reset_event.h"

#include "platform/clock.h"

namespace qvx::platform {

void AutoResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cond_.notify_one();
}

void AutoResetEvent::wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets an earlier set() through at once and ignores spurious wake-ups.
    cond_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
}

bool AutoResetEvent::wait_for(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    if (!cond_.wait_for(lock, scaled(std::chrono::milliseconds(timeout_ms)),
                        [this] { return signalled_; })) {
        return false;
    }
    signalled_ = false;
    return true;
}

void AutoResetEvent::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

}  // namespace qvx::platform
