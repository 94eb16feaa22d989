#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace qvx::platform {

namespace {
std::atomic<std::uint32_t> g_divisor{1};
}

void set_time_divisor(std::uint32_t divisor) {
    g_divisor.store(divisor == 0 ? 1 : divisor, std::memory_order_relaxed);
}

std::uint32_t time_divisor() {
    return g_divisor.load(std::memory_order_relaxed);
}

std::chrono::microseconds scaled(std::chrono::milliseconds ms) {
    return std::chrono::duration_cast<std::chrono::microseconds>(ms) / time_divisor();
}

void sleep_ms(std::uint32_t ms) {
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(ms)));
}

std::uint64_t now_ms() {
    auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch())
            .count();
    return static_cast<std::uint64_t>(us) * time_divisor() / 1000;
}

}  // namespace qvx::platform
