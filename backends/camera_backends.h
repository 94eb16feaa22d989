#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "link/camera_backend.h"
#include "link/usb_kit.h"

namespace qvx::backends {

// The camera backends every program can choose from, by name: "usb" (the real camera through
// libusb, the default) and "sim" (the simulated camera). The table lives here, above the camera
// link and the simulator, so that neither knows the other.
std::span<const link::CameraBackend> camera_backends();

// Which camera backend a program talks to: "usb" (the default, the first of the table) or "sim"
// with simulator options after a colon, e.g. "sim:speed=full,busy=20". QVX_CAMERA, when set,
// wins over the program's setting.
std::string camera_choice(std::string_view setting = {});

// Builds the backend for a choice from the table. Null, with `error` saying why, for a malformed
// choice. The kit is not opened yet.
std::unique_ptr<link::UsbKit> make_camera_kit(std::string_view choice, std::string* error);

}  // namespace qvx::backends
