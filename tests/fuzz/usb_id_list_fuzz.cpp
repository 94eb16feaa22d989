// The list of USB ids to look for (QVX_USB_ID, e.g. "04b4:1004, 04B4:8613"), through
// parse_usb_id_list(). A list that parses, written back with format_usb_id(), parses to the same
// ids; a refused one says which entry is wrong.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/libusb_kit.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto ids = qvx::link::parse_usb_id_list(text, &error);
    if (!ids) {
        check(error.find("USB id list entry") != std::string::npos);
        return 0;
    }
    std::string written;
    for (const auto& id : *ids) {
        if (!written.empty()) written += ",";
        written += qvx::link::format_usb_id(id);
    }
    const auto again = qvx::link::parse_usb_id_list(written, nullptr);
    check(again && *again == *ids);
    return 0;
}
