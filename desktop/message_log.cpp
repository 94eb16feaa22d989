/*
 * Flattens a message into one tab-separated line and appends it to a file opened and closed anew
 * for each message.
 */
#include "desktop/message_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace qvx::desktop {

std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return line;
}

void append_message_log(std::string_view caption, std::string_view text) {
    const char* path = std::getenv("QVX_MESSAGE_LOG");
    if (!path || !*path) return;
    const std::string line = std::string(caption) + '\t' + one_line(text) + '\n';
    // One lock for every caller in the process, so lines never interleave; the line is built
    // before it is taken.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace qvx::desktop
