#include "link/libusb_kit.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "link/usb_device_choice.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace qvx::link {

namespace {

// --- Ownership of libusb objects -----------------------------------------------------------

struct ContextDeleter {
    void operator()(libusb_context* context) const { libusb_exit(context); }
};
struct HandleDeleter {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
struct DeviceListDeleter {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
// Only for a transfer whose callback has run (or that was never submitted): libusb must not
// free a transfer in flight.
struct TransferDeleter {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};

using ContextPtr = std::unique_ptr<libusb_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleDeleter>;
using DeviceListPtr = std::unique_ptr<libusb_device*, DeviceListDeleter>;
using TransferPtr = std::unique_ptr<libusb_transfer, TransferDeleter>;

// Vendor request, device recipient, device to host.
constexpr std::uint8_t VENDOR_DEVICE_IN = static_cast<std::uint8_t>(LIBUSB_ENDPOINT_IN) |
                                          static_cast<std::uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                          static_cast<std::uint8_t>(LIBUSB_RECIPIENT_DEVICE);
static_assert(VENDOR_DEVICE_IN == 0xC0);
constexpr std::uint16_t CONTROL_REPLY_BYTES = 4;

std::string usb_error_text(int code) {
    return libusb_strerror(code);
}

// Every transfer time-out passes through the time seam, as the link's own waits do, so a test
// that shortens time shortens this one too. 0 would mean "never" to libusb, hence at least 1.
unsigned int transfer_timeout_ms() {
    const auto real = platform::scaled(std::chrono::milliseconds(TRANSFER_TIMEOUT_MS));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(real).count();
    return static_cast<unsigned int>(std::max<std::int64_t>(ms, 1));
}

}  // namespace

std::string usb_access_denied_message(int bus, int address, UsbId id) {
    return "no permission to open the USB camera " + describe_usb_device(bus, address, id) +
           ": install " + USB_UDEV_RULE_FILE +
           " into /etc/udev/rules.d/, then unplug the camera and plug it in again";
}

// --- The kit -----------------------------------------------------------------------------------

struct LibusbKit::Impl {
    // One submitted transfer, owned by the stack frame of the call that waits for it. The
    // callback fills the result fields under `mutex`; the waiting call reads them after `done`.
    struct Request {
        Impl* kit = nullptr;
        TransferPtr transfer;
        std::uint8_t endpoint = 0;
        bool done = false;
        libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
        int actual_length = 0;
    };

    // Held by every transfer call for its whole length, so that the destructor can wait until
    // no call is inside the kit any more. False when the kit is shutting down.
    class CallGuard {
      public:
        explicit CallGuard(Impl& kit) : kit_(kit) {
            std::lock_guard lock(kit_.mutex);
            admitted_ = !kit_.closing;
            if (admitted_) ++kit_.calls_inside;
        }
        ~CallGuard() {
            if (!admitted_) return;
            std::lock_guard lock(kit_.mutex);
            --kit_.calls_inside;
            kit_.changed.notify_all();  // under the lock: the kit may go as soon as it is free
        }
        CallGuard(const CallGuard&) = delete;
        CallGuard& operator=(const CallGuard&) = delete;
        explicit operator bool() const { return admitted_; }

      private:
        Impl& kit_;
        bool admitted_ = false;
    };

    Impl(std::vector<UsbId> wanted, std::string error)
        : ids(std::move(wanted)), config_error(std::move(error)) {}

    bool open();
    bool submit_and_wait(Request& request);
    static void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer);
    void finish(Request& request, const libusb_transfer& transfer);
    void run_events();
    void shut_down();
    void note_device_gone() { gone.store(true, std::memory_order_release); }
    bool usable() const {
        return opened.load(std::memory_order_acquire) && !gone.load(std::memory_order_acquire);
    }

    const std::vector<UsbId> ids;
    const std::string config_error;

    // Written by open() before `opened` is released, read-only afterwards. The context is
    // declared first so that it goes last.
    ContextPtr context;
    HandlePtr handle;
    bool interface_claimed = false;
    std::vector<EndpointInfo> entries;
    int bus = 0;
    int address = 0;
    UsbId id{};

    std::atomic<bool> opened{false};
    std::atomic<bool> gone{false};
    std::atomic<bool> stop_events{false};
    std::thread event_thread;

