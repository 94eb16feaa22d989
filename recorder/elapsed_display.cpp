/*
 * Splits a count of seconds into hours, minutes and seconds by whole-number division.
 */
#include "recorder/elapsed_display.h"

#include <cstdio>

namespace qvx::recorder {

std::string format_elapsed(std::int64_t elapsed) {
    // For 93,784 seconds: 26 - 24 = 2 hours, 1563 - 1560 = 3 minutes, 4 seconds, shown as
    // 02:03:04.
    const std::int64_t hours = elapsed / 3600 - 24 * (elapsed / 86400);
    const std::int64_t minutes = elapsed / 60 - 60 * (elapsed / 3600);
    const std::int64_t seconds = elapsed - 60 * (elapsed / 60);
    char text[80];
    std::snprintf(text, sizeof text, "%2.2lld:%2.2lld:%2.2lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
    return text;
}

}  // namespace qvx::recorder
