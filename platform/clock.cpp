/*
 * Keeps the system's time in process-wide atomics, either as real time multiplied by a divisor or,
 * under ManualTime, as a counter that sleep_ms() advances.
 */
#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace qvx::platform {

namespace {
std::atomic<std::uint32_t> g_divisor{1};
std::atomic<bool> g_manual{false};
std::atomic<std::uint64_t> g_manual_now_ms{0};

std::uint64_t real_now_ms() {
    auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch())
            .count();
    // Multiplies before dividing to keep fractions: at a divisor of 100, 250 real microseconds
    // count as 25 ms.
    return static_cast<std::uint64_t>(us) * time_divisor() / 1000;
}
}  // namespace

ManualTime::ManualTime() {
    // It starts where the clock stands, so that deadlines taken before it keep their meaning.
    g_manual_now_ms.store(real_now_ms());
    // Raised after the counter is filled, so now_ms() never pairs the flag with an unset counter.
    g_manual.store(true);
}

ManualTime::~ManualTime() {
    g_manual.store(false);
}

void set_time_divisor(std::uint32_t divisor) {
    // Zero becomes 1, because scaled() divides by this value.
    g_divisor.store(divisor == 0 ? 1 : divisor, std::memory_order_relaxed);
}

std::uint32_t time_divisor() {
    return g_divisor.load(std::memory_order_relaxed);
}

std::chrono::microseconds scaled(std::chrono::milliseconds ms) {
    return std::chrono::duration_cast<std::chrono::microseconds>(ms) / time_divisor();
}

void sleep_ms(std::uint32_t ms) {
    if (g_manual.load()) {
        g_manual_now_ms.fetch_add(ms);
        return;
    }
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(ms)));
}

std::uint64_t now_ms() {
    return g_manual.load() ? g_manual_now_ms.load() : real_now_ms();
}

}  // namespace qvx::platform
