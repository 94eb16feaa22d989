/*
 * Calls back once when a deadline on the platform clock has passed, waiting in single-shot steps
 * of at most an hour.
 */
#include "recorder/limit_timer.h"

#include <algorithm>

#include "platform/clock.h"

namespace qvx::recorder {

namespace {

constexpr std::uint64_t LIMIT_STEP_MS = 3'600'000;

}  // namespace

int timer_interval(std::uint64_t system_ms) {
    const std::uint64_t divisor = platform::time_divisor();
    // Rounds up so that a remainder is not cut off: 25 ms with a divisor of 10 waits 3 ms, not 2.
    return static_cast<int>(
        std::min<std::uint64_t>((system_ms + divisor - 1) / divisor, LIMIT_STEP_MS));
}

LimitTimer::LimitTimer(QObject* parent, std::function<void()> fired)
    : QObject(parent), fired_(std::move(fired)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void LimitTimer::start(std::uint64_t period_ms) {
    deadline_ms_ = platform::now_ms() + period_ms;
    timer_.start(timer_interval(period_ms));
}

void LimitTimer::stop() {
    timer_.stop();
}

void LimitTimer::tick() {
    const std::uint64_t now = platform::now_ms();
    if (now < deadline_ms_) {
        // With a divisor of 1, a period of 150 minutes is waited out as 60, 60 and 30.
        timer_.start(std::max(1, timer_interval(deadline_ms_ - now)));
        return;
    }
    fired_();
}

}  // namespace qvx::recorder
