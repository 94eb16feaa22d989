/*
 * Reads the simulated camera's option string and settles what was left unset. parse() cuts the
 * text at commas and each item at its first '=', and apply() checks the value and stores it in the
 * options being built. The first item that is refused ends the parse, so a caller gets either a
 * complete set or none. Defaults that depend on the bus speed are worked out when asked for, which
 * keeps the order of the options from mattering.
 */
#include "sim/sim_options.h"

#include <charconv>
#include <limits>

namespace qvx::sim {

namespace {

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// Accepts digits only, from the first character to the last: from_chars skips no spaces and takes
// no sign for an unsigned value, and the end check refuses "12x". `max` itself is allowed, and
// `out` is written only on success.
bool parse_number(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > max) return false;
    out = value;
    return true;
}

bool parse_flag(std::string_view text, bool& out) {
    if (text == "1") {
        out = true;
        return true;
    }
    if (text == "0") {
        out = false;
        return true;
    }
    return false;
}

// One "name=value" item; false with `error` filled when it is not acceptable.
bool apply(SimOptions& o, std::string_view name, std::string_view value, std::string& error) {
    constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
    // Returns false in every case, so that a branch can fill `error` and refuse in one statement.
    auto bad = [&](const char* expected) {
        error = "option " + std::string(name) + ": expected " + expected + ", got " + quoted(value);
        return false;
    };
    // A whole number of 0 to `max`. One that is larger (or too large to read at all) is named
    // with the allowed range, so that the user sees the limit rather than a deadline gone wrong.
    auto number = [&](std::uint64_t max, const char* unit, std::uint64_t& out) {
        // Tells malformed from too large: "abc" asks for a whole number, while a string of 30
        // digits passes this test, overflows in parse_number() and gets the range message.
        const bool digits = !value.empty() && value.find_first_not_of("0123456789") == value.npos;
        if (!digits) return bad("a whole number");
        if (!parse_number(value, max, out)) {
            error = "option " + std::string(name) + ": " + std::string(value) +
                    " is out of range (0 to " + std::to_string(max) + " " + unit + ")";
            return false;
        }
        return true;
    };
    auto count = [&](std::optional<std::uint64_t>& field, std::uint64_t max, const char* unit) {
        // Read into a local first, so a refused value leaves the field empty. A given 0 is stored
        // as 0, which differs from empty: the fault is then due from the start.
        std::uint64_t n = 0;
        if (!number(max, unit, n)) return false;
        field = n;
        return true;
    };
    auto flag = [&](bool& field) {
        if (!parse_flag(value, field)) return bad("0 or 1");
        return true;
    };

    if (name == "speed") {
        if (value == "high") {
            o.speed = BusSpeed::HIGH;
        } else if (value == "full") {
            o.speed = BusSpeed::FULL;
        } else {
            return bad("high or full");
        }
        return true;
    }
    if (name == "busy") {
        if (value == "forever") {
            o.busy_forever = true;
            return true;
        }
        std::uint64_t n = 0;
        // Tested here ahead of number(), whose own message would not mention "forever".
        if (value.empty() || value.find_first_not_of("0123456789") != value.npos)
            return bad("a number of queries or forever");
        if (!number(U32_MAX, "queries", n)) return false;
        // Lets the later setting win: "busy=forever,busy=5" ends with 5 queries.
        o.busy_forever = false;
        o.busy_queries = static_cast<std::uint32_t>(n);
        return true;
    }
    if (name == "unplug_after_frames") return count(o.unplug_after_frames, U64_MAX, "frames");
    if (name == "unplug_after_ms")
        return count(o.unplug_after_ms, SIM_MAX_UNPLUG_AFTER_MS, "milliseconds");
    if (name == "stall_after_frames") return count(o.stall_after_frames, U64_MAX, "frames");
    if (name == "fail_control_after")
        return count(o.fail_control_after, U64_MAX, "control requests");
    if (name == "invalid_replies") return flag(o.invalid_replies);
    if (name == "absent") return flag(o.absent);
    if (name == "memory_absent") return flag(o.memory_absent);
    if (name == "throughput") {
        if (value == "unlimited") {
            o.throughput_unlimited = true;
            // The two throughput fields are kept from contradicting each other: each form of the
            // option clears the other one.
            o.throughput.reset();
            return true;
        }
        std::uint64_t n = 0;
        if (value.empty() || value.find_first_not_of("0123456789") != value.npos)
            return bad("unlimited or a number of bytes per second above 0");
        if (!number(U64_MAX, "bytes per second", n)) return false;
        // bytes_per_second() returns 0 for unlimited, so a stored 0 would lift the limit instead
        // of stopping the data.
        if (n == 0) return bad("unlimited or a number of bytes per second above 0");
        o.throughput_unlimited = false;
        o.throughput = n;
        return true;
    }
    if (name == "control_us") {
        std::uint64_t n = 0;
        // At most ten seconds, which also fits the 32-bit field.
        if (!number(10'000'000, "microseconds", n)) return false;
        o.control_us = static_cast<std::uint32_t>(n);
        return true;
    }
    if (name == "rows") {
        if (value == "bottom_up") {
            o.bottom_up_rows = true;
        } else if (value == "top_down") {
            o.bottom_up_rows = false;
        } else {
            return bad("bottom_up or top_down");
        }
        return true;
    }
    if (name == "log") {
        // An empty path means that no log is kept, so "log=" would otherwise be ignored without a
        // word.
        if (value.empty()) return bad("a file name");
        o.log_path = std::string(value);
        return true;
    }
    error = "unknown option " + quoted(name) +
            " (known: speed, busy, unplug_after_frames, unplug_after_ms, stall_after_frames, "
            "fail_control_after, invalid_replies, absent, memory_absent, throughput, control_us, "
            "rows, log)";
    return false;
}

}  // namespace

