#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/usb_id_list.h"

// libusb's own types, declared here so that this header does not need libusb's: only the libusb
// backend, which includes <libusb.h>, calls the functions that take them.
struct libusb_config_descriptor;
struct libusb_device;
struct libusb_interface_descriptor;

namespace qvx::link {

// Which USB device the libusb backend takes for the camera.
//
// With an id list, the entries are tried in list order (the first entry is the most preferred)
// and, for each entry, the devices in libusb's enumeration order; the first match is the camera.
// Without a list, the first device in enumeration order of USB_CAMERA_VENDOR whose interface 0,
// alternate setting 0, has a bulk IN endpoint as its second endpoint. Only that one device is
// tried: if it cannot be opened, the open fails rather than taking another device.

// The camera's vendor, for the search without an id list.
inline constexpr std::uint16_t USB_CAMERA_VENDOR = 0x04B4;
// The interface that carries the camera's endpoints.
inline constexpr int USB_CAMERA_INTERFACE = 0;

struct UsbConfigDeleter {
    void operator()(libusb_config_descriptor* config) const;
};
using UsbConfigPtr = std::unique_ptr<libusb_config_descriptor, UsbConfigDeleter>;

// The camera among libusb's device list (null-terminated), as above; null when none matches.
libusb_device* choose_camera_device(libusb_device** list, const std::vector<UsbId>& ids);

// Why no device matched, for open_error(): what was looked for and how many devices were seen.
std::string no_camera_found_text(const std::vector<UsbId>& ids, std::size_t devices_seen);

// The configuration the device runs in; an unconfigured device is judged by its first one. Null
// when the device has neither.
UsbConfigPtr camera_config(libusb_device* device);
// Interface 0, alternate setting 0, wherever the configuration lists it; null when absent.
const libusb_interface_descriptor* find_camera_interface(const libusb_config_descriptor& config);
// The device's vendor and product (zero when its descriptor cannot be read).
UsbId usb_id_of(libusb_device* device);

// "04b4:1004 (bus 003, address 012)", for messages that name the device.
std::string describe_usb_device(int bus, int address, UsbId id);

}  // namespace qvx::link
