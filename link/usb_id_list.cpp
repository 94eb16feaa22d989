/*
 * Turns text such as "04b4:1004, 04B4:8613" into vendor and product numbers, and a pair of numbers
 * back into text. The parser cuts the text at its commas, strips the blanks around each piece,
 * splits it at its one colon and reads both halves as hex. The first bad entry ends the parse, so
 * a caller gets the whole list or none of it. The environment reader only fetches the raw text;
 * parsing it is left to its caller.
 */
#include "link/usb_id_list.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qvx::link {

namespace {

// Only spaces and tabs count as blanks, so a line break stays in the entry and makes it fail. The
// result is a view into the caller's text.
std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool parse_hex16(std::string_view text, std::uint16_t& out) {
    // Four digits at most keep the value within 0xFFFF, so the narrowing cast at the end loses
    // nothing: "4b4" gives 0x04B4.
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::string format_usb_id(UsbId id) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(id.vendor),
                  static_cast<unsigned>(id.product));
    return text;
}

std::optional<std::vector<UsbId>> parse_usb_id_list(std::string_view text, std::string* error) {
    auto fail = [error](std::string reason) -> std::optional<std::vector<UsbId>> {
        if (error != nullptr) *error = std::move(reason);
        return std::nullopt;
    };
    std::vector<UsbId> ids;
    // Blank text has to leave here, because the loop would report it as an empty entry 1.
    if (trim_blanks(text).empty()) return ids;

    int number = 0;
    std::size_t start = 0;
    while (true) {
        ++number;
        const std::size_t comma = text.find(',', start);
        // After a trailing comma `start` equals the text's length, which substr() accepts;
        // "04b4:1004," therefore fails with entry 2 empty.
        const std::string_view entry = trim_blanks(
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        const std::string label = "USB id list entry " + std::to_string(number);
        if (entry.empty()) return fail(label + " is empty");

        const std::string quoted = " \"" + std::string(entry) + "\"";
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos ||
            entry.find(':', colon + 1) != std::string_view::npos) {
            return fail(label + quoted + " is not VENDOR:PRODUCT in hex, as in 04b4:1004");
        }
        UsbId id;
        // The halves are not trimmed, so "04b4 :1004" is refused for the blank in its vendor.
        const std::string_view vendor = entry.substr(0, colon);
        const std::string_view product = entry.substr(colon + 1);
        if (!parse_hex16(vendor, id.vendor)) {
            return fail(label + quoted + ": vendor \"" + std::string(vendor) +
                        "\" is not one to four hex digits");
        }
        if (!parse_hex16(product, id.product)) {
            return fail(label + quoted + ": product \"" + std::string(product) +
                        "\" is not one to four hex digits");
        }
        ids.push_back(id);

        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return ids;
}

std::string usb_id_list_from_environment() {
    const char* value = std::getenv(USB_ID_ENVIRONMENT_VARIABLE);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace qvx::link
