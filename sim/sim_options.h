#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvx::sim {

enum class BusSpeed : std::uint8_t { HIGH, FULL };

// How the simulated camera behaves: the bus it sits on, its start-up, its timing and the faults
// it injects. Written as "opt=value,opt=value" (the part after "sim:" of QVX_CAMERA).
struct SimOptions {
    BusSpeed speed = BusSpeed::HIGH;  // speed=high|full
    std::uint32_t busy_queries = 3;   // busy=N|forever
    bool busy_forever = false;
    std::optional<std::uint64_t> unplug_after_frames;  // unplug_after_frames=N
    std::optional<std::uint64_t> unplug_after_ms;      // unplug_after_ms=N (after open()),
                                                       // at most SIM_MAX_UNPLUG_AFTER_MS
    std::optional<std::uint64_t> stall_after_frames;   // stall_after_frames=N
    std::optional<std::uint64_t> fail_control_after;   // fail_control_after=N
    bool invalid_replies = false;                      // invalid_replies=0|1
    bool absent = false;                               // absent=0|1
    bool memory_absent = false;                        // memory_absent=0|1
    // throughput=unlimited|N bytes per second; empty: the bus speed's default.
    std::optional<std::uint64_t> throughput;
    bool throughput_unlimited = false;
    std::uint32_t control_us = 200;  // control_us=N: how long one control transfer takes
    // rows=bottom_up|top_down; empty: bottom-up at high speed, top-down at full speed.
    std::optional<bool> bottom_up_rows;
    std::string log_path;  // log=FILE

    // Reads an option string. Unknown options, missing or malformed values give nullopt and,
    // in `error`, a sentence that names the option. An empty string gives the defaults; a
    // later setting of the same option wins.
    static std::optional<SimOptions> parse(std::string_view text, std::string* error);

    // Bulk throughput in bytes per second; 0 means unlimited.
    std::uint64_t bytes_per_second() const;
    bool rows_bottom_up() const;
};

// The longest timed unplug: about 49 days. A deadline of now plus this fits every clock the
// camera counts on (steady_clock's nanoseconds, the time seam's milliseconds) with room left.
inline constexpr std::uint64_t SIM_MAX_UNPLUG_AFTER_MS = 0xFFFF'FFFF;

inline constexpr std::uint64_t SIM_HIGH_SPEED_BYTES_PER_S = 35'000'000;
inline constexpr std::uint64_t SIM_FULL_SPEED_BYTES_PER_S = 1'000'000;

}  // namespace qvx::sim
