/*
 * Maps a message caption to the text shown under it, through a fixed table searched from the top.
 * The views returned point at constants, so they stay valid for the whole run.
 */
#include "twain/source_messages.h"

#include <array>
#include <utility>

namespace qvx::twain {

std::optional<std::string_view> source_text_for(std::string_view caption) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> TEXTS = {{
        {"Error (AHL00001)", TEXT_DEVICE_NOT_FOUND},
        {"Error (AHL00003)", TEXT_DEVICE_NOT_FOUND},
        {"Error (AHL00004)", TEXT_DEVICE_NOT_FOUND},
        {"Error (AHL00005)", TEXT_DEVICE_NOT_FOUND},
        {"Error (AHL00006)", TEXT_DEVICE_NOT_FOUND},
        {CAPTION_AWN00003, TEXT_DEVICE_NOT_FOUND},
        {"Error (AHL00002)", TEXT_USB_MODE},
        {"Error (AEP00003)", TEXT_COMMUNICATION},
        {"Error (AEP00004)", TEXT_COMMUNICATION},
        {"Error (ABK00005)", TEXT_COMMUNICATION},
        {"Error (ABK00006)", TEXT_COMMUNICATION},
        {CAPTION_AIG00001, TEXT_AIG00001},
        // The frozen picture's caption of the same failure.
        {"Error (AIG00001)", TEXT_AIG00001},
        {CAPTION_AIG00002, TEXT_AIG00002},
        {CAPTION_AWN00001, TEXT_AWN00001},
    }};
    // The comparison is exact, case included, which is why AIG00001 needs a row for "ERROR" and
    // another for "Error".
    for (const auto& [c, text] : TEXTS) {
        if (c == caption) return text;
    }
    // Compared apart from the table, whose declared size of 15 must follow its rows.
    if (caption == CAPTION_AWN00002) return TEXT_AWN00002;
    return std::nullopt;
}

}  // namespace qvx::twain
