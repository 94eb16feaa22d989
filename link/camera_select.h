#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/usb_kit.h"

namespace qvx::link {

// Which camera backend a program talks to: "usb" (the default: the real camera through libusb)
// or "sim" with simulator options after a colon, e.g. "sim:speed=full,busy=20".
// QVX_CAMERA, when set, wins over the program's setting.
std::string camera_choice(std::string_view setting = {});

// Builds the backend for a choice. Null, with `error` saying why, for a malformed choice.
// The kit is not opened yet.
std::unique_ptr<UsbKit> make_camera_kit(std::string_view choice, std::string* error);

}  // namespace qvx::link
