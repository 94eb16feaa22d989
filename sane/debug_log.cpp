/*
 * Filters messages by one process-wide atomic level and writes each one that passes to standard
 * error as a single prefixed line; until read_debug_level() runs, only DEBUG_SEVERE passes.
 */
#include "sane/debug_log.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvx::sane {

namespace {

std::atomic<int> g_level{DEBUG_SEVERE};

}  // namespace

void read_debug_level() {
    int level = DEBUG_SEVERE;
    if (const char* text = std::getenv("SANE_DEBUG_QVX"); text && *text) {
        const char* end = text + std::strlen(text);
        int parsed = 0;
        const auto [stop, ec] = std::from_chars(text, end, parsed);
        // The whole text must be a non-negative int: "2" gives 2, while "2x", "-1" or an
        // overflowing number falls back to DEBUG_SEVERE.
        if (ec == std::errc{} && stop == end && parsed >= 0) level = parsed;
    }
    g_level.store(level, std::memory_order_relaxed);
}

void debug(int level, std::string_view text) {
    if (level > g_level.load(std::memory_order_relaxed)) return;
    std::string line = "[qvx] ";
    line.append(text);
    line += '\n';
    // One write, so that lines of several threads do not interleave.
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

}  // namespace qvx::sane
