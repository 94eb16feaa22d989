// The words the camera tool reads from its command line: a command word in hex
// (parse_command_word: "send WORD", "query WORD") and an effect mode (parse_effect_mode: the
// MODE of "grab"). A word that parses is at most 8 hex digits and reads back from its own hex
// form; a mode that parses is one of the tool's modes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/qvxcam/camera_tool.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::uint32_t word = 0;
    if (qvx::tools::parse_command_word(text, word)) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(word));
        std::uint32_t again = 0;
        check(qvx::tools::parse_command_word(hex, again) && again == word);
        check(qvx::tools::parse_command_word(std::string("0x") + hex, again) && again == word);
    }
    std::uint8_t mode = 0xFF;
    if (qvx::tools::parse_effect_mode(text, mode)) check(mode != 0xFF);
    return 0;
}
