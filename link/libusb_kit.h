#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/usb_device_choice.h"
#include "link/usb_id_list.h"
#include "link/usb_kit.h"

namespace qvx::link {

// The udev rule shipped in the source tree that lets the user at the desktop open the camera
// without root.
inline constexpr const char* USB_UDEV_RULE_FILE = "resources/udev/60-qvx-camera.rules";

// The line written to standard error when a camera is present but the user may not open it:
// names the device and the udev rule to install.
std::string usb_access_denied_message(int bus, int address, UsbId id);

// The libusb-1.0 backend of UsbKit: a real camera on the USB bus.
//
// Choosing the device: usb_device_choice.h (an id list, or the first device of the camera's
// vendor and shape). Only that one device is tried: if it cannot be opened (no permission, the
// interface held by another program), open() fails rather than taking another device.
//
// Threading. A successful open() starts one event thread, owned by the kit, that runs libusb's
// event loop; every transfer is asynchronous and its completion callback runs on that thread.
// control_in() and bulk_in() submit their transfer and sleep until its callback has run, so a
// transfer, its setup bytes and the caller's buffer always outlive the kernel's use of them; a
// transfer is freed only by the call that submitted it, and only after its callback. abort()
// cancels from any thread; a cancelled transfer still completes through its callback, and the
// blocked call then returns false. The destructor refuses new transfers, cancels whatever is
// pending, waits until every call has returned, then wakes the event thread with
// libusb_interrupt_event_handler() and joins it before it releases the interface and closes the
// device.
class LibusbKit final : public UsbKit {
  public:
    // `ids` empty: the default search. A non-empty `config_error` (a malformed id list) makes
    // open() fail with that reason without touching the bus.
    explicit LibusbKit(std::vector<UsbId> ids, std::string config_error = {});
    ~LibusbKit() override;
    LibusbKit(const LibusbKit&) = delete;
    LibusbKit& operator=(const LibusbKit&) = delete;

    // Blocks while it enumerates, opens and claims; once, before any transfer, on any thread.
    // On failure nothing stays open and open_error() says why; a permission failure also writes
    // one line on standard error. A call after a success changes nothing and returns true.
    bool open() override;
    // Never blocks, any thread. False before open, after a failed open, and for good once a
    // transfer found the device gone (LIBUSB_ERROR_NO_DEVICE).
    bool is_open() const override;
    // Never blocks, any thread. 0 until open() succeeded; afterwards the size of the list built
    // at open, which stays as it was even after the device went away.
    int endpoint_count() const override;
    // Never blocks, any thread. Empty until open() succeeded; afterwards entry 0 is the control
    // endpoint and entries 1 onward interface 0's endpoints in descriptor order.
    std::vector<EndpointInfo> endpoints() const override;
    // Blocks the caller until the reply came, TRANSFER_TIMEOUT_MS passed or abort(0) cancelled
    // it; any thread. True only with exactly four bytes; false at once when not open.
    bool control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::array<std::uint8_t, 4>& reply) override;
    // Blocks the caller until the whole length came, TRANSFER_TIMEOUT_MS passed or
    // abort(FRAME_ENDPOINT_ENTRY) cancelled it; any thread. True only when the transfer completed
    // with exactly buffer.size() bytes; false at once when not open, when the length is 0 or
    // above MAX_BULK_BYTES, or when entry 2 is not a bulk IN endpoint.
    bool bulk_in(std::span<std::uint8_t> buffer) override;
    // Never blocks on a transfer, any thread: asks libusb to cancel every transfer pending on
    // that entry's endpoint and returns; each cancelled call wakes once its callback has run. An
    // entry out of range, an unopened kit, or nothing pending: nothing happens.
    void abort(int entry) override;
    // Any thread, once open() returned. Empty before open() and after a successful open.
    std::string open_error() const override;

    // The device opened: bus number and device address as lsusb prints them, and its id. Zero
    // until open() succeeded. Never blocks.
    int bus_number() const;
    int device_address() const;
    UsbId device_id() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The libusb backend for the camera link. `id_list` as parse_usb_id_list() reads it (from the
// setting or usb_id_list_from_environment()); a malformed list gives a kit whose open() fails
// naming the fault.
std::unique_ptr<UsbKit> make_libusb_kit(std::string_view id_list);

// Whether the libusb backend would find a camera now, chosen as open() chooses it (`id_list` as
// for make_libusb_kit), without opening, configuring or claiming anything: a program that only
// lists devices (a scanner list) must not disturb a camera that another program drives. Blocks
// briefly while it enumerates; any thread. False, with the reason in `why` if given, when there
// is none, the list is malformed, or libusb cannot start.
bool libusb_camera_present(std::string_view id_list, std::string* why = nullptr);

}  // namespace qvx::link
