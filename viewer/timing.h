#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace qvx::viewer {

// A QTimer interval for `ms` milliseconds of system time: the time seam of platform/clock.h
// makes the viewer's 2 s and 5 s timers short in tests.
inline int timer_interval(std::uint32_t ms) {
    const auto us = platform::scaled(std::chrono::milliseconds(ms)).count();
    return std::max<int>(1, static_cast<int>(us / 1000));
}

}  // namespace qvx::viewer
