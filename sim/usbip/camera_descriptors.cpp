/*
 * Builds the byte blocks by which a USB host learns what the camera is, and the record that
 * describes the same device to a USB/IP client. Each function makes its result afresh and shares
 * no state. Values of two bytes go through lo() and hi(), low byte first as USB requires, so
 * 0x0200 becomes 00 02. The lengths, counts and string numbers in the blocks are written by hand
 * and must be changed together with the content they describe.
 */
#include "sim/usbip/camera_descriptors.h"

namespace qvx::usbip {

namespace {

// Zero at device level means that each interface states its own class; here that is the vendor
// class.
constexpr std::uint8_t CLASS_PER_INTERFACE = 0x00;
constexpr std::uint8_t CLASS_VENDOR = 0xFF;
constexpr std::uint8_t ATTRIBUTES_SELF_POWERED = 0xC0;  // bit 7 always set, bit 6 self-powered
constexpr std::uint8_t MAX_POWER_2MA = 50;              // 100 mA from the bus
constexpr std::uint8_t ENDPOINT_BULK = 0x02;

std::uint8_t lo(std::uint16_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint8_t hi(std::uint16_t v) {
    return static_cast<std::uint8_t>(v >> 8);
}

// The first byte is the length, including the two header bytes: "ab" gives 6, the type, 61 00 62
// 00. One byte holds it only up to 126 characters (254); 127 would need 256 and wrap to 0.
std::vector<std::uint8_t> utf16_string(const std::string& text) {
    // Our strings are ASCII: each byte becomes one UTF-16LE code unit.
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()), DESC_STRING};
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

}  // namespace

// Any speed other than HIGH gets the full-speed size.
std::uint16_t bulk_packet_size(UsbSpeed speed) {
    return speed == UsbSpeed::HIGH ? HIGH_SPEED_BULK_PACKET : FULL_SPEED_BULK_PACKET;
}

std::vector<std::uint8_t> device_descriptor() {
    // The length of this block, which has to match the number of bytes listed. The string numbers
    // 1, 2 and 3 further down are the cases that string_descriptor() answers.
    return {18,
            DESC_DEVICE,
            lo(0x0200),
            hi(0x0200),  // USB 2.0
            CLASS_PER_INTERFACE,
            0,
            0,
            static_cast<std::uint8_t>(CAMERA_EP0_PACKET),
            lo(CAMERA_VENDOR_ID),
            hi(CAMERA_VENDOR_ID),
            lo(CAMERA_PRODUCT_ID),
            hi(CAMERA_PRODUCT_ID),
            lo(CAMERA_BCD_DEVICE),
            hi(CAMERA_BCD_DEVICE),
            1,
            2,
            3,   // manufacturer, product, serial number strings
            1};  // configurations
}

// `type` is copied into the second byte, so the caller decides under which descriptor type this
// layout is sent.
std::vector<std::uint8_t> configuration_descriptor(UsbSpeed speed, std::uint8_t type) {
    const std::uint16_t packet = bulk_packet_size(speed);
    // 32 bytes: configuration, interface and two endpoints. A host relies on this total to fetch
    // the whole block, so another endpoint means 7 more here and a higher endpoint count in the
    // interface.
    constexpr std::uint16_t TOTAL = 9 + 9 + 7 + 7;
    return {9, type, lo(TOTAL), hi(TOTAL),
            1,  // interfaces
            CAMERA_CONFIGURATION,
            0,  // no configuration string
            ATTRIBUTES_SELF_POWERED, MAX_POWER_2MA,
            // interface 0, setting 0: vendor class, two endpoints
            9, DESC_INTERFACE, 0, 0, 2, CLASS_VENDOR, 0, 0, 0,
            // entry 1: bulk OUT
            7, DESC_ENDPOINT, CAMERA_BULK_OUT, ENDPOINT_BULK, lo(packet), hi(packet), 0,
            // entry 2: bulk IN, the frames
            7, DESC_ENDPOINT, CAMERA_BULK_IN, ENDPOINT_BULK, lo(packet), hi(packet), 0};
}

// Tells a host what the device descriptor would hold at the other speed. Class and control packet
// size repeat device_descriptor(), and the final 0 is a reserved byte.
std::vector<std::uint8_t> device_qualifier_descriptor() {
    return {10,
            DESC_DEVICE_QUALIFIER,
            lo(0x0200),
            hi(0x0200),
            CLASS_PER_INTERFACE,
            0,
            0,
            static_cast<std::uint8_t>(CAMERA_EP0_PACKET),
            1,
            0};
}

std::optional<std::vector<std::uint8_t>> string_descriptor(std::uint8_t index,
                                                           std::uint16_t language) {
    // Index 0 is the list of languages, so it is answered whatever `language` says; a host asks
    // for it before it knows one.
    if (index == 0)
        return std::vector<std::uint8_t>{4, DESC_STRING, lo(LANGUAGE_EN_US), hi(LANGUAGE_EN_US)};
    // The texts exist in one language only; another language or an unknown index gives nullopt.
    if (language != LANGUAGE_EN_US) return std::nullopt;
    switch (index) {
        case 1:
            return utf16_string(CAMERA_MANUFACTURER);
        case 2:
            return utf16_string(CAMERA_PRODUCT);
        case 3:
            return utf16_string(CAMERA_SERIAL);
        default:
            return std::nullopt;
    }
}

ExportedDevice exported_camera(UsbSpeed speed, const std::string& busid, std::uint32_t busnum,
                               std::uint32_t devnum) {
    ExportedDevice e;
    // A label in the style of sysfs, made from the bus id: "1-1" gives
    // "/sys/devices/qvx/usbip/1-1".
    e.device.path = "/sys/devices/qvx/usbip/" + busid;
    e.device.busid = busid;
    e.device.busnum = busnum;
    e.device.devnum = devnum;
    e.device.speed = speed;
    e.device.vendor = CAMERA_VENDOR_ID;
    e.device.product = CAMERA_PRODUCT_ID;
    e.device.bcd_device = CAMERA_BCD_DEVICE;
    e.device.device_class = CLASS_PER_INTERFACE;
    e.device.configuration_value = CAMERA_CONFIGURATION;
    e.device.num_configurations = 1;
    // Must equal the number of entries in `interfaces`, and the entry added below must carry the
    // same class as the interface in configuration_descriptor().
    e.device.num_interfaces = 1;
    e.interfaces.push_back({CLASS_VENDOR, 0, 0});
    return e;
}

}  // namespace qvx::usbip
