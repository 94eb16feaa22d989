#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "sim/usbip/camera_function.h"
#include "sim/usbip/usbip_protocol.h"

namespace qvx::usbip {

// Standard requests.
inline constexpr std::uint8_t REQ_GET_STATUS = 0;
inline constexpr std::uint8_t REQ_CLEAR_FEATURE = 1;
inline constexpr std::uint8_t REQ_SET_FEATURE = 3;
inline constexpr std::uint8_t REQ_SET_ADDRESS = 5;
inline constexpr std::uint8_t REQ_GET_DESCRIPTOR = 6;
inline constexpr std::uint8_t REQ_SET_DESCRIPTOR = 7;
inline constexpr std::uint8_t REQ_GET_CONFIGURATION = 8;
inline constexpr std::uint8_t REQ_SET_CONFIGURATION = 9;
inline constexpr std::uint8_t REQ_GET_INTERFACE = 10;
inline constexpr std::uint8_t REQ_SET_INTERFACE = 11;
inline constexpr std::uint16_t FEATURE_ENDPOINT_HALT = 0;
inline constexpr std::uint16_t FEATURE_DEVICE_REMOTE_WAKEUP = 1;

// The camera as a USB device: the standard requests on endpoint 0 (descriptors, configuration,
// interface setting, status, endpoint halts) are answered here; vendor and class requests go to
// the camera. Whatever neither knows is stalled.
//
// Threading: control() runs on the connection's reader thread; halted() may be read from any.
class CameraUsbDevice {
  public:
    CameraUsbDevice(UsbSpeed speed, CameraFunction& camera) : speed_(speed), camera_(camera) {}

    ControlResult control(const SetupPacket& setup, std::span<const std::uint8_t> out_data);

    // True while the endpoint (an address: 0x02 or 0x86) is halted by SET_FEATURE; a transfer
    // to it then stalls until CLEAR_FEATURE, SET_INTERFACE or SET_CONFIGURATION.
    bool halted(std::uint8_t endpoint_address) const;
    std::uint8_t configuration() const { return configuration_.load(); }
    UsbSpeed speed() const { return speed_; }
    std::uint16_t bulk_packet() const;

  private:
    ControlResult standard_request(const SetupPacket& setup);
    ControlResult get_descriptor(const SetupPacket& setup) const;
    std::atomic<bool>* halt_flag(std::uint16_t endpoint_address);

    const UsbSpeed speed_;
    CameraFunction& camera_;
    std::atomic<std::uint8_t> configuration_{0};
    std::atomic<bool> out_halted_{false};
    std::atomic<bool> in_halted_{false};
};

}  // namespace qvx::usbip
