#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::link {

// A USB vendor:product pair, as lsusb prints it ("04b4:1004").
struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// The environment variable that may name the cameras to look for, as an id list.
inline constexpr const char* USB_ID_ENVIRONMENT_VARIABLE = "QVX_USB_ID";

// "04b4:1004": four lower-case hex digits each.
std::string format_usb_id(UsbId id);

// Parses a comma-separated list of VENDOR:PRODUCT pairs in hex (one to four digits each, either
// case, blanks around an entry ignored), e.g. "04b4:1004, 04B4:8613". An empty or blank text is
// the empty list (the default search). On a malformed entry returns nothing and, if `error` is
// given, stores a sentence naming the entry and what is wrong with it.
std::optional<std::vector<UsbId>> parse_usb_id_list(std::string_view text,
                                                    std::string* error = nullptr);

// The value of QVX_USB_ID, or an empty text when it is not set.
std::string usb_id_list_from_environment();

}  // namespace qvx::link