std::optional<SimOptions> SimOptions::parse(std::string_view text, std::string* error) {
    SimOptions options;
    // Only a wholly empty text is accepted as "no options"; an empty item inside a longer text is
    // an error.
    if (text.empty()) return options;
    std::string why;
    std::size_t start = 0;
    for (;;) {
        // A trailing comma, as in "speed=full,", leaves `start` at the end of the text. substr()
        // allows that position and gives an empty item, which is refused.
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view item = text.substr(start, end - start);
        // Only the first '=' separates, so "log=a=b" names the file "a=b". A comma always ends the
        // item, so a file name cannot contain one.
        const std::size_t eq = item.find('=');
        bool ok = false;
        if (item.empty()) {
            why = "empty option in " + quoted(text);
        } else if (eq == std::string_view::npos) {
            why = "option " + std::string(item) + ": expected " + std::string(item) + "=value";
        } else if (eq == 0) {
            why = "option without a name in " + quoted(item);
        } else {
            ok = apply(options, item.substr(0, eq), item.substr(eq + 1), why);
        }
        if (!ok) {
            if (error) *error = why;
            return std::nullopt;
        }
        if (comma == std::string_view::npos) return options;
        start = comma + 1;
    }
}

std::uint64_t SimOptions::bytes_per_second() const {
    // Unlimited comes first, then an explicit number, then the default of the bus.
    if (throughput_unlimited) return 0;
    if (throughput) return *throughput;
    return speed == BusSpeed::HIGH ? SIM_HIGH_SPEED_BYTES_PER_S : SIM_FULL_SPEED_BYTES_PER_S;
}

bool SimOptions::rows_bottom_up() const {
    // An explicit setting wins whatever the speed: "rows=top_down,speed=high" gives top-down rows.
    if (bottom_up_rows) return *bottom_up_rows;
    return speed == BusSpeed::HIGH;
}

}  // namespace qvx::sim
