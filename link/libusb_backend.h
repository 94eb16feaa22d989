#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/camera_backend.h"
#include "link/usb_kit.h"

namespace qvx::link {

// The real camera through libusb (libusb_kit.h), looked for by the ids of QVX_USB_ID or, without
// it, by the camera's vendor and shape. Takes no options.
std::unique_ptr<UsbKit> make_usb_camera_kit(std::string_view options, std::string* error);

inline constexpr CameraBackend USB_CAMERA_BACKEND{
    "usb",
    "the camera on the USB bus, through libusb (QVX_USB_ID lists the vendor:product ids to look "
    "for)",
    false,
    &make_usb_camera_kit,
};

}  // namespace qvx::link
