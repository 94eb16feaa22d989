/*
 * Builds the texts that carry a number: captions from an AVI code, and disk messages ending in a
 * result code.
 */
#include "recorder/recorder_messages.h"

#include <cstdio>

namespace qvx::recorder {

std::string avi_caption(int code) {
    char caption[32];
    std::snprintf(caption, sizeof caption, "Error (AVI%05d)", code);
    return caption;
}

namespace {

std::string with_result(std::string_view text, std::string_view suffix, std::int32_t result) {
    char code[16];
    // The cast prints a negative result as its two's complement, so -1 gives FFFFFFFF.
    std::snprintf(code, sizeof code, "%8.8X", static_cast<unsigned>(result));
    std::string out(text);
    out += suffix;
    out += "\n(0x";
    out += code;
    out += ')';
    return out;
}

}  // namespace

std::string disk_text(std::int32_t result) {
    return with_result(TEXT_DISK, "", result);
}

std::string disk_audio_text(std::int32_t result) {
    return with_result(TEXT_DISK, "-Audio", result);
}

}  // namespace qvx::recorder
