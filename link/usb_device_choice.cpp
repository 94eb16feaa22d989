/*
 * Picks one device from a libusb device list by reading descriptors, and words the messages that
 * name a device or say why none matched. With ids, the choice compares vendor and product alone;
 * without them it goes on to the configuration, the camera interface and its second endpoint. No
 * device is opened and no reference is taken here: the chosen pointer is the list's own, so it
 * needs a reference to outlive a list freed with unreferencing.
 */
#include "link/usb_device_choice.h"

#include <libusb.h>

#include <cstdio>

namespace qvx::link {

namespace {

bool has_camera_shape(libusb_device* device) {
    const UsbConfigPtr config = camera_config(device);
    if (!config) return false;
    const libusb_interface_descriptor* setting = find_camera_interface(*config);
    // The count must be checked before endpoint[1] is read, as the array holds just bNumEndpoints
    // entries.
    if (setting == nullptr || setting->bNumEndpoints < 2) return false;
    const libusb_endpoint_descriptor& second = setting->endpoint[1];
    // The low two bits give the transfer type and the address's top bit the direction: 0x82 passes
    // as IN, 0x02 does not.
    return (second.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK &&
           (second.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
}

std::string describe_ids(const std::vector<UsbId>& ids) {
    std::string text;
    for (const UsbId& id : ids) {
        if (!text.empty()) text += ", ";
        text += format_usb_id(id);
    }
    return text;
}

}  // namespace

void UsbConfigDeleter::operator()(libusb_config_descriptor* config) const {
    libusb_free_config_descriptor(config);
}

libusb_device* choose_camera_device(libusb_device** list, const std::vector<UsbId>& ids) {
    if (ids.empty()) {
        for (libusb_device** device = list; *device != nullptr; ++device) {
            if (usb_id_of(*device).vendor == USB_CAMERA_VENDOR && has_camera_shape(*device)) {
                return *device;
            }
        }
        return nullptr;
    }
    // Ids form the outer loop so that preference beats bus order: with ids X, Y and devices Y, X,
    // the result is X.
    for (const UsbId& wanted : ids) {
        for (libusb_device** device = list; *device != nullptr; ++device) {
            if (usb_id_of(*device) == wanted) return *device;
        }
    }
    return nullptr;
}

std::string no_camera_found_text(const std::vector<UsbId>& ids, std::size_t devices_seen) {
    const std::string seen = " (" + std::to_string(devices_seen) + " USB devices seen)";
    if (ids.empty()) {
        char vendor[8];
        std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(USB_CAMERA_VENDOR));
        return std::string("no USB camera found: no device of vendor ") + vendor +
               " has a bulk IN endpoint as the second endpoint of interface 0" + seen;
    }
    return "no USB camera found: no device is " + describe_ids(ids) + seen;
}

UsbConfigPtr camera_config(libusb_device* device) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) == LIBUSB_SUCCESS) {
        return UsbConfigPtr(raw);
    }
    raw = nullptr;
    // This 0 is a position among the configurations, not a bConfigurationValue.
    if (libusb_get_config_descriptor(device, 0, &raw) == LIBUSB_SUCCESS) return UsbConfigPtr(raw);
    return nullptr;
}

const libusb_interface_descriptor* find_camera_interface(const libusb_config_descriptor& config) {
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            // Compares the descriptor's own number, since array position need not equal it. The
            // result points into `config` and dies with it.
            if (setting.bInterfaceNumber == USB_CAMERA_INTERFACE &&
                setting.bAlternateSetting == 0) {
                return &setting;
            }
        }
    }
    return nullptr;
}

UsbId usb_id_of(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    // The zero id of an unreadable device fails the vendor test, so the search without ids passes
    // over it.
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return {};
    return {descriptor.idVendor, descriptor.idProduct};
}

std::string describe_usb_device(int bus, int address, UsbId id) {
    char text[64];
    std::snprintf(text, sizeof text, "%s (bus %03d, address %03d)", format_usb_id(id).c_str(), bus,
                  address);
    return text;
}

}  // namespace qvx::link
