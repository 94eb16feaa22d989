#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include "platform/clock.h"

namespace qvx::viewer {

// A QTimer interval for `ms` milliseconds of system time: the time seam of platform/clock.h
// makes the viewer's 2 s and 5 s timers short in tests. A QTimer holds at most about 24.8 days;
// a longer delay (a hand-edited one) waits that long.
inline int timer_interval(std::uint32_t ms) {
    const auto us = platform::scaled(std::chrono::milliseconds(ms)).count();
    return static_cast<int>(std::clamp<std::int64_t>(us / 1000, 1, INT_MAX));
}

}  // namespace qvx::viewer
