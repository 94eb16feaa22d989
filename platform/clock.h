#pragma once

#include <chrono>
#include <cstdint>

namespace qvx::platform {

// Every wait and sleep of the system that is measured in the camera's own terms (the 100 ms
// readiness polls, the 5 s watchdog, the 10 s transfer time-out) goes through this seam. Tests
// set a divisor so that ten seconds of waiting pass in a hundred milliseconds without changing
// the order of events; programs never touch it.
void set_time_divisor(std::uint32_t divisor);
std::uint32_t time_divisor();

// A duration in the system's milliseconds, as real time after the divisor.
std::chrono::microseconds scaled(std::chrono::milliseconds ms);

void sleep_ms(std::uint32_t ms);

using SteadyClock = std::chrono::steady_clock;

// Milliseconds of the system's time since an arbitrary start (real time times the divisor).
std::uint64_t now_ms();

// For tests of code that only reads the time and sleeps on one thread (the simulated camera's
// hold functions): while one exists, the system's time stands still, now_ms() reads it and
// sleep_ms() moves it on by its argument at once instead of sleeping, so the outcome never
// depends on how busy the machine is. Waits on events still take real time. One at a time, on
// the test's own thread.
class ManualTime {
  public:
    ManualTime();
    ~ManualTime();
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;
};

}  // namespace qvx::platform
