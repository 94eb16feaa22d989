/*
 * Reads the auto-close time from the environment and refuses whatever is not a plain number of
 * milliseconds. The parser neither reads the environment nor prints; its caller does both.
 */
#include "desktop/autoclose_setting.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qvx::desktop {

AutocloseSetting parse_autoclose(std::string_view value) {
    AutocloseSetting setting;
    if (value.empty()) return setting;
    bool digits_only = true;
    // from_chars takes a leading minus, so "-1" would pass without this check.
    for (const char c : value) digits_only = digits_only && c >= '0' && c <= '9';
    int ms = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // With a 32-bit int, 2147483648 passes the digit check, but from_chars reports it as out of
    // range.
    if (!digits_only || error != std::errc() || end != value.data() + value.size()) {
        setting.note = std::string(AUTOCLOSE_VARIABLE) + "=" + std::string(value) +
                       " is ignored: give the milliseconds as plain decimal digits, at most " +
                       std::to_string(std::numeric_limits<int>::max());
        return setting;
    }
    setting.ms = ms;
    return setting;
}

std::optional<int> autoclose_from_environment() {
    const char* value = std::getenv(AUTOCLOSE_VARIABLE);
    if (!value) return std::nullopt;
    const AutocloseSetting setting = parse_autoclose(value);
    if (!setting.note.empty()) std::fprintf(stderr, "%s\n", setting.note.c_str());
    return setting.ms;
}

}  // namespace qvx::desktop
