#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/usbip/usbip_protocol.h"

// The USB descriptors of the exported camera: one configuration, interface 0 of vendor class
// with a bulk OUT endpoint 0x02 (entry 1 of the link's endpoint list, whose packet size tells
// the bus speed) and the bulk IN frame endpoint 0x86 (entry 2).
namespace qvx::usbip {

// The vendor the link's default search looks for, and a product id of our own.
inline constexpr std::uint16_t CAMERA_VENDOR_ID = 0x04B4;
inline constexpr std::uint16_t CAMERA_PRODUCT_ID = 0x1004;
inline constexpr std::uint16_t CAMERA_BCD_DEVICE = 0x0100;
inline constexpr std::uint8_t CAMERA_CONFIGURATION = 1;
inline constexpr std::uint8_t CAMERA_BULK_OUT = 0x02;
inline constexpr std::uint8_t CAMERA_BULK_IN = 0x86;
inline constexpr std::uint16_t CAMERA_EP0_PACKET = 64;
inline constexpr std::uint16_t HIGH_SPEED_BULK_PACKET = 512;
inline constexpr std::uint16_t FULL_SPEED_BULK_PACKET = 64;

inline constexpr const char* CAMERA_MANUFACTURER = "QVX";
inline constexpr const char* CAMERA_PRODUCT = "QVX simulated document camera";
inline constexpr const char* CAMERA_SERIAL = "QVX-SIM-0001";

// Descriptor types.
inline constexpr std::uint8_t DESC_DEVICE = 1;
inline constexpr std::uint8_t DESC_CONFIGURATION = 2;
inline constexpr std::uint8_t DESC_STRING = 3;
inline constexpr std::uint8_t DESC_INTERFACE = 4;
inline constexpr std::uint8_t DESC_ENDPOINT = 5;
inline constexpr std::uint8_t DESC_DEVICE_QUALIFIER = 6;
inline constexpr std::uint8_t DESC_OTHER_SPEED_CONFIGURATION = 7;

inline constexpr std::uint16_t LANGUAGE_EN_US = 0x0409;

// Bulk packet size at a speed: 512 at high speed, 64 otherwise.
std::uint16_t bulk_packet_size(UsbSpeed speed);

std::vector<std::uint8_t> device_descriptor();
// The configuration with its interface and endpoint descriptors, at `speed`. `type` is
// DESC_CONFIGURATION or DESC_OTHER_SPEED_CONFIGURATION (the same layout).
std::vector<std::uint8_t> configuration_descriptor(UsbSpeed speed,
                                                   std::uint8_t type = DESC_CONFIGURATION);
std::vector<std::uint8_t> device_qualifier_descriptor();
// String 0 is the language list; 1 manufacturer, 2 product, 3 serial number. Nothing for any
// other index or another language.
std::optional<std::vector<std::uint8_t>> string_descriptor(std::uint8_t index,
                                                           std::uint16_t language);

// How the handshake describes the camera.
ExportedDevice exported_camera(UsbSpeed speed, const std::string& busid, std::uint32_t busnum,
                               std::uint32_t devnum);

}  // namespace qvx::usbip
