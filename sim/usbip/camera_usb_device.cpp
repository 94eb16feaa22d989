/*
 * Answers the control requests that arrive on endpoint 0 of the exported camera. control() splits
 * them by type: the camera function gets vendor and class requests and has its reply cut to what
 * the host asked for, while standard requests go through one switch, with descriptors built afresh
 * on each request. The configuration number and the two halt flags are the only state that
 * changes. They are atomics because other threads may read them while control() writes.
 */
#include "sim/usbip/camera_usb_device.h"

#include <algorithm>

#include "sim/usbip/camera_descriptors.h"

namespace qvx::usbip {

namespace {

constexpr std::uint8_t TYPE_STANDARD = 0;
constexpr std::uint8_t RECIPIENT_DEVICE = 0;
constexpr std::uint8_t RECIPIENT_INTERFACE = 1;
constexpr std::uint8_t RECIPIENT_ENDPOINT = 2;
constexpr std::uint16_t STATUS_SELF_POWERED = 1;

// A host may ask for less than there is, such as the first 8 bytes of the 18-byte device
// descriptor, and gets just that part. Shorter data is sent as it is, without padding.
ControlResult reply(std::vector<std::uint8_t> bytes, std::uint16_t length) {
    if (bytes.size() > length) bytes.resize(length);
    return {false, std::move(bytes)};
}

ControlResult ok() {
    return {false, {}};
}

}  // namespace

// The 16-bit fields are little-endian. The bytes 80 06 00 01 00 00 12 00 give request 6, value
// 0x0100, index 0 and length 18: a request for the device descriptor.
SetupPacket SetupPacket::from_bytes(std::span<const std::uint8_t, 8> b) {
    return {b[0], b[1], static_cast<std::uint16_t>(b[2] | (b[3] << 8)),
            static_cast<std::uint16_t>(b[4] | (b[5] << 8)),
            static_cast<std::uint16_t>(b[6] | (b[7] << 8))};
}

std::array<std::uint8_t, 8> SetupPacket::to_bytes() const {
    return {request_type,
            request,
            static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(index & 0xFF),
            static_cast<std::uint8_t>(index >> 8),
            static_cast<std::uint8_t>(length & 0xFF),
            static_cast<std::uint8_t>(length >> 8)};
}

std::uint16_t CameraUsbDevice::bulk_packet() const {
    return bulk_packet_size(speed_);
}

// Any other address, endpoint 0 included, counts as not halted.
bool CameraUsbDevice::halted(std::uint8_t endpoint_address) const {
    if (endpoint_address == CAMERA_BULK_OUT) return out_halted_.load();
    if (endpoint_address == CAMERA_BULK_IN) return in_halted_.load();
    return false;
}

// Null means that the device has no such bulk endpoint, and the callers turn that into a stall,
// except for endpoint 0, which they handle themselves.
std::atomic<bool>* CameraUsbDevice::halt_flag(std::uint16_t endpoint_address) {
    if (endpoint_address == CAMERA_BULK_OUT) return &out_halted_;
    if (endpoint_address == CAMERA_BULK_IN) return &in_halted_;
    return nullptr;
}

ControlResult CameraUsbDevice::control(const SetupPacket& setup,
                                       std::span<const std::uint8_t> out_data) {
    if (setup.type() != TYPE_STANDARD) {
        // Vendor and class requests to the device or interface 0 belong to the camera.
        const bool to_camera =
            setup.recipient() == RECIPIENT_DEVICE ||
            (setup.recipient() == RECIPIENT_INTERFACE && (setup.index & 0xFF) == 0);
        if (!to_camera) return ControlResult::stalled();
        ControlResult r = camera_.vendor_request(setup, out_data);
        // The camera need not respect the requested length itself: extra bytes are dropped here.
        // An OUT request returns no data, so whatever the camera put there is cleared.
        if (!r.stall && setup.is_in() && r.data.size() > setup.length) r.data.resize(setup.length);
        if (!setup.is_in()) r.data.clear();
        return r;
    }
    return standard_request(setup);
}

// Each case checks direction first, and a combination it does not accept is stalled rather than
// ignored. Requests without a case, such as SET_DESCRIPTOR, end in the default stall.
ControlResult CameraUsbDevice::standard_request(const SetupPacket& s) {
    const std::uint8_t recipient = s.recipient();
    switch (s.request) {
        case REQ_GET_DESCRIPTOR:
            if (!s.is_in() || recipient != RECIPIENT_DEVICE) return ControlResult::stalled();
            return get_descriptor(s);
        case REQ_GET_CONFIGURATION:
            if (!s.is_in()) return ControlResult::stalled();
            return reply({configuration_.load()}, s.length);
        case REQ_SET_CONFIGURATION:
            // Value 0 takes the device back to unconfigured and 1 selects the only configuration;
            // 2 and above stall. Either accepted value also clears both halts, even if the
            // configuration stays the same.
            if (s.is_in() || s.value > CAMERA_CONFIGURATION) return ControlResult::stalled();
            configuration_.store(static_cast<std::uint8_t>(s.value));
            out_halted_.store(false);
            in_halted_.store(false);
            return ok();
        case REQ_GET_INTERFACE:
            // An unconfigured device has no active interface to report on, so this stalls until
            // SET_CONFIGURATION has chosen 1.
            if (!s.is_in() || recipient != RECIPIENT_INTERFACE || s.index != 0 ||
                configuration_.load() == 0) {
                return ControlResult::stalled();
            }
            return reply({0}, s.length);
        case REQ_SET_INTERFACE:
            // Interface 0 has only setting 0; choosing it again resets its endpoints.
            if (s.is_in() || recipient != RECIPIENT_INTERFACE || s.index != 0 || s.value != 0 ||
                configuration_.load() == 0) {
                return ControlResult::stalled();
            }
            out_halted_.store(false);
            in_halted_.store(false);
            return ok();
        // The reply is two bytes, low byte first. The device answers 01 00 for self-powered, a
        // halted bulk endpoint also 01 00, and an interface 00 00.
        case REQ_GET_STATUS: {
            if (!s.is_in()) return ControlResult::stalled();
            std::uint16_t status = 0;
            if (recipient == RECIPIENT_DEVICE) {
                status = STATUS_SELF_POWERED;
            } else if (recipient == RECIPIENT_INTERFACE) {
                if (s.index != 0) return ControlResult::stalled();
            } else if (recipient == RECIPIENT_ENDPOINT) {
                const std::uint16_t ep = s.index & 0xFF;
                // Endpoint 0 may be addressed as 0x00 or 0x80. It has no flag, so it must be let
                // through before the null test; halted() then reports it as 0.
                if (ep != 0 && ep != 0x80 && !halt_flag(ep)) return ControlResult::stalled();
                status = halted(static_cast<std::uint8_t>(ep)) ? 1 : 0;
            } else {
                return ControlResult::stalled();
            }
            return reply(
                {static_cast<std::uint8_t>(status & 0xFF), static_cast<std::uint8_t>(status >> 8)},
                s.length);
        }
        case REQ_CLEAR_FEATURE:
        case REQ_SET_FEATURE: {
            if (s.is_in()) return ControlResult::stalled();
            // Both requests share the checks and differ only in the value stored: SET_FEATURE
            // halts the endpoint and CLEAR_FEATURE releases it.
            const bool set = s.request == REQ_SET_FEATURE;
            if (recipient == RECIPIENT_ENDPOINT && s.value == FEATURE_ENDPOINT_HALT) {
                const std::uint16_t ep = s.index & 0xFF;
                if (ep == 0 || ep == 0x80) return ok();  // endpoint 0 is never halted for good
                std::atomic<bool>* flag = halt_flag(ep);
                if (!flag) return ControlResult::stalled();
                flag->store(set);
                return ok();
            }
            // The camera cannot wake the host: clearing remote wake-up is allowed, setting it
            // is not, and nothing else is a feature of ours.
            if (recipient == RECIPIENT_DEVICE && s.value == FEATURE_DEVICE_REMOTE_WAKEUP && !set)
                return ok();
            return ControlResult::stalled();
        }
        case REQ_SET_ADDRESS:
            // vhci-hcd answers this itself; a client that sends it anyway gets a success.
            return s.is_in() ? ControlResult::stalled() : ok();
        default:
            return ControlResult::stalled();
    }
}

// The high byte of the value is the descriptor type and the low byte its index: 0x0302 asks for
// string 2, the product name.
ControlResult CameraUsbDevice::get_descriptor(const SetupPacket& s) const {
    const std::uint8_t type = static_cast<std::uint8_t>(s.value >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(s.value & 0xFF);
    // The speed the device is not running at, used for the other-speed configuration, whose bulk
    // packet size differs: 64 bytes for a camera exported at high speed.
    const UsbSpeed other = speed_ == UsbSpeed::HIGH ? UsbSpeed::FULL : UsbSpeed::HIGH;
    switch (type) {
        case DESC_DEVICE:
            return reply(device_descriptor(), s.length);
        case DESC_CONFIGURATION:
            if (index != 0) return ControlResult::stalled();
            return reply(configuration_descriptor(speed_), s.length);
        case DESC_STRING: {
            // For strings the request's index field carries the language id, not an interface
            // number.
            auto text = string_descriptor(index, s.index);
            if (!text) return ControlResult::stalled();
            return reply(std::move(*text), s.length);
        }
        case DESC_DEVICE_QUALIFIER:
            return reply(device_qualifier_descriptor(), s.length);
        case DESC_OTHER_SPEED_CONFIGURATION:
            if (index != 0) return ControlResult::stalled();
            return reply(configuration_descriptor(other, DESC_OTHER_SPEED_CONFIGURATION), s.length);
        default:
            return ControlResult::stalled();
    }
}

}  // namespace qvx::usbip
