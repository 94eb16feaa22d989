#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvx::link {

// Transfer types as the USB descriptors number them.
enum class EndpointType : std::uint8_t { CONTROL = 0, ISOCHRONOUS = 1, BULK = 2, INTERRUPT = 3 };

struct EndpointInfo {
    std::uint8_t address = 0;  // bit 7 set for IN
    EndpointType type = EndpointType::CONTROL;
    std::uint16_t max_packet_size = 0;

    bool is_in() const { return (address & 0x80) != 0; }
    bool operator==(const EndpointInfo&) const = default;
};

// The largest single bulk IN request: one full 1024 x 768 frame at 2 bytes per pixel.
inline constexpr std::size_t MAX_BULK_BYTES = 1'572'864;
// Every transfer gives up after this long; the link never changes it.
inline constexpr std::uint32_t TRANSFER_TIMEOUT_MS = 10'000;
// Entry of the endpoint list that carries the frames (entry 0 is the control endpoint).
inline constexpr int FRAME_ENDPOINT_ENTRY = 2;
// Entry whose maximum packet size tells the bus speed.
inline constexpr int SPEED_ENDPOINT_ENTRY = 1;

// The camera's USB device, as the camera link sees it. One per process, opened once at start.
// Backends: the libusb backend (a real camera) and the simulated camera.
//
// Threading: control_in() and bulk_in() may run at the same time on different threads (the
// link keeps control transfers to one at a time itself); abort() and is_open() may be called
// from any thread, also while a transfer runs.
class UsbKit {
  public:
    virtual ~UsbKit() = default;

    // Opens the first camera found. Blocks briefly; call once, before any transfer. False when no
    // camera could be opened (open_error() says why, for a log line or a tool's message).
    virtual bool open() = 0;
    // True while the device handle is valid. Never blocks.
    virtual bool is_open() const = 0;
    // Number of entries in the endpoint list, the control endpoint included. Never blocks.
    virtual int endpoint_count() const = 0;
    // Entry 0 is the control endpoint; entries 1 onward are interface 0's endpoints in
    // descriptor order. Empty when not open. Never blocks.
    virtual std::vector<EndpointInfo> endpoints() const = 0;
    // Vendor request to the device, device to host (bmRequestType 0xC0), wLength 4. Blocks until
    // done or TRANSFER_TIMEOUT_MS passed. True with all four bytes in `reply`; on false `reply`
    // is unspecified.
    virtual bool control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                            std::array<std::uint8_t, 4>& reply) = 0;
    // One bulk IN request of buffer.size() bytes (at most MAX_BULK_BYTES) on the frame endpoint.
    // Blocks until done, aborted, or TRANSFER_TIMEOUT_MS passed. True only when the whole length
    // arrived; on false the buffer holds an unspecified part of the data. The buffer must stay
    // valid until the call returns.
    virtual bool bulk_in(std::span<std::uint8_t> buffer) = 0;
    // Cancels the pending requests on one entry of the endpoint list; a blocked bulk_in() or
    // control_in() on it returns false soon after. Never blocks on a transfer.
    virtual void abort(int entry) = 0;

    // Why open() failed, in words for a person (empty after a successful open).
    virtual std::string open_error() const = 0;
};

}  // namespace qvx::link
