#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/usbip/usbip_protocol.h"

// What the exported USB device asks of the camera behind it. The USB side (descriptors,
// standard requests, halts, the URB traffic) is the device's own; everything the camera decides
// (the vendor requests, the frame bytes, its timing and its faults) comes through here.
namespace qvx::usbip {

// The eight bytes of a control request, decoded.
struct SetupPacket {
    std::uint8_t request_type = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool is_in() const { return (request_type & 0x80) != 0; }
    // Bits 5 and 6: 0 standard, 1 class, 2 vendor.
    std::uint8_t type() const { return static_cast<std::uint8_t>((request_type >> 5) & 3); }
    // Bits 0 to 4: 0 device, 1 interface, 2 endpoint.
    std::uint8_t recipient() const { return static_cast<std::uint8_t>(request_type & 0x1F); }

    static SetupPacket from_bytes(std::span<const std::uint8_t, 8> bytes);
    std::array<std::uint8_t, 8> to_bytes() const;
};

// The outcome of a control request: a stall, or the data stage (IN: the bytes sent, at most
// setup.length; OUT: nothing).
struct ControlResult {
    bool stall = false;
    std::vector<std::uint8_t> data;

    static ControlResult stalled() { return {true, {}}; }
};

// What becomes of a bulk IN request when it reaches the head of the queue.
struct BulkInPlan {
    enum class Kind : std::uint8_t {
        SEND,  // data after delay_us (the bus time of the transfer)
        HOLD,  // nothing: the request stays pending until it is unlinked (the host's time-out
               // or abort); the requests queued behind it wait too
    };
    Kind kind = Kind::SEND;
    std::uint64_t delay_us = 0;
};

// Threading: vendor_request() and bulk_out() run on the connection's reader thread,
// plan_bulk_in() and read_bulk_in() on its bulk thread, at the same time; the rest from either.
class CameraFunction {
  public:
    virtual ~CameraFunction() = default;

    // The host imported the device (the cable is plugged in): timed faults count from here.
    // False, with a reason, when the camera cannot work (its log cannot be written).
    virtual bool attach(std::string* error) = 0;
    // A vendor- or class-type control request addressed to the device or the interface.
    virtual ControlResult vendor_request(const SetupPacket& setup,
                                         std::span<const std::uint8_t> out_data) = 0;
    // Called once for each bulk IN request on the frame endpoint when it becomes the oldest.
    virtual BulkInPlan plan_bulk_in(std::size_t length) = 0;
    // Takes the bytes of a request planned SEND; fewer than out.size() is a short transfer.
    virtual std::size_t read_bulk_in(std::span<std::uint8_t> out) = 0;
    // Data the host sent on the bulk OUT endpoint; the camera takes all of it.
    virtual void bulk_out(std::span<const std::uint8_t> data) = 0;
    // True once the camera is gone (its unplug faults); the connection then ends. Checked after
    // every transfer, and at unplug_deadline() if there is one.
    virtual bool unplugged() const = 0;
    // The moment at which unplugged() turns true by itself; nothing if it does not.
    virtual std::optional<std::chrono::steady_clock::time_point> unplug_deadline() const = 0;
};

}  // namespace qvx::usbip