    // Guards everything below and every Request's `done`, `status` and `actual_length`.
    mutable std::mutex mutex;
    std::condition_variable changed;  // a request finished, or a call left
    std::vector<Request*> pending;    // submitted, callback not yet run
    int calls_inside = 0;             // transfer calls under way (CallGuard)
    bool closing = false;             // the destructor runs: no new calls
    std::string open_error;
};

void LIBUSB_CALL LibusbKit::Impl::on_transfer_done(libusb_transfer* transfer) {
    auto* request = static_cast<Request*>(transfer->user_data);
    request->kit->finish(*request, *transfer);
}

bool LibusbKit::Impl::open() {
    auto fail = [this](std::string reason) {
        std::lock_guard lock(mutex);
        open_error = std::move(reason);
        return false;
    };
    if (!config_error.empty()) return fail(config_error);

    // Declared in this order so that, on any failure, the handle closes and the list goes before
    // the context ends.
    libusb_context* raw_context = nullptr;
    int result = libusb_init(&raw_context);
    if (result < 0) {
        std::string reason = "libusb could not start: " + usb_error_text(result);
        // The usual cause on Linux: no usbfs, as in a container without /dev/bus/usb.
        std::error_code ignored;
        if (!std::filesystem::exists("/dev/bus/usb", ignored)) reason += " (no /dev/bus/usb here)";
        return fail(reason);
    }
    ContextPtr new_context(raw_context);

    libusb_device** raw_list = nullptr;
    const ssize_t count = libusb_get_device_list(new_context.get(), &raw_list);
    if (count < 0) {
        return fail("could not list the USB devices: " + usb_error_text(static_cast<int>(count)));
    }
    DeviceListPtr list(raw_list);

    libusb_device* device = choose_camera_device(list.get(), ids);
    if (device == nullptr) return fail(no_camera_found_text(ids, static_cast<std::size_t>(count)));
    const int new_bus = libusb_get_bus_number(device);
    const int new_address = libusb_get_device_address(device);
    const UsbId new_id = usb_id_of(device);
    const std::string who = describe_usb_device(new_bus, new_address, new_id);

    libusb_device_handle* raw_handle = nullptr;
    result = libusb_open(device, &raw_handle);
    if (result == LIBUSB_ERROR_ACCESS) {
        const std::string line = usb_access_denied_message(new_bus, new_address, new_id);
        std::fprintf(stderr, "%s\n", line.c_str());
        return fail(line);
    }
    if (result < 0) {
        return fail("could not open the USB camera " + who + ": " + usb_error_text(result));
    }
    HandlePtr new_handle(raw_handle);

    // A kernel driver bound to the interface (none is expected, but a generic one may be) is
    // detached at claim and given back at release. Platforms without drivers to detach say
    // "not supported", which is fine.
    result = libusb_set_auto_detach_kernel_driver(new_handle.get(), 1);
    if (result < 0 && result != LIBUSB_ERROR_NOT_SUPPORTED) {
        return fail("could not prepare the USB camera " + who + ": " + usb_error_text(result));
    }

    int configuration = 0;
    if (libusb_get_configuration(new_handle.get(), &configuration) == LIBUSB_SUCCESS &&
        configuration == 0) {
        const UsbConfigPtr first = camera_config(device);
        result = first ? libusb_set_configuration(new_handle.get(), first->bConfigurationValue)
                       : LIBUSB_ERROR_NOT_FOUND;
        if (result < 0) {
            return fail("could not configure the USB camera " + who + ": " +
                        usb_error_text(result));
        }
    }

    libusb_device_descriptor descriptor{};
    result = libusb_get_device_descriptor(device, &descriptor);
    if (result < 0) {
        return fail("could not read the device descriptor of " + who + ": " +
                    usb_error_text(result));
    }
    const UsbConfigPtr config = camera_config(device);
    const libusb_interface_descriptor* setting = config ? find_camera_interface(*config) : nullptr;
    if (setting == nullptr) {
        return fail("the USB device " + who + " has no interface 0, alternate setting 0");
    }
    std::vector<EndpointInfo> new_entries;
    new_entries.push_back({0, EndpointType::CONTROL, descriptor.bMaxPacketSize0});
    for (int e = 0; e < setting->bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting->endpoint[e];
        new_entries.push_back({endpoint.bEndpointAddress,
                               static_cast<EndpointType>(endpoint.bmAttributes & 0x03),
                               static_cast<std::uint16_t>(endpoint.wMaxPacketSize & 0x7FF)});
    }

    result = libusb_claim_interface(new_handle.get(), USB_CAMERA_INTERFACE);
    if (result == LIBUSB_ERROR_ACCESS) {
        const std::string line = usb_access_denied_message(new_bus, new_address, new_id);
        std::fprintf(stderr, "%s\n", line.c_str());
        return fail(line);
    }
    if (result < 0) {
        const std::string why = result == LIBUSB_ERROR_BUSY ? "another program or driver holds it"
                                                            : usb_error_text(result);
        return fail("could not claim interface 0 of the USB camera " + who + ": " + why);
    }

    context = std::move(new_context);
    handle = std::move(new_handle);
    interface_claimed = true;
    entries = std::move(new_entries);
    bus = new_bus;
    address = new_address;
    id = new_id;
    list.reset();

    try {
        event_thread =
            platform::start_thread(platform::ThreadPriority::HIGHEST, [this] { run_events(); });
    } catch (const std::system_error& e) {
        libusb_release_interface(handle.get(), USB_CAMERA_INTERFACE);
        interface_claimed = false;
        handle.reset();
        context.reset();
        entries.clear();
        return fail(std::string("could not start the USB event thread: ") + e.what());
    }
    {
        std::lock_guard lock(mutex);
        open_error.clear();
    }
    opened.store(true, std::memory_order_release);
    return true;
}

// Completion callbacks come only from here. libusb_handle_events_timeout_completed() returns on
// an event, at the time-out, or when shut_down() interrupts it; an interrupt that lands before
// the call is kept by libusb and ends the next call at once, so no wake-up is lost.
void LibusbKit::Impl::run_events() {
    while (!stop_events.load(std::memory_order_acquire)) {
        timeval wait{1, 0};
        const int result = libusb_handle_events_timeout_completed(context.get(), &wait, nullptr);
        if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED && result != LIBUSB_ERROR_TIMEOUT) {
            // A broken event source must not turn this thread into a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// Submission happens under the mutex so that abort() sees every transfer that is in flight
// and never one that is already freed: a request leaves `pending` in its callback, before its
// caller may free it.
bool LibusbKit::Impl::submit_and_wait(Request& request) {
    std::unique_lock lock(mutex);
    if (closing) return false;
    const int result = libusb_submit_transfer(request.transfer.get());
    if (result < 0) {
        if (result == LIBUSB_ERROR_NO_DEVICE) note_device_gone();
        return false;
    }
    pending.push_back(&request);
    changed.wait(lock, [&request] { return request.done; });
    if (request.status == LIBUSB_TRANSFER_NO_DEVICE) note_device_gone();
    return true;
}

// On the event thread, inside libusb's completion handling. After this returns libusb no longer
// touches the transfer, so the waiting call may free it.
void LibusbKit::Impl::finish(Request& request, const libusb_transfer& transfer) {
    std::lock_guard lock(mutex);
    request.status = transfer.status;
    request.actual_length = transfer.actual_length;
    request.done = true;
    pending.erase(std::remove(pending.begin(), pending.end(), &request), pending.end());
    changed.notify_all();
}

void LibusbKit::Impl::shut_down() {
    if (event_thread.joinable()) {
        {
            std::unique_lock lock(mutex);
            closing = true;
            for (Request* request : pending) libusb_cancel_transfer(request->transfer.get());
            changed.wait(lock, [this] { return pending.empty() && calls_inside == 0; });
        }
        stop_events.store(true, std::memory_order_release);
        libusb_interrupt_event_handler(context.get());
        event_thread.join();
    }
    if (interface_claimed) {
        libusb_release_interface(handle.get(), USB_CAMERA_INTERFACE);
        interface_claimed = false;
    }
    handle.reset();
    context.reset();
}

LibusbKit::LibusbKit(std::vector<UsbId> ids, std::string config_error)
    : impl_(std::make_unique<Impl>(std::move(ids), std::move(config_error))) {}

LibusbKit::~LibusbKit() {
    impl_->shut_down();
}

bool LibusbKit::open() {
    if (impl_->opened.load(std::memory_order_acquire)) return true;
    return impl_->open();
}

bool LibusbKit::is_open() const {
    return impl_->usable();
}

int LibusbKit::endpoint_count() const {
    if (!impl_->opened.load(std::memory_order_acquire)) return 0;
    return static_cast<int>(impl_->entries.size());
}

std::vector<EndpointInfo> LibusbKit::endpoints() const {
    if (!impl_->opened.load(std::memory_order_acquire)) return {};
    return impl_->entries;
}

bool LibusbKit::control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::array<std::uint8_t, 4>& reply) {
    if (!impl_->usable()) return false;
    const Impl::CallGuard guard(*impl_);
    if (!guard) return false;
    // Setup packet and data stage in one buffer, as libusb wants it; it lives in this frame,
    // which outlasts the transfer because the call waits for the callback.
    alignas(8) std::array<unsigned char, LIBUSB_CONTROL_SETUP_SIZE + CONTROL_REPLY_BYTES> bytes{};
    Impl::Request call;  // after the guard, so that its transfer is freed before the guard ends
    call.kit = impl_.get();
    call.endpoint = 0;
    call.transfer.reset(libusb_alloc_transfer(0));
    if (!call.transfer) return false;
    libusb_fill_control_setup(bytes.data(), VENDOR_DEVICE_IN, request, value, index,
                              CONTROL_REPLY_BYTES);
    libusb_fill_control_transfer(call.transfer.get(), impl_->handle.get(), bytes.data(),
                                 Impl::on_transfer_done, &call, transfer_timeout_ms());
    if (!impl_->submit_and_wait(call)) return false;
    // The length is trusted only together with COMPLETED: after an error libusb may count bytes
    // that never arrived.
    if (call.status != LIBUSB_TRANSFER_COMPLETED || call.actual_length != CONTROL_REPLY_BYTES) {
        return false;
    }
    std::memcpy(reply.data(), libusb_control_transfer_get_data(call.transfer.get()), reply.size());
    return true;
}

// The whole frame goes out as one request: libusb (or usbfs) may split it into URBs, and on a
// short packet, an error or a cancel it ends the rest; we only ever report all or nothing.
bool LibusbKit::bulk_in(std::span<std::uint8_t> buffer) {
    if (!impl_->usable()) return false;
    if (buffer.empty() || buffer.size() > MAX_BULK_BYTES) return false;
    const auto& entries = impl_->entries;
    if (entries.size() <= static_cast<std::size_t>(FRAME_ENDPOINT_ENTRY)) return false;
    const EndpointInfo& frames = entries[FRAME_ENDPOINT_ENTRY];
    if (frames.type != EndpointType::BULK || !frames.is_in()) return false;

    const Impl::CallGuard guard(*impl_);
    if (!guard) return false;
    Impl::Request call;
    call.kit = impl_.get();
    call.endpoint = frames.address;
    call.transfer.reset(libusb_alloc_transfer(0));
    if (!call.transfer) return false;
    const int length = static_cast<int>(buffer.size());
    libusb_fill_bulk_transfer(call.transfer.get(), impl_->handle.get(), frames.address,
                              buffer.data(), length, Impl::on_transfer_done, &call,
                              transfer_timeout_ms());
    if (!impl_->submit_and_wait(call)) return false;
    return call.status == LIBUSB_TRANSFER_COMPLETED && call.actual_length == length;
}

void LibusbKit::abort(int entry) {
    if (!impl_->opened.load(std::memory_order_acquire)) return;
    if (entry < 0 || static_cast<std::size_t>(entry) >= impl_->entries.size()) return;
    const std::uint8_t address = impl_->entries[static_cast<std::size_t>(entry)].address;
    std::lock_guard lock(impl_->mutex);
    for (Impl::Request* request : impl_->pending) {
        // NOT_FOUND (already finishing, or cancelled before) is fine: its callback still comes.
        if (request->endpoint == address) libusb_cancel_transfer(request->transfer.get());
    }
}

std::string LibusbKit::open_error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open_error;
}

int LibusbKit::bus_number() const {
    return impl_->opened.load(std::memory_order_acquire) ? impl_->bus : 0;
}

int LibusbKit::device_address() const {
    return impl_->opened.load(std::memory_order_acquire) ? impl_->address : 0;
}

UsbId LibusbKit::device_id() const {
    return impl_->opened.load(std::memory_order_acquire) ? impl_->id : UsbId{};
}

std::unique_ptr<UsbKit> make_libusb_kit(std::string_view id_list) {
    std::string error;
    auto ids = parse_usb_id_list(id_list, &error);
    if (!ids) {
        return std::make_unique<LibusbKit>(
            std::vector<UsbId>{},
            "the USB id list \"" + std::string(id_list) + "\" is malformed: " + error);
    }
    return std::make_unique<LibusbKit>(std::move(*ids));
}

bool libusb_camera_present(std::string_view id_list, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    std::string error;
    const auto ids = parse_usb_id_list(id_list, &error);
    if (!ids)
        return fail("the USB id list \"" + std::string(id_list) + "\" is malformed: " + error);
    libusb_context* raw_context = nullptr;
    const int result = libusb_init(&raw_context);
    if (result < 0) return fail("libusb could not start: " + usb_error_text(result));
    const ContextPtr context(raw_context);
    libusb_device** raw_list = nullptr;
    const ssize_t count = libusb_get_device_list(context.get(), &raw_list);
    if (count < 0) {
        return fail("could not list the USB devices: " + usb_error_text(static_cast<int>(count)));
    }
    const DeviceListPtr list(raw_list);
    if (choose_camera_device(list.get(), *ids) == nullptr) {
        return fail("no USB camera among " + std::to_string(count) + " USB devices");
    }
    return true;
}

}  // namespace qvx::link
