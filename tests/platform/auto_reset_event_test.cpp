/*
 * Checks an event that lets one waiter through per signal, and a clock whose divisor shortens
 * waits. The state checks use time-outs of 0 or 1, so they return at once whatever the event does.
 * The divisor outlives the call that sets it, so each test that changes it must put it back.
 */
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace qvx::platform {
namespace {

// Restores the divisor to 1 however the test is left.
struct TimeDivisor {
    explicit TimeDivisor(std::uint32_t d) { set_time_divisor(d); }
    ~TimeDivisor() { set_time_divisor(1); }
};

TEST(AutoResetEvent, CreatedSignalledLetsOneWaiterThrough) {
    AutoResetEvent event(true);
    EXPECT_TRUE(event.wait_for(0));
    EXPECT_FALSE(event.wait_for(0));
}

TEST(AutoResetEvent, SetsDoNotCountUp) {
    AutoResetEvent event;
    event.set();
    event.set();
    EXPECT_TRUE(event.wait_for(0));
    EXPECT_FALSE(event.wait_for(1));
}

TEST(AutoResetEvent, ResetClearsPendingSignal) {
    AutoResetEvent event(true);
    event.reset();
    EXPECT_FALSE(event.wait_for(0));
}

TEST(AutoResetEvent, SetFromAnotherThreadWakesWaiter) {
    AutoResetEvent event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.wait();
        woke = true;
    });
    // Gives the waiter time to block; a set that comes earlier stays pending and lets it through
    // too.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    event.set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(AutoResetEvent, TimeDivisorShortensTimeOut) {
    TimeDivisor fast(1000);
    AutoResetEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait_for(5000));  // 5 s of system time: 5 ms real
    // Well above the 5 ms expected, yet below the undivided 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Clock, NowAdvancesByDivisor) {
    TimeDivisor fast(100);
    const auto before = now_ms();
    sleep_ms(1000);  // 10 ms real
    EXPECT_GE(now_ms() - before, 1000u);
}

}  // namespace
}  // namespace qvx::platform
