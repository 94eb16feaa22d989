/*
 * Tests the libusb-backed kit from id parsing and device choice to transfers, aborts and
 * destruction. Functions with libusb's own names either forward to the real library or, while the
 * FakeBus fixture is active, act on a shared Bus. There a submitted transfer is recorded, the
 * test's script decides its outcome, and its callback runs when the kit pumps events. Bus keeps
 * each object handed out until it is given back, so TearDown can see what was left; kits must
 * therefore be destroyed before it runs. The Closed, DefaultSearch and Device suites use the real
 * library.
 */
#include "link/libusb_kit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tests/support/case_name.h"

// ================================================================================================
// A scripted libusb. The kit is linked against the real library; the functions below stand in
// for the ones it calls (an executable's own definitions come first) and hand every call on to
// the real library unless a test has switched the fake bus on. With the fake on, the devices,
// their descriptors and the outcome of every transfer come from the test, and the fake checks
// what a real bus cannot show: that no transfer is freed while in flight and that nothing the
// kit took from libusb is left behind.
// ================================================================================================

struct libusb_context {
    // The libusb header only declares this type and the two below, so the test may define them. A
    // context needs no content, as its address is its identity.
    int unused = 0;
};
struct libusb_device {
    // Position in Bus::models, not a USB address. model_of() looks the device up with it.
    std::size_t index = 0;
};
struct libusb_device_handle {
    // Copied from the device at libusb_open(), so that calls which get only a handle still find
    // their model.
    std::size_t index = 0;
};

namespace fake_usb {

// Holds the raw descriptor values. Nothing is masked here, so a test can set extra bits in the
// attributes or the packet size and see whether the kit strips them.
struct EndpointModel {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    std::uint16_t max_packet = 0;
};

// One alternate setting of one interface. A model lists these flat, and build_config() groups
// those with the same number into one interface.
struct SettingModel {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::vector<EndpointModel> endpoints;
};

constexpr std::uint8_t BULK = LIBUSB_TRANSFER_TYPE_BULK;
constexpr std::uint8_t INTERRUPT = LIBUSB_TRANSFER_TYPE_INTERRUPT;
// Bit 7 marks the IN direction, so this is endpoint 6 towards the host.
constexpr std::uint8_t FRAME_PIPE = 0x86;

// The camera's layout: a bulk OUT endpoint first, the frame pipe (bulk IN) second.
std::vector<SettingModel> camera_layout(std::uint16_t packet = 512) {
    return {{0, 0, {{0x02, BULK, packet}, {FRAME_PIPE, BULK, packet}}}};
}

// The defaults describe a configured camera that opens and claims without error. Tests name just
// the fields they change, as in add({.address = 7}). A negative open_result or claim_result makes
// that call fail with this code.
struct DeviceModel {
    std::uint16_t vendor = 0x04B4;
    std::uint16_t product = 0x1004;
    int bus = 1;
    int address = 2;
    std::uint8_t max_packet0 = 64;
    std::vector<SettingModel> settings = camera_layout();
    // libusb_set_configuration() changes this in the model itself, so a later query on the same
    // bus sees the new state.
    bool configured = true;
    int open_result = LIBUSB_SUCCESS;
    int claim_result = LIBUSB_SUCCESS;
};

// One submitted transfer as the device saw it.
struct Submission {
    std::uint8_t endpoint = 0;
    std::uint8_t type = 0;
    int length = 0;  // of the data stage
    unsigned timeout = 0;
    // Filled for control transfers; for bulk transfers it stays zero, since their buffer starts
    // with data and not with a setup packet.
    std::array<std::uint8_t, LIBUSB_CONTROL_SETUP_SIZE> setup{};
};

// What the device does with one submitted transfer.
struct Outcome {
    int submit_result = LIBUSB_SUCCESS;  // an error refuses the submission: nothing in flight
    bool hold = false;  // stays in flight until cancelled or timed out (both report a full count)
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    int actual_length = -1;  // -1: the length asked for
    // Copied into the transfer buffer, cut to the length of the data stage. It is independent of
    // actual_length: an outcome may report 4 bytes and bring none, and the buffer then keeps what
    // it had.
    std::vector<std::uint8_t> data;
};

using Script = std::function<Outcome(const Submission&)>;

// A configuration descriptor and everything it points to.
struct FakeConfig {
    // The libusb descriptors inside point into the vectors of the same object, so it must stay at
    // one address while the kit holds the descriptor. The deques add a new inner vector without
    // moving the earlier ones.
    libusb_config_descriptor config{};
    std::vector<libusb_interface> interfaces;
    std::deque<std::vector<libusb_interface_descriptor>> settings;
    std::deque<std::vector<libusb_endpoint_descriptor>> endpoints;
};

// A transfer waiting for a cancel or its deadline. With timed false the deadline means nothing,
// because libusb takes a timeout of 0 as no limit.
struct Held {
    libusb_transfer* transfer = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool timed = false;
};

// The mutex guards each field below it, because the kit's callers, its event thread and the test
// use them at the same time. changed is notified when a transfer is submitted, cancelled or about
// to get its callback, and on an interrupt.
struct Bus {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DeviceModel> models;
    // The kit gets pointers to these elements. Appending to a deque leaves them valid, which a
    // growing vector would not.
    std::deque<libusb_device> devices;
    Script script;

    // These maps own what the fake hands out, keyed by the pointer the kit got. Giving an object
    // back erases its entry, so an unknown pointer shows as an erase count of 0 and a leak as an
    // entry left over.
    std::map<libusb_context*, std::unique_ptr<libusb_context>> contexts;
    std::map<libusb_device_handle*, std::unique_ptr<libusb_device_handle>> handles;
    std::map<libusb_device**, std::unique_ptr<std::vector<libusb_device*>>> lists;
    std::map<const libusb_config_descriptor*, std::unique_ptr<FakeConfig>> configs;
    std::map<libusb_transfer*, std::unique_ptr<libusb_transfer>> transfers;

    std::set<libusb_transfer*> in_flight;  // submitted, callback not yet started
    // Held transfers are in in_flight as well; they leave held when they end, and in_flight just
    // before their callback.
    std::vector<Held> held;
    std::deque<libusb_transfer*> ready;  // finished, callback still to run
    std::vector<Submission> submissions;
    int cancels = 0;
    int interrupts = 0;
    // Goes up on a successful claim and down on a release, so it must be 0 once the kits are gone.
    int claimed = 0;
    int auto_detach = 0;
    // The auto-detach setting at the moment of the last claim; -1 means no claim was tried. It
    // proves the order of the two calls, which the plain setting cannot.
    int auto_detach_at_claim = -1;
    int configuration_set = -1;
    int freed_in_flight = 0;
    // Stays set until the event loop consumes it, so an interrupt sent before the loop starts
    // waiting is not lost.
    bool interrupted = false;
};

// Each fake function reads these, on whatever thread the kit calls it, hence atomics. The bus
// pointer is stored before the flag is raised, so whoever sees the flag set finds a bus.
std::atomic<bool> g_active{false};
std::atomic<Bus*> g_bus{nullptr};

bool active() {
    return g_active.load();
}
// Call it only after active() has returned true: outside a FakeBus test the pointer is null.
Bus& bus() {
    return *g_bus.load();
}

template <typename Function>
Function real(const char* name) {
    // The static belongs to one instantiation, so functions of the same type share a handle. The
    // handle is never closed, which keeps the returned pointers usable.
    static void* const library = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
    if (symbol == nullptr) {
        std::fprintf(stderr, "the real libusb lacks %s\n", name);
        std::abort();
    }
    Function function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    // Copies the bytes because a static_cast from an object pointer to a function pointer is not
    // allowed; the assertion above makes sure that both have the same size.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// The caller must hold the bus mutex and may use the reference only while it does, as add() can
// move the models.
const DeviceModel& model_of(const libusb_device* device) {
    return bus().models.at(device->index);
}

// Builds the descriptor tree in two passes: first the distinct interface numbers in order of
// appearance, then the settings of each. Settings {1,0}, {0,0}, {0,1} give interface 1 with one
// setting at array position 0 and interface 0 with two at position 1, so position and number can
// differ. The caller must hold the bus mutex; the result lives until
// libusb_free_config_descriptor().
libusb_config_descriptor* build_config(const DeviceModel& model) {
    auto owned = std::make_unique<FakeConfig>();
    FakeConfig& fake = *owned;
    std::vector<std::uint8_t> numbers;
    for (const SettingModel& setting : model.settings) {
        if (std::find(numbers.begin(), numbers.end(), setting.number) == numbers.end()) {
            numbers.push_back(setting.number);
        }
    }
    for (std::uint8_t number : numbers) {
        auto& settings = fake.settings.emplace_back();
        for (const SettingModel& setting : model.settings) {
            if (setting.number != number) continue;
            auto& endpoints = fake.endpoints.emplace_back();
            for (const EndpointModel& e : setting.endpoints) {
                libusb_endpoint_descriptor d{};
                d.bLength = LIBUSB_DT_ENDPOINT_SIZE;
                d.bDescriptorType = LIBUSB_DT_ENDPOINT;
                d.bEndpointAddress = e.address;
                d.bmAttributes = e.attributes;
                d.wMaxPacketSize = e.max_packet;
                endpoints.push_back(d);
            }
            libusb_interface_descriptor d{};
            d.bLength = LIBUSB_DT_INTERFACE_SIZE;
            d.bDescriptorType = LIBUSB_DT_INTERFACE;
            d.bInterfaceNumber = setting.number;
            d.bAlternateSetting = setting.alternate;
            d.bNumEndpoints = static_cast<std::uint8_t>(endpoints.size());
            d.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
            // Taken after the last push_back, since growing the vector would move the endpoints
            // and leave this pointer dangling.
            d.endpoint = endpoints.empty() ? nullptr : endpoints.data();
            settings.push_back(d);
        }
        libusb_interface group{};
        // Here too the pointer is read once the vector is complete, after the loop over the
        // settings.
        group.altsetting = settings.data();
        group.num_altsetting = static_cast<int>(settings.size());
        fake.interfaces.push_back(group);
    }
    fake.config.bLength = LIBUSB_DT_CONFIG_SIZE;
    fake.config.bDescriptorType = LIBUSB_DT_CONFIG;
    fake.config.bNumInterfaces = static_cast<std::uint8_t>(fake.interfaces.size());
    // Matches what libusb_get_configuration() reports for a configured model, and is the value an
    // unconfigured camera is expected to be set to.
    fake.config.bConfigurationValue = 1;
    fake.config.interface = fake.interfaces.data();
    libusb_config_descriptor* config = &fake.config;
    // Moving the unique_ptr hands over ownership but leaves the FakeConfig where it is, so the
    // descriptor's address and its inner pointers hold.
    bus().configs.emplace(config, std::move(owned));
    return config;
}

// A control transfer's length includes the 8-byte setup packet in front of the data: a request for
// 4 bytes has length 12 and gives 4 here.
int data_length(const libusb_transfer& transfer) {
    return transfer.type == LIBUSB_TRANSFER_TYPE_CONTROL
               ? transfer.length - LIBUSB_CONTROL_SETUP_SIZE
               : transfer.length;
}

// The matching start of the data. Writing at the buffer's own start would overwrite the setup
// packet of a control transfer.
unsigned char* data_start(libusb_transfer& transfer) {
    return transfer.type == LIBUSB_TRANSFER_TYPE_CONTROL
               ? transfer.buffer + LIBUSB_CONTROL_SETUP_SIZE
               : transfer.buffer;
}

// A cancelled or timed-out transfer reports the whole length as transferred, as libusb may
// after an error: the kit must not believe it.
void finish_unbelievably(Bus& b, libusb_transfer* transfer, libusb_transfer_status status) {
    // The caller holds the mutex and takes the transfer out of held itself. The callback does not
    // run here: the transfer is queued, and the event loop delivers it.
    transfer->status = status;
    transfer->actual_length = data_length(*transfer);
    b.ready.push_back(transfer);
}

}  // namespace fake_usb

#define FORWARD_TO_REAL(name, ...) \
    if (!fake_usb::active()) return fake_usb::real<decltype(&name)>(#name)(__VA_ARGS__)

extern "C" {

int libusb_init(libusb_context** context) {
    FORWARD_TO_REAL(libusb_init, context);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    auto owned = std::make_unique<libusb_context>();
    *context = owned.get();
    // std::move is just a cast, and the pointer leaves owned inside emplace(). get() therefore
    // still gives the right key, in whichever order the arguments are evaluated.
    b.contexts.emplace(owned.get(), std::move(owned));
    return LIBUSB_SUCCESS;
}

// Ending the context is the last step of a shutdown: handles, device lists and transfers must have
// gone back before. The checks sit here because TearDown would see just the end state and not the
// order.
void libusb_exit(libusb_context* context) {
    FORWARD_TO_REAL(libusb_exit, context);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    EXPECT_TRUE(b.handles.empty()) << "libusb_exit() with a device still open";
    EXPECT_TRUE(b.lists.empty()) << "libusb_exit() with a device list not freed";
    EXPECT_TRUE(b.transfers.empty()) << "libusb_exit() with transfers not freed";
    EXPECT_EQ(b.contexts.erase(context), 1u) << "libusb_exit() of an unknown context";
}

ssize_t libusb_get_device_list(libusb_context* context, libusb_device*** list) {
    FORWARD_TO_REAL(libusb_get_device_list, context, list);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    auto owned = std::make_unique<std::vector<libusb_device*>>();
    for (libusb_device& device : b.devices) owned->push_back(&device);
    // libusb ends the list with a null pointer that is not part of the returned count: two devices
    // give three elements and the result 2.
    owned->push_back(nullptr);
    *list = owned->data();
    b.lists.emplace(owned->data(), std::move(owned));
    return static_cast<ssize_t>(b.devices.size());
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    FORWARD_TO_REAL(libusb_free_device_list, list, unref_devices);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    // With 0 the real library would keep its reference to each listed device, so the kit has to
    // pass 1.
    EXPECT_EQ(unref_devices, 1) << "the devices of the list were never released";
    EXPECT_EQ(b.lists.erase(list), 1u) << "freed an unknown device list";
}

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    FORWARD_TO_REAL(libusb_get_device_descriptor, device, descriptor);
    std::lock_guard lock(fake_usb::bus().mutex);
    const auto& model = fake_usb::model_of(device);
    *descriptor = {};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = model.max_packet0;
    descriptor->idVendor = model.vendor;
    descriptor->idProduct = model.product;
    descriptor->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t libusb_get_bus_number(libusb_device* device) {
    FORWARD_TO_REAL(libusb_get_bus_number, device);
    std::lock_guard lock(fake_usb::bus().mutex);
    return static_cast<uint8_t>(fake_usb::model_of(device).bus);
}

uint8_t libusb_get_device_address(libusb_device* device) {
    FORWARD_TO_REAL(libusb_get_device_address, device);
    std::lock_guard lock(fake_usb::bus().mutex);
    return static_cast<uint8_t>(fake_usb::model_of(device).address);
}

// An unconfigured device has no active configuration, so this fails and leaves *config alone. Its
// layout can still be read by index through the next function.
int libusb_get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config) {
    FORWARD_TO_REAL(libusb_get_active_config_descriptor, device, config);
    std::lock_guard lock(fake_usb::bus().mutex);
    const auto& model = fake_usb::model_of(device);
    if (!model.configured) return LIBUSB_ERROR_NOT_FOUND;
    *config = fake_usb::build_config(model);
    return LIBUSB_SUCCESS;
}

int libusb_get_config_descriptor(libusb_device* device, uint8_t index,
                                 libusb_config_descriptor** config) {
    FORWARD_TO_REAL(libusb_get_config_descriptor, device, index, config);
    std::lock_guard lock(fake_usb::bus().mutex);
    // The device descriptor announces one configuration, so index 0 is the last one. The
    // configured flag is not consulted.
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    *config = fake_usb::build_config(fake_usb::model_of(device));
    return LIBUSB_SUCCESS;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    FORWARD_TO_REAL(libusb_free_config_descriptor, config);
    // Null is accepted, as in libusb.
    if (config == nullptr) return;
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    EXPECT_EQ(b.configs.erase(config), 1u) << "freed an unknown configuration descriptor";
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    FORWARD_TO_REAL(libusb_open, device, handle);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    const auto& model = fake_usb::model_of(device);
    // On failure nothing is registered and *handle is not written, so there is no handle to close.
    if (model.open_result < 0) return model.open_result;
    auto owned = std::make_unique<libusb_device_handle>();
    owned->index = device->index;
    *handle = owned.get();
    b.handles.emplace(owned.get(), std::move(owned));
    return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle* handle) {
    FORWARD_TO_REAL(libusb_close, handle);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    // A handle must outlive its transfers. Here the transfers still held are compared with the
    // handle being closed.
    for (const auto& held : b.held) {
        EXPECT_NE(held.transfer->dev_handle, handle) << "closed with a transfer in flight";
    }
    EXPECT_EQ(b.handles.erase(handle), 1u) << "closed an unknown handle";
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
    FORWARD_TO_REAL(libusb_set_auto_detach_kernel_driver, handle, enable);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    b.auto_detach = enable;
    return LIBUSB_SUCCESS;
}

// Reports 0 for an unconfigured device, as libusb does, and otherwise the value that
// build_config() gives its configuration.
int libusb_get_configuration(libusb_device_handle* handle, int* configuration) {
    FORWARD_TO_REAL(libusb_get_configuration, handle, configuration);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    *configuration = b.models.at(handle->index).configured ? 1 : 0;
    return LIBUSB_SUCCESS;
}

int libusb_set_configuration(libusb_device_handle* handle, int configuration) {
    FORWARD_TO_REAL(libusb_set_configuration, handle, configuration);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    // Records the value for the test and updates the model, so that the active descriptor can be
    // read from now on.
    b.configuration_set = configuration;
    b.models.at(handle->index).configured = configuration != 0;
    return LIBUSB_SUCCESS;
}

int libusb_claim_interface(libusb_device_handle* handle, int interface_number) {
    FORWARD_TO_REAL(libusb_claim_interface, handle, interface_number);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    EXPECT_EQ(interface_number, 0);
    // Noted before the result is looked at, so that a refused claim records it too.
    b.auto_detach_at_claim = b.auto_detach;
    const int result = b.models.at(handle->index).claim_result;
    if (result < 0) return result;
    ++b.claimed;
    return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle* handle, int interface_number) {
    FORWARD_TO_REAL(libusb_release_interface, handle, interface_number);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    EXPECT_EQ(interface_number, 0);
    --b.claimed;
    return LIBUSB_SUCCESS;
}

libusb_transfer* libusb_alloc_transfer(int iso_packets) {
    FORWARD_TO_REAL(libusb_alloc_transfer, iso_packets);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    // With no isochronous packets a plain libusb_transfer is large enough; otherwise packet
    // descriptors would have to follow it in memory.
    EXPECT_EQ(iso_packets, 0);
    auto owned = std::make_unique<libusb_transfer>();
    libusb_transfer* transfer = owned.get();
    b.transfers.emplace(transfer, std::move(owned));
    return transfer;
}

void libusb_free_transfer(libusb_transfer* transfer) {
    FORWARD_TO_REAL(libusb_free_transfer, transfer);
    if (transfer == nullptr) return;
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    // A transfer counts as in flight until its callback is about to start, so freeing it inside
    // the callback is allowed and freeing it any earlier is not.
    if (b.in_flight.count(transfer) != 0) {
        // Kept alive so that the fake itself does not touch freed memory; the test fails.
        ++b.freed_in_flight;
        ADD_FAILURE() << "a transfer was freed while in flight";
        return;
    }
    EXPECT_EQ(b.transfers.erase(transfer), 1u) << "freed an unknown transfer";
}

// Records the transfer, asks the script for an outcome and then refuses, holds or finishes it. A
// finished transfer just goes to the ready queue: its callback runs in the thread that handles
// events, not inside this call.
int libusb_submit_transfer(libusb_transfer* transfer) {
    FORWARD_TO_REAL(libusb_submit_transfer, transfer);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    // Submitting a transfer again before its callback is refused, and does not count as a
    // submission.
    if (b.in_flight.count(transfer) != 0) return LIBUSB_ERROR_BUSY;
    fake_usb::Submission seen;
    seen.endpoint = transfer->endpoint;
    seen.type = transfer->type;
    seen.length = fake_usb::data_length(*transfer);
    seen.timeout = transfer->timeout;
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        std::memcpy(seen.setup.data(), transfer->buffer, seen.setup.size());
    }
    // Recorded before the outcome is known, so refused submissions count in submissions() too.
    b.submissions.push_back(seen);
    // The script runs with the bus mutex held. It must not call the fixture's locking helpers or
    // libusb, because std::mutex is not recursive and the thread would block on itself. Without a
    // script the transfer completes in full.
    const fake_usb::Outcome outcome = b.script ? b.script(seen) : fake_usb::Outcome{};
    // A refused transfer never enters in_flight, so it gets no callback and may be freed at once.
    if (outcome.submit_result < 0) return outcome.submit_result;

    b.in_flight.insert(transfer);
    if (outcome.hold) {
        // The third value is false for a timeout of 0; the deadline beside it is then ignored, and
        // a cancel is all that ends the transfer.
        b.held.push_back(
            {transfer,
             std::chrono::steady_clock::now() + std::chrono::milliseconds(transfer->timeout),
             transfer->timeout != 0});
    } else {
        const std::size_t room = static_cast<std::size_t>(seen.length);
        if (!outcome.data.empty()) {
            std::memcpy(fake_usb::data_start(*transfer), outcome.data.data(),
                        std::min(room, outcome.data.size()));
        }
        transfer->status = outcome.status;
        transfer->actual_length = outcome.actual_length < 0 ? seen.length : outcome.actual_length;
        b.ready.push_back(transfer);
    }
    b.changed.notify_all();
    return LIBUSB_SUCCESS;
}

// Works on held transfers. One that has finished but still waits for its callback gives
// LIBUSB_ERROR_NOT_FOUND and keeps its result. A cancel that succeeds does not end the transfer
// here: its callback still has to run, and the buffer must live until then.
int libusb_cancel_transfer(libusb_transfer* transfer) {
    FORWARD_TO_REAL(libusb_cancel_transfer, transfer);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    const auto it = std::find_if(b.held.begin(), b.held.end(), [transfer](const fake_usb::Held& h) {
        return h.transfer == transfer;
    });
    if (it == b.held.end()) return LIBUSB_ERROR_NOT_FOUND;
    b.held.erase(it);
    ++b.cancels;
    fake_usb::finish_unbelievably(b, transfer, LIBUSB_TRANSFER_CANCELLED);
    b.changed.notify_all();
    return LIBUSB_SUCCESS;
}

// Waits until a transfer has finished, an interrupt has come or the given time is over, then runs
// the callbacks that are due. In fake mode the context and the completed flag are not looked at.
int libusb_handle_events_timeout_completed(libusb_context* context, timeval* wait, int* completed) {
    FORWARD_TO_REAL(libusb_handle_events_timeout_completed, context, wait, completed);
    auto& b = fake_usb::bus();
    std::unique_lock lock(b.mutex);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(wait->tv_sec) +
                       std::chrono::microseconds(wait->tv_usec);
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        // Deadlines are checked on each pass, so time-outs occur only while some thread handles
        // events. erase() returns the next element, hence no increment in that branch.
        for (auto it = b.held.begin(); it != b.held.end();) {
            if (it->timed && it->deadline <= now) {
                fake_usb::finish_unbelievably(b, it->transfer, LIBUSB_TRANSFER_TIMED_OUT);
                it = b.held.erase(it);
            } else {
                ++it;
            }
        }
        // Checked before the time limit, so that transfers already finished are delivered even
        // when the wait is zero.
        if (!b.ready.empty() || b.interrupted) break;
        if (now >= limit) return LIBUSB_SUCCESS;
        // Sleeps until the caller's limit or the nearest deadline, whichever comes first. Without
        // the deadlines a 10 ms time-out would be noticed only at the end of the whole wait.
        auto next = limit;
        for (const auto& h : b.held) {
            if (h.timed) next = std::min(next, h.deadline);
        }
        b.changed.wait_until(lock, next);
    }
    // One interrupt ends one wait.
    b.interrupted = false;
    // Looks at the queue afresh after each callback, so transfers that finish in the meantime are
    // delivered in the same call.
    while (!b.ready.empty()) {
        libusb_transfer* transfer = b.ready.front();
        b.ready.pop_front();
        // Done before the callback, because the callback may free the transfer or let another
        // thread free it; doing so later would count as freed in flight.
        b.in_flight.erase(transfer);
        b.changed.notify_all();
        // The callback may call libusb functions or wake a thread that does, and these take the
        // same mutex.
        lock.unlock();
        transfer->callback(transfer);  // as libusb: the transfer is not touched after this
        lock.lock();
    }
    return LIBUSB_SUCCESS;
}

// Takes no part in transfers: it makes the current or the next event wait return, which lets a
// thread notice that it should stop.
void libusb_interrupt_event_handler(libusb_context* context) {
    FORWARD_TO_REAL(libusb_interrupt_event_handler, context);
    auto& b = fake_usb::bus();
    std::lock_guard lock(b.mutex);
    ++b.interrupts;
    b.interrupted = true;
    b.changed.notify_all();
}

}  // extern "C"

namespace qvx::link {
namespace {

using namespace std::chrono_literals;

// An id that no device carries, so that these tests do not depend on what is plugged in.
constexpr const char* ABSENT_ID = "1234:abcd";

// A call that gave up "at once" came back long before any transfer could have timed out.
constexpr auto AT_ONCE = std::chrono::milliseconds(TRANSFER_TIMEOUT_MS / 2);

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnvironment {
  public:
    // Keeps the name as a pointer, so the name must outlive the object; string literals do. The
    // old value is copied, because the text getenv() returns may change with the next setenv(). A
    // null value removes the variable.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // A variable that was set but empty is put back as empty, and one that did not exist is
        // removed; an optional keeps the two apart.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// --- Id lists --------------------------------------------------------------------------------

struct GoodList {
    const char* name;
    const char* text;
    std::vector<UsbId> ids;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the row type.
// Without it a failure would print the bytes of the struct.
void PrintTo(const GoodList& row, std::ostream* out) {
    *out << '"' << row.text << '"';
}

class ParseGoodList : public ::testing::TestWithParam<GoodList> {};

TEST_P(ParseGoodList, GivesTheIdsInListOrder) {
    const GoodList& row = GetParam();
    // If the parser fails without writing a reason, the failure message shows this word instead of
    // an empty text.
    std::string error = "untouched";
    const auto ids = parse_usb_id_list(row.text, &error);
    ASSERT_TRUE(ids.has_value()) << "\"" << row.text << "\": " << error;
    EXPECT_EQ(*ids, row.ids) << "\"" << row.text << "\"";
}

// Blanks and tabs count for nothing around an entry, short numbers are filled with zeros on the
// left ("4b4:1" is 0x04B4, 0x0001), and repeated ids are kept. A text without entries is a valid
// empty list and not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseGoodList,
    ::testing::Values(
        GoodList{"one_id", "04b4:1004", {{0x04B4, 0x1004}}},
        GoodList{"two_ids", "04b4:1004,04b4:8613", {{0x04B4, 0x1004}, {0x04B4, 0x8613}}},
        GoodList{
            "two_ids_other_order", "04b4:8613,04b4:1004", {{0x04B4, 0x8613}, {0x04B4, 0x1004}}},
        GoodList{"upper_case", "04B4:8613", {{0x04B4, 0x8613}}},
        GoodList{"mixed_case", "04b4:AbCd", {{0x04B4, 0xABCD}}},
        GoodList{"largest", "ffff:FFFF", {{0xFFFF, 0xFFFF}}},
        GoodList{"zeros", "0000:0000", {{0x0000, 0x0000}}},
        GoodList{"short_forms", "4b4:1", {{0x04B4, 0x0001}}},
        GoodList{"blanks_around", " 04b4:1004 , 04b4:8613 ", {{0x04B4, 0x1004}, {0x04B4, 0x8613}}},
        GoodList{"tabs_around", "\t04b4:1004\t,\t04b4:8613", {{0x04B4, 0x1004}, {0x04B4, 0x8613}}},
        GoodList{"same_id_twice", "04b4:1004,04b4:1004", {{0x04B4, 0x1004}, {0x04B4, 0x1004}}},
        GoodList{"empty", "", {}}, GoodList{"blanks_only", "   ", {}},
        GoodList{"tabs_and_blanks", "\t \t", {}}),
    ::qvx::test::CaseName());

struct BadList {
    const char* name;
    const char* text;
    const char* error_part;  // the error must contain this
};

void PrintTo(const BadList& row, std::ostream* out) {
    *out << '"' << row.text << '"';
}

class ParseBadList : public ::testing::TestWithParam<BadList> {};

// The row holds just a part of the error text, so the wording around it can change without
// breaking the table.
TEST_P(ParseBadList, FailsNamingTheEntry) {
    const BadList& row = GetParam();
    std::string error;
    const auto ids = parse_usb_id_list(row.text, &error);
    EXPECT_FALSE(ids.has_value()) << "\"" << row.text << "\" was accepted";
    EXPECT_NE(error.find(row.error_part), std::string::npos)
        << "\"" << row.text << "\" gave: " << error;
    // Without an error text to fill the parser still refuses.
    EXPECT_FALSE(parse_usb_id_list(row.text).has_value());
}

// Entries are counted from 1. Blanks are dropped around an entry but not inside it: "04b4 :1004"
// fails with the vendor "04b4 ". The digits are counted, not the value: "004b4" is refused
// although it would fit into 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseBadList,
    ::testing::Values(
        BadList{"vendor_only", "04b4", "entry 1 \"04b4\" is not VENDOR:PRODUCT"},
        BadList{"no_colon", "04b41004", "entry 1 \"04b41004\" is not VENDOR:PRODUCT"},
        BadList{"semicolon", "04b4;1004", "entry 1 \"04b4;1004\" is not VENDOR:PRODUCT"},
        BadList{"three_parts", "04b4:1004:1", "entry 1 \"04b4:1004:1\" is not VENDOR:PRODUCT"},
        BadList{"blank_for_colon", "04b4 1004", "entry 1 \"04b4 1004\" is not VENDOR:PRODUCT"},
        BadList{"no_product", "04b4:", "product \"\""},
        BadList{"no_vendor", ":1004", "vendor \"\""},
        BadList{"vendor_not_hex", "04g4:1004", "vendor \"04g4\""},
        BadList{"product_not_hex", "04b4:10z4", "product \"10z4\""},
        BadList{"vendor_of_five_digits", "004b4:1004", "vendor \"004b4\""},
        BadList{"product_of_five_digits", "04b4:10045", "product \"10045\""},
        BadList{"vendor_with_0x", "0x4b4:1004", "vendor \"0x4b4\""},
        BadList{"negative_vendor", "-4b4:1004", "vendor \"-4b4\""},
        BadList{"blank_before_colon", "04b4 :1004", "vendor \"04b4 \""},
        BadList{"empty_last_entry", "04b4:1004,", "entry 2 is empty"},
        BadList{"empty_first_entry", ",04b4:1004", "entry 1 is empty"},
        BadList{"empty_middle_entry", "04b4:1004,,04b4:8613", "entry 2 is empty"},
        BadList{"blank_middle_entry", "04b4:1004, ,04b4:8613", "entry 2 is empty"},
        BadList{"second_product_of_five_digits", "04b4:1004,04b4:86133", "entry 2 \"04b4:86133\""},
        BadList{"comma_only", ",", "entry 1 is empty"}),
    ::qvx::test::CaseName());

struct Formatted {
    UsbId id;
    const char* text;
};

void PrintTo(const Formatted& row, std::ostream* out) {
    *out << row.text;
}

class FormatUsbId : public ::testing::TestWithParam<Formatted> {};

// Parsing the printed text again must give the same id, so the format keeps its leading zeros:
// product 0x0001 prints as 0001.
TEST_P(FormatUsbId, PrintsAsLsusbDoesAndParsesBack) {
    const Formatted& row = GetParam();
    EXPECT_EQ(format_usb_id(row.id), row.text);
    const auto back = parse_usb_id_list(row.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, std::vector<UsbId>{row.id});
}

INSTANTIATE_TEST_SUITE_P(Table, FormatUsbId,
                         ::testing::Values(Formatted{{0x04B4, 0x1004}, "04b4:1004"},
                                           Formatted{{0x04B4, 0x8613}, "04b4:8613"},
                                           Formatted{{0x0000, 0x0001}, "0000:0001"},
                                           Formatted{{0xFFFF, 0xABCD}, "ffff:abcd"}),
                         [](const auto& row) {
                             // A gtest name may not contain the colon of an id, so the text is
                             // turned into an identifier first.
                             return ::qvx::test::case_identifier(row.param.text);
                         });

TEST(UsbIdEnvironment, ReadsQvxUsbId) {
    {
        const ScopedEnvironment set(USB_ID_ENVIRONMENT_VARIABLE, "04b4:8613, 04b4:1004");
        // The text comes back as it was set, blanks included, since splitting it is the parser's
        // task. An unset variable gives an empty text, which stands for the default search.
        EXPECT_EQ(usb_id_list_from_environment(), "04b4:8613, 04b4:1004");
    }
    {
        const ScopedEnvironment unset(USB_ID_ENVIRONMENT_VARIABLE, nullptr);
        EXPECT_EQ(usb_id_list_from_environment(), "");
    }
}

// --- The permission message and the rule it points to -----------------------------------------

TEST(UsbAccessDenied, OneLineNamingTheDeviceAndTheRule) {
    const std::string line = usb_access_denied_message(3, 12, {0x04B4, 0x1004});
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // Bus and address are padded to three digits: 3 becomes 003 and 12 becomes 012.
    for (const char* part :
         {"04b4:1004", "bus 003", "address 012", USB_UDEV_RULE_FILE, "/etc/udev/rules.d"}) {
        EXPECT_NE(line.find(part), std::string::npos) << "missing \"" << part << "\": " << line;
    }
}

TEST(UsbAccessDenied, TheNamedRuleShipsAndCoversTheCameraAlone) {
    // This file is tests/link/libusb_kit_test.cpp in the source tree.
    const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    // The root comes from __FILE__, so the source tree must be reachable under the path used at
    // compile time when this test runs.
    const auto rule = root / USB_UDEV_RULE_FILE;
    std::ifstream in(rule);
    ASSERT_TRUE(in) << "the message points to " << rule << ", which is missing";
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* part :
         {"ATTR{idVendor}==\"04b4\"", "ATTR{idProduct}==\"1004\"", "TAG+=\"uaccess\"", "MODE="}) {
        EXPECT_NE(text.find(part), std::string::npos) << rule << " lacks " << part;
    }
    // 04b4:8613 is every unprogrammed board of the chip family, not the camera: not ours to grant.
    EXPECT_EQ(text.find("ATTR{idProduct}==\"8613\""), std::string::npos) << rule;
}

// --- A kit that is not open --------------------------------------------------------------------

// Every transfer fails without waiting, the lists are empty and abort is harmless.
void expect_inert(LibusbKit& kit) {
    // Used for kits that were never opened and for kits whose open() failed; both must behave
    // alike. It calls the kit's transfer functions, so the caller must not expect an open device
    // afterwards.
    EXPECT_FALSE(kit.is_open());
    EXPECT_EQ(kit.endpoint_count(), 0);
    EXPECT_TRUE(kit.endpoints().empty());
    EXPECT_EQ(kit.bus_number(), 0);
    EXPECT_EQ(kit.device_address(), 0);
    EXPECT_EQ(kit.device_id(), UsbId{});

    // Entries below, inside and beyond a normal endpoint list; on a closed kit the list is empty,
    // so none of them may be used as an index.
    for (int entry : {-1, 0, 1, FRAME_ENDPOINT_ENTRY, 3, 1000}) kit.abort(entry);

    const auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 4> reply{};
    EXPECT_FALSE(kit.control_in(0xB0, 0x0061, 0x0000, reply));
    // One byte more than the largest read, so that the last size in the loop can go over the limit
    // while the span stays inside the buffer.
    std::vector<std::uint8_t> buffer(MAX_BULK_BYTES + 1);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{98'304}, MAX_BULK_BYTES,
                             MAX_BULK_BYTES + 1}) {
        EXPECT_FALSE(kit.bulk_in(std::span(buffer).first(size))) << size << " bytes";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, AT_ONCE)
        << "a call on a kit that is not open waited for a transfer";
    EXPECT_FALSE(kit.is_open());
}

// The error text is empty until an open() has failed.
TEST(LibusbKitClosed, NeverOpenedIsInert) {
    LibusbKit kit({{0x1234, 0xABCD}});
    EXPECT_EQ(kit.open_error(), "");
    expect_inert(kit);
}

TEST(LibusbKitClosed, AbsentDeviceFailsToOpenWithAReason) {
    auto ids = parse_usb_id_list(ABSENT_ID);
    ASSERT_TRUE(ids.has_value());
    LibusbKit kit(*ids);
    EXPECT_FALSE(kit.open());
    const std::string why = kit.open_error();
    // Either libusb found the bus and no such device on it, or there is no bus to look at.
    const bool names_the_id = why.find("no USB camera found") != std::string::npos &&
                              why.find(ABSENT_ID) != std::string::npos;
    const bool names_libusb = why.find("libusb could not start") != std::string::npos;
    EXPECT_TRUE(names_the_id || names_libusb) << why;
    expect_inert(kit);

    // A second try fails the same way and leaves nothing behind either.
    EXPECT_FALSE(kit.open());
    // The reason must be the same text and not be appended to the first one.
    EXPECT_EQ(kit.open_error(), why);
    expect_inert(kit);
}

// The factory returns a kit even for a list it cannot parse. The fault appears at open(), with the
// whole list and the number of the bad entry in the text, so callers need no null check of their
// own.
TEST(LibusbKitClosed, FactoryWithAMalformedListNamesTheFault) {
    const auto kit = make_libusb_kit("04b4:1004,04x4:8613");
    ASSERT_NE(kit, nullptr);
    EXPECT_FALSE(kit->open());
    const std::string why = kit->open_error();
    EXPECT_NE(why.find("04b4:1004,04x4:8613"), std::string::npos) << why;
    EXPECT_NE(why.find("entry 2"), std::string::npos) << why;
    EXPECT_FALSE(kit->is_open());
    EXPECT_EQ(kit->endpoint_count(), 0);
    std::array<std::uint8_t, 4> reply{};
    EXPECT_FALSE(kit->control_in(0xB0, 0x0061, 0, reply));
    kit->abort(FRAME_ENDPOINT_ENTRY);
}

TEST(LibusbKitClosed, FactoryWithAnAbsentIdFailsToOpen) {
    const auto kit = make_libusb_kit(ABSENT_ID);
    ASSERT_NE(kit, nullptr);
    EXPECT_FALSE(kit->open());
    EXPECT_FALSE(kit->open_error().empty());
    EXPECT_FALSE(kit->is_open());
    EXPECT_TRUE(kit->endpoints().empty());
}

TEST(LibusbKitClosed, ManyKitsOpenAndGoWithoutLeaking) {
    // Each failed open builds and ends its own libusb context; the sanitizer build checks that
    // nothing of it stays behind.
    for (int i = 0; i < 20; ++i) {
        LibusbKit kit({{0x1234, 0xABCD}});
        EXPECT_FALSE(kit.open());
    }
}

// The threads share one kit without a lock of their own. They pass entries 0 to 3 to abort(), the
// last of which lies beyond a three-entry list.
TEST(LibusbKitClosed, CallsFromSeveralThreadsOnAClosedKitAllFail) {
    LibusbKit kit({{0x1234, 0xABCD}});
    EXPECT_FALSE(kit.open());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&kit, t] {
            std::vector<std::uint8_t> buffer(512);
            std::array<std::uint8_t, 4> reply{};
            for (int i = 0; i < 100; ++i) {
                EXPECT_FALSE(kit.bulk_in(buffer));
                EXPECT_FALSE(kit.control_in(0xB0, 0x0061, static_cast<std::uint16_t>(t), reply));
                kit.abort(i % 4);
                EXPECT_FALSE(kit.is_open());
            }
        });
    }
    // The threads use the kit by reference, so they must have ended before it goes out of scope.
    for (auto& thread : threads) thread.join();
}

// The default search depends on what this machine has: either nothing camera-shaped (open fails
// and says what it looked for) or a device that has the camera's endpoint layout.
TEST(LibusbKitDefaultSearch, FindsACameraShapedDeviceOrSaysWhatItLookedFor) {
    LibusbKit kit({});
    // Finding nothing is a normal result on a machine without such a device, so the test then
    // checks the reason and ends.
    if (!kit.open()) {
        EXPECT_FALSE(kit.open_error().empty());
        EXPECT_FALSE(kit.is_open());
        return;
    }
    EXPECT_EQ(kit.open_error(), "");
    EXPECT_EQ(kit.device_id().vendor, USB_CAMERA_VENDOR);
    const auto entries = kit.endpoints();
    // An ASSERT, because the next lines index the list.
    ASSERT_GT(entries.size(), static_cast<std::size_t>(FRAME_ENDPOINT_ENTRY));
    EXPECT_EQ(entries[FRAME_ENDPOINT_ENTRY].type, EndpointType::BULK);
    EXPECT_TRUE(entries[FRAME_ENDPOINT_ENTRY].is_in());
}

// --- A real camera -------------------------------------------------------------------------------

// These run only against a device named by QVX_TEST_USB_ID (a camera, or a USB/IP device in a
// virtual machine); without one they skip and say so.
class LibusbKitDevice : public ::testing::Test {
  protected:
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies may use
    // kit_ without a null check.
    void SetUp() override {
        const char* id = std::getenv("QVX_TEST_USB_ID");
        if (id == nullptr || *id == '\0') {
            GTEST_SKIP() << "no test camera: set QVX_TEST_USB_ID=vvvv:pppp to run these";
        }
        auto ids = parse_usb_id_list(id);
        ASSERT_TRUE(ids.has_value()) << "QVX_TEST_USB_ID=" << id;
        kit_ = std::make_unique<LibusbKit>(*ids);
        ASSERT_TRUE(kit_->open()) << kit_->open_error();
    }

    std::unique_ptr<LibusbKit> kit_;
};

TEST_F(LibusbKitDevice, EndpointListHasTheControlEndpointFirstAndTheFramePipeAtEntry2) {
    const auto entries = kit_->endpoints();
    ASSERT_EQ(static_cast<int>(entries.size()), kit_->endpoint_count());
    ASSERT_GT(entries.size(), static_cast<std::size_t>(FRAME_ENDPOINT_ENTRY));
    EXPECT_EQ(entries[0].address, 0);
    EXPECT_EQ(entries[0].type, EndpointType::CONTROL);
    EXPECT_GT(entries[0].max_packet_size, 0);
    EXPECT_EQ(entries[FRAME_ENDPOINT_ENTRY].type, EndpointType::BULK);
    EXPECT_TRUE(entries[FRAME_ENDPOINT_ENTRY].is_in());
    // A USB bulk endpoint takes 512-byte packets at high speed and at most 64 at full speed, so
    // this entry tells the two apart.
    const auto speed_size = entries[SPEED_ENDPOINT_ENTRY].max_packet_size;
    EXPECT_TRUE(speed_size == 512 || speed_size == 64) << speed_size;
}

TEST_F(LibusbKitDevice, CameraStateQueryGivesFourBytes) {
    std::array<std::uint8_t, 4> reply{};
    EXPECT_TRUE(kit_->control_in(0xB0, 0x0061, 0x0000, reply));
    EXPECT_TRUE(kit_->is_open());
}

TEST_F(LibusbKitDevice, AbortEndsAPendingFrameReadWithFailure) {
    // No frame-size command was sent, so the camera has nothing to send and the read waits.
    std::vector<std::uint8_t> frame(MAX_BULK_BYTES);
    // Atomic because it is read while the thread still runs. result needs no such care: it is read
    // after join().
    std::atomic<bool> finished{false};
    bool result = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        result = kit_->bulk_in(frame);
        finished.store(true);
    });
    // Gives the reader time to submit its read. An abort that came before it would cancel nothing,
    // and the read would run to its time-out.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(finished.load()) << "the camera sent a frame nobody asked for";
    kit_->abort(FRAME_ENDPOINT_ENTRY);
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, AT_ONCE)
        << "the read ended by its time-out, not by abort";
    EXPECT_TRUE(kit_->is_open());
}

TEST_F(LibusbKitDevice, DestroyingTheKitCancelsAReadStillPendingOnAnotherThread) {
    std::vector<std::uint8_t> frame(MAX_BULK_BYTES);
    // The reader uses this plain pointer, because reset() changes kit_ while the read is still
    // running.
    LibusbKit* kit = kit_.get();
    bool result = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] { result = kit->bulk_in(frame); });
    // Time for the reader to get its transfer in flight; the kit's destructor must then cancel
    // it and wait for its callback and for the call to return before anything is freed.
    std::this_thread::sleep_for(300ms);
    kit_.reset();
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, AT_ONCE)
        << "the destructor waited for the time-out instead of cancelling";
}

// --- The kit on a scripted bus ------------------------------------------------------------------

using fake_usb::BULK;
using fake_usb::DeviceModel;
using fake_usb::EndpointModel;
using fake_usb::FRAME_PIPE;
using fake_usb::INTERRUPT;
using fake_usb::Outcome;
using fake_usb::SettingModel;
using fake_usb::Submission;

constexpr UsbId CAMERA_ID{0x04B4, 0x1004};
constexpr std::size_t QUARTER_FRAME = 98'304;

Outcome hold() {
    Outcome outcome;
    outcome.hold = true;
    return outcome;
}

// With the default length of -1 the full count is reported. Passing a number together with an
// error status builds a failure that looks complete by its count.
Outcome finished(libusb_transfer_status status, int actual_length = -1,
                 std::vector<std::uint8_t> data = {}) {
    Outcome outcome;
    outcome.status = status;
    outcome.actual_length = actual_length;
    outcome.data = std::move(data);
    return outcome;
}

// The transfer never starts, so the kit gets no callback and must report the failure from the
// return value alone.
Outcome refused(int submit_result) {
    Outcome outcome;
    outcome.submit_result = submit_result;
    return outcome;
}

// Switches the fake on around one test and checks the books at its end. Kits belong in the test
// body: they are then destroyed before TearDown, while the fake still answers them.
class FakeBus : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_usb::g_bus.store(&bus_);
        fake_usb::g_active.store(true);
    }

    // Runs after the test's kits are gone: everything taken from libusb went back.
    void TearDown() override {
        // The flag falls before the pointer is cleared at the end. Resetting the divisor here also
        // covers tests that an ASSERT ended early.
        fake_usb::g_active.store(false);
        platform::set_time_divisor(1);
        std::lock_guard lock(bus_.mutex);
        EXPECT_EQ(bus_.freed_in_flight, 0) << "transfers freed while in flight";
        EXPECT_TRUE(bus_.in_flight.empty()) << "transfers still in flight";
        EXPECT_TRUE(bus_.transfers.empty()) << "transfers never freed";
        EXPECT_TRUE(bus_.handles.empty()) << "device handles never closed";
        EXPECT_TRUE(bus_.contexts.empty()) << "libusb contexts never ended";
        EXPECT_TRUE(bus_.lists.empty()) << "device lists never freed";
        EXPECT_TRUE(bus_.configs.empty()) << "configuration descriptors never freed";
        EXPECT_EQ(bus_.claimed, 0) << "interface never released";
        fake_usb::g_bus.store(nullptr);
    }

    void add(DeviceModel model) {
        std::lock_guard lock(bus_.mutex);
        bus_.models.push_back(std::move(model));
        // The new device points to the model appended just before it, so models and devices must
        // grow and be cleared together.
        bus_.devices.push_back({bus_.models.size() - 1});
    }

    // Replaces the script for later submissions; transfers already held keep waiting.
    void script(fake_usb::Script next) {
        std::lock_guard lock(bus_.mutex);
        bus_.script = std::move(next);
    }

    // Bulk reads and control requests answered separately.
    void script(std::function<Outcome()> bulk, std::function<Outcome()> control) {
        // Captures by value, because the bus keeps this lambda after the two arguments are gone.
        script([bulk, control](const Submission& s) {
            return s.type == LIBUSB_TRANSFER_TYPE_BULK ? bulk() : control();
        });
    }

    // The predicate runs with the bus mutex held, so it must look at the Bus it is given and not
    // call held_count() or submissions(). After 20 s without success the result is false, so a
    // hanging kit fails the test.
    template <typename Predicate>
    bool wait_for(Predicate predicate) {
        std::unique_lock lock(bus_.mutex);
        return bus_.changed.wait_for(lock, 20s, [&] { return predicate(bus_); });
    }

    std::size_t held_count() {
        std::lock_guard lock(bus_.mutex);
        return bus_.held.size();
    }

    std::vector<Submission> submissions() {
        std::lock_guard lock(bus_.mutex);
        // Returns a copy, so the caller can go through it without the lock while other threads
        // submit.
        return bus_.submissions;
    }

    std::unique_ptr<LibusbKit> open_camera(std::vector<UsbId> ids = {CAMERA_ID}) {
        auto kit = std::make_unique<LibusbKit>(std::move(ids));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one.
        // A test therefore goes on with an unopened kit after a failure here.
        EXPECT_TRUE(kit->open()) << kit->open_error();
        return kit;
    }

    fake_usb::Bus bus_;
};

TEST_F(FakeBus, OpenClaimsInterfaceZeroWithAutoDetachAndCloseGivesEverythingBack) {
    add({.address = 7});
    {
        const auto kit = open_camera();
        EXPECT_TRUE(kit->is_open());
        EXPECT_EQ(kit->open_error(), "");
        EXPECT_EQ(kit->bus_number(), 1);
        EXPECT_EQ(kit->device_address(), 7);
        EXPECT_EQ(kit->device_id(), CAMERA_ID);
        // Declared after the kit and therefore released before the kit is destroyed. The other way
        // round, the kit's closing calls would block on the mutex.
        std::lock_guard lock(bus_.mutex);
        EXPECT_EQ(bus_.claimed, 1);
        EXPECT_EQ(bus_.auto_detach_at_claim, 1) << "a bound kernel driver would keep the claim";
        EXPECT_EQ(bus_.handles.size(), 1u);
        EXPECT_TRUE(bus_.lists.empty()) << "the device list is kept after open";
    }
    std::lock_guard lock(bus_.mutex);
    // Read after the inner block, because the kit wakes its event thread while it is being
    // destroyed.
    EXPECT_GE(bus_.interrupts, 1) << "the event thread was not woken for shutdown";
}

TEST_F(FakeBus, SecondOpenChangesNothing) {
    add({});
    const auto kit = open_camera();
    EXPECT_TRUE(kit->open());
    // Here too the lock comes after the kit, so it is gone when the kit closes.
    std::lock_guard lock(bus_.mutex);
    EXPECT_EQ(bus_.handles.size(), 1u);
    EXPECT_EQ(bus_.contexts.size(), 1u);
}

struct Choice {
    const char* ids;
    int address;  // of the device that must be chosen
};

void PrintTo(const Choice& row, std::ostream* out) {
    *out << '"' << row.ids << '"';
}

// FakeBus is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FakeBusIdList : public FakeBus, public ::testing::WithParamInterface<Choice> {};

// The list order counts before the bus order: "04b4:8613,04b4:1004" takes address 2, and the
// reversed list takes 3. Among two devices with the same id, 3 and 4, the first on the bus wins.
// An id nobody carries is passed over.
TEST_P(FakeBusIdList, TakesTheFirstEntryThatIsPresentThenTheFirstDeviceInBusOrder) {
    add({.product = 0x8613, .address = 2});
    add({.product = 0x1004, .address = 3});
    add({.product = 0x1004, .address = 4});
    add({.vendor = 0x1234, .product = 0xABCD, .address = 5});
    const auto ids = parse_usb_id_list(GetParam().ids);
    ASSERT_TRUE(ids.has_value());
    const auto kit = open_camera(*ids);
    EXPECT_EQ(kit->device_address(), GetParam().address) << GetParam().ids;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FakeBusIdList,
    ::testing::Values(Choice{"04b4:1004,04b4:8613", 3}, Choice{"04b4:8613,04b4:1004", 2},
                      Choice{"04b4:1004", 3}, Choice{"04b4:8613", 2},
                      Choice{"dead:beef, 04b4:8613", 2}, Choice{"1234:abcd,04b4:1004", 5}),
    [](const auto& row) { return ::qvx::test::case_identifier(row.param.ids); });

struct Search {
    const char* name;
    std::vector<DeviceModel> devices;
    int address;  // 0: no camera found
};

void PrintTo(const Search& row, std::ostream* out) {
    *out << row.name;
}

class FakeBusDefaultSearch : public FakeBus, public ::testing::WithParamInterface<Search> {};

TEST_P(FakeBusDefaultSearch, TakesTheFirstDeviceOfTheVendorWithTheFramePipeSecond) {
    const Search& row = GetParam();
    for (const auto& device : row.devices) add(device);
    // The probe of a device list chooses as open() does, and opens nothing.
    std::string why;
    // An empty list selects the default search, as the empty id vector does for the kit below, so
    // both must agree on each row.
    EXPECT_EQ(libusb_camera_present("", &why), row.address != 0) << row.name << ": " << why;
    {
        // Locked in a block of its own, because the open() that follows needs the mutex.
        std::lock_guard lock(bus_.mutex);
        EXPECT_TRUE(bus_.handles.empty()) << row.name << ": the probe opened a device";
        EXPECT_TRUE(bus_.lists.empty() && bus_.contexts.empty()) << row.name;
    }
    LibusbKit kit({});
    const bool opened = kit.open();
    if (row.address == 0) {
        EXPECT_FALSE(opened) << row.name;
        EXPECT_NE(kit.open_error().find("no USB camera found"), std::string::npos)
            << row.name << ": " << kit.open_error();
        EXPECT_NE(kit.open_error().find("04b4"), std::string::npos) << kit.open_error();
    } else {
        ASSERT_TRUE(opened) << row.name << ": " << kit.open_error();
        EXPECT_EQ(kit.device_address(), row.address) << row.name;
    }
}

// The camera's two endpoints swapped: the second one is now an OUT endpoint and cannot deliver
// frames.
const std::vector<EndpointModel> FRAME_PIPE_FIRST = {{FRAME_PIPE, BULK, 512}, {0x02, BULK, 512}};
// The second endpoint has the right direction but the wrong type.
const std::vector<EndpointModel> INTERRUPT_SECOND = {{0x02, BULK, 512}, {0x81, INTERRUPT, 64}};
// With the control endpoint at entry 0 the frame pipe lands at entry 1, and entry 2 does not
// exist.
const std::vector<EndpointModel> ONE_ENDPOINT = {{FRAME_PIPE, BULK, 512}};
const std::vector<EndpointModel> CAMERA_ENDPOINTS = {{0x02, BULK, 512}, {FRAME_PIPE, BULK, 512}};

// Fields a row does not name keep the DeviceModel defaults, so {.address = 3} is a complete
// camera. Alternate settings other than 0 do not count for the shape, while the place of interface
// 0 in the descriptor does not matter. The product is free as long as the vendor fits.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeBusDefaultSearch,
    ::testing::Values(
        Search{"empty bus", {}, 0},
        Search{"camera shape, other vendor", {{.vendor = 0x1234, .address = 2}}, 0},
        Search{"other vendor first", {{.vendor = 0x1234, .address = 2}, {.address = 3}}, 3},
        Search{"any product of the vendor", {{.product = 0x00F3, .address = 5}}, 5},
        Search{"bus order", {{.product = 0x8613, .address = 6}, {.address = 7}}, 6},
        Search{"frame pipe first", {{.address = 2, .settings = {{0, 0, FRAME_PIPE_FIRST}}}}, 0},
        Search{"interrupt IN second", {{.address = 2, .settings = {{0, 0, INTERRUPT_SECOND}}}}, 0},
        Search{"one endpoint", {{.address = 2, .settings = {{0, 0, ONE_ENDPOINT}}}}, 0},
        Search{"no interface 0", {{.address = 2, .settings = {{1, 0, CAMERA_ENDPOINTS}}}}, 0},
        Search{"shape only in alternate setting 1",
               {{.address = 2, .settings = {{0, 0, ONE_ENDPOINT}, {0, 1, CAMERA_ENDPOINTS}}}},
               0},
        Search{"interface 0 listed after interface 1",
               {{.address = 4, .settings = {{1, 0, {}}, {0, 0, CAMERA_ENDPOINTS}}}},
               4},
        Search{"unfit device before the camera",
               {{.address = 2, .settings = {{0, 0, INTERRUPT_SECOND}}}, {.address = 3}},
               3},
        Search{"unconfigured camera", {{.address = 8, .configured = false}}, 8}),
    ::qvx::test::CaseName());

struct Probe {
    const char* name;
    const char* ids;
    bool present;
    // Left empty for rows where the camera is present, as it is not looked at then.
    const char* in_why;  // part of the reason when absent
};

void PrintTo(const Probe& row, std::ostream* out) {
    *out << row.name;
}

class FakeBusProbe : public FakeBus, public ::testing::WithParamInterface<Probe> {};

// The camera on the bus is held by another program: it cannot be opened, yet it is there.
TEST_P(FakeBusProbe, FindsTheCameraByTheListWithoutOpeningIt) {
    const Probe& row = GetParam();
    add({.product = 0x1004,
         .address = 3,
         .open_result = LIBUSB_ERROR_BUSY,
         .claim_result = LIBUSB_ERROR_BUSY});
    std::string why;
    // The device refuses both open and claim, so a true result can come only from the descriptors.
    EXPECT_EQ(libusb_camera_present(row.ids, &why), row.present) << why;
    if (!row.present) {
        EXPECT_NE(why.find(row.in_why), std::string::npos) << why;
    }
    std::lock_guard lock(bus_.mutex);
    EXPECT_EQ(bus_.claimed, 0);
    EXPECT_TRUE(bus_.handles.empty());
}

// The count in "among 1 USB devices" is the one device the test adds. These names are already
// valid identifiers and are used as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeBusProbe,
    ::testing::Values(Probe{"DefaultSearch", "", true, ""},
                      Probe{"ListedId", "04b4:8613, 04b4:1004", true, ""},
                      Probe{"OtherId", "04b4:8613", false, "no USB camera among 1 USB devices"},
                      Probe{"MalformedList", "04b4", false, "malformed"}),
    [](const ::testing::TestParamInfo<Probe>& probe) { return std::string(probe.param.name); });

TEST_F(FakeBus, UnconfiguredCameraGetsItsFirstConfiguration) {
    add({.configured = false});
    const auto kit = open_camera();
    std::lock_guard lock(bus_.mutex);
    // 1 is the bConfigurationValue of the first configuration, not its index, which is 0.
    EXPECT_EQ(bus_.configuration_set, 1);
}

// Expects the control endpoint first and then the endpoints of interface 0, setting 0, in
// descriptor order; 0x88 of interface 1 and 0x84 of setting 1 must be missing. Bits 0 to 10 carry
// the packet size: 0x1040 gives 0x040 and 0x13FF gives 0x3FF. The low two bits of the attributes
// carry the type, so 0x0D is 1, isochronous.
TEST_F(FakeBus, EndpointListFollowsTheDescriptors) {
    add({.max_packet0 = 64,
         .settings = {{1, 0, {{0x88, BULK, 512}}},
                      {0,
                       0,
                       {{0x02, BULK, 512},
                        {FRAME_PIPE, BULK, 512},
                        {0x81, INTERRUPT, 0x1040},  // high-bandwidth bits above the size
                        {0x83, 0x0D, 0x13FF}}},     // isochronous with sync-type bits
                      {0, 1, {{0x84, BULK, 64}}}}});
    const auto kit = open_camera();
    const std::vector<EndpointInfo> expected = {{0x00, EndpointType::CONTROL, 64},
                                                {0x02, EndpointType::BULK, 512},
                                                {FRAME_PIPE, EndpointType::BULK, 512},
                                                {0x81, EndpointType::INTERRUPT, 0x040},
                                                {0x83, EndpointType::ISOCHRONOUS, 0x3FF}};
    EXPECT_EQ(kit->endpoints(), expected);
    EXPECT_EQ(kit->endpoint_count(), 5);
}

// The control endpoint's size of 8 must not be taken for the speed: the 64 at the speed entry
// comes from the first bulk endpoint.
TEST_F(FakeBus, FullSpeedCameraShowsItsPacketSizeAtTheSpeedEntry) {
    add({.max_packet0 = 8, .settings = fake_usb::camera_layout(64)});
    const auto kit = open_camera();
    const auto entries = kit->endpoints();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].max_packet_size, 8);
    EXPECT_EQ(entries[SPEED_ENDPOINT_ENTRY].max_packet_size, 64);
}

struct OpenFault {
    const char* name;
    DeviceModel device;
    const char* error_part;
    bool permission_line;  // one line on standard error
};

void PrintTo(const OpenFault& row, std::ostream* out) {
    *out << row.name;
}

class FakeBusOpenFault : public FakeBus, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(FakeBusOpenFault, FailsLeavingNothingOpenAndSaysWhy) {
    const OpenFault& row = GetParam();
    add(row.device);
    LibusbKit kit({CAMERA_ID});
    ::testing::internal::CaptureStderr();
    // open() runs alone between the start and the end of the capture, so that the captured text is
    // the kit's output and nothing else.
    const bool opened = kit.open();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened) << row.name;
    EXPECT_NE(kit.open_error().find(row.error_part), std::string::npos)
        << row.name << ": " << kit.open_error();
    EXPECT_NE(kit.open_error().find("04b4:1004 (bus 003, address 009)"), std::string::npos)
        << kit.open_error();
    if (row.permission_line) {
        // Compared as a whole, so a second line or any other output fails as well.
        EXPECT_EQ(err, usb_access_denied_message(3, 9, CAMERA_ID) + "\n") << row.name;
    } else {
        EXPECT_EQ(err, "") << row.name;
    }
    // The kit still exists here. The checks below therefore show that the failed open() cleaned up
    // by itself and did not leave this to the destructor.
    expect_inert(kit);
    std::lock_guard lock(bus_.mutex);
    EXPECT_TRUE(bus_.handles.empty()) << row.name << ": the handle stayed open";
    EXPECT_TRUE(bus_.contexts.empty()) << row.name << ": the context stayed";
    EXPECT_EQ(bus_.claimed, 0);
}

// Puts the device at the bus and address that the error text must show as "bus 003, address 009".
DeviceModel at_3_9(DeviceModel model) {
    model.bus = 3;
    model.address = 9;
    return model;
}

// Missing permission can show at open or at claim, and both must print the line with the rule.
// Other failures go to open_error() alone.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeBusOpenFault,
    ::testing::Values(OpenFault{"open: no permission", at_3_9({.open_result = LIBUSB_ERROR_ACCESS}),
                                "no permission", true},
                      OpenFault{"open: gone", at_3_9({.open_result = LIBUSB_ERROR_NO_DEVICE}),
                                "could not open", false},
                      OpenFault{"claim: busy", at_3_9({.claim_result = LIBUSB_ERROR_BUSY}),
                                "could not claim interface 0", false},
                      OpenFault{"claim: no permission",
                                at_3_9({.claim_result = LIBUSB_ERROR_ACCESS}), "no permission",
                                true},
                      OpenFault{"claim: gone", at_3_9({.claim_result = LIBUSB_ERROR_NO_DEVICE}),
                                "could not claim interface 0", false},
                      OpenFault{"no interface 0", at_3_9({.settings = {{1, 0, CAMERA_ENDPOINTS}}}),
                                "no interface 0", false}),
    ::qvx::test::CaseName());

// --- Control requests --------------------------------------------------------------------------

TEST_F(FakeBus, ControlInSendsTheVendorRequestAndReturnsTheFourBytes) {
    add({});
    script([](const Submission&) {
        return finished(LIBUSB_TRANSFER_COMPLETED, 4, {0x61, 0x80, 0x12, 0x34});
    });
    const auto kit = open_camera();
    std::array<std::uint8_t, 4> reply{};
    // The second argument becomes wValue and the third wIndex, so 0x0026 travels as 26 00 and
    // 0x0005 as 05 00. The reply bytes are returned in the order in which they arrive.
    ASSERT_TRUE(kit->control_in(0xB0, 0x0026, 0x0005, reply));
    EXPECT_EQ(reply, (std::array<std::uint8_t, 4>{0x61, 0x80, 0x12, 0x34}));
    const auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, LIBUSB_TRANSFER_TYPE_CONTROL);
    EXPECT_EQ(sent[0].endpoint, 0);
    // The data stage alone; the 8 setup bytes are not counted.
    EXPECT_EQ(sent[0].length, 4);
    EXPECT_EQ(sent[0].timeout, TRANSFER_TIMEOUT_MS);
    // bmRequestType, bRequest, wValue, wIndex, wLength, little-endian on the wire.
    const std::array<std::uint8_t, 8> setup = {0xC0, 0xB0, 0x26, 0x00, 0x05, 0x00, 0x04, 0x00};
    EXPECT_EQ(sent[0].setup, setup);
}

struct TransferFault {
    const char* name;
    Outcome outcome;
    // Whether is_open() must still be true after the failed transfer.
    bool still_open;
};

void PrintTo(const TransferFault& row, std::ostream* out) {
    *out << row.name;
}

class FakeBusControlFault : public FakeBus, public ::testing::WithParamInterface<TransferFault> {};

TEST_P(FakeBusControlFault, FailsAndMarksTheDeviceGoneOnlyWhenItIs) {
    const TransferFault& row = GetParam();
    add({});
    // The reference stays valid, because gtest keeps the parameter for the whole test.
    script([&row](const Submission&) { return row.outcome; });
    const auto kit = open_camera();
    std::array<std::uint8_t, 4> reply{};
    EXPECT_FALSE(kit->control_in(0xB0, 0x0061, 0, reply)) << row.name;
    EXPECT_EQ(kit->is_open(), row.still_open) << row.name;
    EXPECT_EQ(kit->endpoint_count(), 3) << "the list stays as built";
}

// A full count of 4 beside an error status must not pass for success, and neither must a good
// status with 3 bytes. The two NO_DEVICE rows close the kit, one through the callback and one
// through the return value of the submission.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeBusControlFault,
    ::testing::Values(
        TransferFault{"three bytes", finished(LIBUSB_TRANSFER_COMPLETED, 3), true},
        TransferFault{"no bytes", finished(LIBUSB_TRANSFER_COMPLETED, 0), true},
        TransferFault{"stall", finished(LIBUSB_TRANSFER_STALL, 4), true},
        TransferFault{"time-out counting 4", finished(LIBUSB_TRANSFER_TIMED_OUT, 4), true},
        TransferFault{"error counting 4", finished(LIBUSB_TRANSFER_ERROR, 4), true},
        TransferFault{"cancelled counting 4", finished(LIBUSB_TRANSFER_CANCELLED, 4), true},
        TransferFault{"overflow", finished(LIBUSB_TRANSFER_OVERFLOW, 4), true},
        TransferFault{"submit refused", refused(LIBUSB_ERROR_IO), true},
        TransferFault{"device gone", finished(LIBUSB_TRANSFER_NO_DEVICE, 4), false},
        TransferFault{"gone at submit", refused(LIBUSB_ERROR_NO_DEVICE), false}),
    ::qvx::test::CaseName());

// --- Bulk reads --------------------------------------------------------------------------------

TEST_F(FakeBus, BulkInReadsTheWholeFrameAsOneRequestOnTheFramePipe) {
    add({});
    std::vector<std::uint8_t> pattern(MAX_BULK_BYTES);
    // The product is cut to 8 bits: index 36 gives 252 and index 37 gives 259, stored as 3. As 7
    // is odd, the 256 values in a row all differ, so a shift by less than 256 bytes would show.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
    script(
        [&pattern](const Submission&) { return finished(LIBUSB_TRANSFER_COMPLETED, -1, pattern); });
    const auto kit = open_camera();
    std::vector<std::uint8_t> frame(MAX_BULK_BYTES);
    ASSERT_TRUE(kit->bulk_in(frame));
    EXPECT_EQ(frame, pattern);
    const auto sent = submissions();
    // One submission for the whole length: a read split into pieces would also fill the buffer but
    // fail here.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, LIBUSB_TRANSFER_TYPE_BULK);
    EXPECT_EQ(sent[0].endpoint, FRAME_PIPE);
    EXPECT_EQ(sent[0].length, static_cast<int>(MAX_BULK_BYTES));
    EXPECT_EQ(sent[0].timeout, TRANSFER_TIMEOUT_MS);
}

TEST_F(FakeBus, TransferTimeOutFollowsTheTimeSeam) {
    add({});
    const auto kit = open_camera();
    // Set after the kit is open, so the kit has to work out the time-out for each transfer and not
    // once at the start.
    platform::set_time_divisor(100);
    std::vector<std::uint8_t> frame(QUARTER_FRAME);
    EXPECT_TRUE(kit->bulk_in(frame));
    std::array<std::uint8_t, 4> reply{};
    EXPECT_TRUE(kit->control_in(0xB0, 0x0061, 0, reply));
    const auto sent = submissions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].timeout, TRANSFER_TIMEOUT_MS / 100);
    EXPECT_EQ(sent[1].timeout, TRANSFER_TIMEOUT_MS / 100);
}

TEST_F(FakeBus, AReadThatNobodyAnswersEndsAtItsTimeOut) {
    add({});
    script([](const Submission&) { return hold(); });
    const auto kit = open_camera();
    platform::set_time_divisor(1000);  // 10 ms
    std::vector<std::uint8_t> frame(QUARTER_FRAME);
    // The fake reports the full count with LIBUSB_TRANSFER_TIMED_OUT, so the kit must go by the
    // status. A time-out does not mean that the device is gone, hence the last check.
    EXPECT_FALSE(kit->bulk_in(frame));
    std::array<std::uint8_t, 4> reply{};
    EXPECT_FALSE(kit->control_in(0xB0, 0x0061, 0, reply));
    EXPECT_TRUE(kit->is_open());
}

class FakeBusBulkFault : public FakeBus, public ::testing::WithParamInterface<TransferFault> {};

TEST_P(FakeBusBulkFault, FailsWhateverCountLibusbReports) {
    const TransferFault& row = GetParam();
    add({});
    script([&row](const Submission&) { return row.outcome; });
    const auto kit = open_camera();
    std::vector<std::uint8_t> frame(QUARTER_FRAME);
    EXPECT_FALSE(kit->bulk_in(frame)) << row.name;
    EXPECT_EQ(kit->is_open(), row.still_open) << row.name;
}

// An int, because libusb counts transferred bytes in an int.
constexpr int QUARTER = static_cast<int>(QUARTER_FRAME);

// QUARTER - 512 is 97,792 bytes or 191 full packets: a read that ends on a packet boundary is
// still short and must fail.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeBusBulkFault,
    ::testing::Values(
        TransferFault{"short frame", finished(LIBUSB_TRANSFER_COMPLETED, QUARTER - 1), true},
        TransferFault{"one packet short", finished(LIBUSB_TRANSFER_COMPLETED, QUARTER - 512), true},
        TransferFault{"nothing", finished(LIBUSB_TRANSFER_COMPLETED, 0), true},
        TransferFault{"error counting all", finished(LIBUSB_TRANSFER_ERROR, QUARTER), true},
        TransferFault{"time-out counting all", finished(LIBUSB_TRANSFER_TIMED_OUT, QUARTER), true},
        TransferFault{"cancelled counting all", finished(LIBUSB_TRANSFER_CANCELLED, QUARTER), true},
        TransferFault{"stall counting all", finished(LIBUSB_TRANSFER_STALL, QUARTER), true},
        TransferFault{"overflow", finished(LIBUSB_TRANSFER_OVERFLOW, QUARTER), true},
        TransferFault{"submit refused", refused(LIBUSB_ERROR_INVALID_PARAM), true},
        TransferFault{"device gone", finished(LIBUSB_TRANSFER_NO_DEVICE, QUARTER), false},
        TransferFault{"gone at submit", refused(LIBUSB_ERROR_NO_DEVICE), false}),
    ::qvx::test::CaseName());

// The three layouts put a bulk OUT, an interrupt IN and nothing at entry 2. The kit opens all the
// same, because the id was given and the shape is not a condition then; the refusal comes with the
// read.
TEST_F(FakeBus, BulkInRefusesWithoutSubmittingWhenEntry2IsNoBulkIn) {
    for (const auto& endpoints :
         {std::vector<EndpointModel>{{0x02, BULK, 512}, {0x06, BULK, 512}},
          std::vector<EndpointModel>{{0x02, BULK, 512}, {0x81, INTERRUPT, 64}}, ONE_ENDPOINT}) {
        {
            std::lock_guard lock(bus_.mutex);
            // Both lists are cleared together, as devices refer to models by index. No kit is
            // alive at this point: the one of the previous round ended with its loop body.
            bus_.models.clear();
            bus_.devices.clear();
        }
        add({.settings = {{0, 0, endpoints}}});
        const auto kit = open_camera();
        std::vector<std::uint8_t> frame(QUARTER_FRAME);
        EXPECT_FALSE(kit->bulk_in(frame));
    }
    EXPECT_TRUE(submissions().empty());
}

TEST_F(FakeBus, AfterTheDeviceWentAwayNothingIsSubmittedAnyMore) {
    add({});
    script([](const Submission&) { return finished(LIBUSB_TRANSFER_NO_DEVICE); });
    const auto kit = open_camera();
    std::vector<std::uint8_t> frame(QUARTER_FRAME);
    EXPECT_FALSE(kit->bulk_in(frame));
    ASSERT_FALSE(kit->is_open());
    std::array<std::uint8_t, 4> reply{};
    EXPECT_FALSE(kit->control_in(0xB0, 0x0061, 0, reply));
    EXPECT_FALSE(kit->bulk_in(frame));
    kit->abort(FRAME_ENDPOINT_ENTRY);
    // Just the first read reached the bus. The two later calls failed without a submission, and
    // the abort had nothing to cancel.
    EXPECT_EQ(submissions().size(), 1u);
    EXPECT_EQ(kit->endpoint_count(), 3);
}

// --- Abort and shutdown --------------------------------------------------------------------------

TEST_F(FakeBus, AbortCancelsOnlyTheTransfersOfItsEntry) {
    add({});
    script([](const Submission&) { return hold(); });
    const auto kit = open_camera();
    std::vector<std::uint8_t> frame(QUARTER_FRAME);
    std::atomic<int> read_result{-1};
    std::atomic<int> query_result{-1};
    std::thread reader([&] { read_result = kit->bulk_in(frame) ? 1 : 0; });
    std::thread querier([&] {
        std::array<std::uint8_t, 4> reply{};
        query_result = kit->control_in(0xB0, 0x0061, 0, reply) ? 1 : 0;
    });
    // Both calls must be held before the first abort; otherwise an abort could find nothing
    // pending, and the counts below would depend on timing.
    ASSERT_TRUE(wait_for([](fake_usb::Bus& b) { return b.held.size() == 2; }));

    kit->abort(SPEED_ENDPOINT_ENTRY);  // the bulk OUT endpoint: nothing of it pending
    kit->abort(-1);
    kit->abort(17);
    EXPECT_EQ(held_count(), 2u);

    kit->abort(FRAME_ENDPOINT_ENTRY);
    reader.join();
    EXPECT_EQ(read_result, 0) << "a cancelled read that libusb counted as full was believed";
    EXPECT_EQ(held_count(), 1u) << "the control request went with the frame read";
    // Still -1, so the control request has not returned and is waiting.
    EXPECT_EQ(query_result, -1);

    // Entry 0 is the control endpoint, so this ends the query.
    kit->abort(0);
    querier.join();
    EXPECT_EQ(query_result, 0);
    EXPECT_TRUE(kit->is_open());

    // The kit goes on working after an abort.
    script([](const Submission&) { return finished(LIBUSB_TRANSFER_COMPLETED); });
    // The aborts before must not stick to the entry and fail this new read.
    EXPECT_TRUE(kit->bulk_in(frame));
}

TEST_F(FakeBus, DestroyingTheKitCancelsPendingCallsAndWaitsForThem) {
    add({});
    script([](const Submission&) { return hold(); });
    auto kit = open_camera();
    // The threads use the plain pointer, because reset() changes kit while they are inside the
    // object.
    LibusbKit* raw = kit.get();
    std::vector<std::uint8_t> frame(MAX_BULK_BYTES);
    std::atomic<int> read_result{-1};
    std::atomic<int> query_result{-1};
    std::thread reader([&] { read_result = raw->bulk_in(frame) ? 1 : 0; });
    std::thread querier([&] {
        std::array<std::uint8_t, 4> reply{};
        query_result = raw->control_in(0xB0, 0x0061, 0, reply) ? 1 : 0;
    });
    ASSERT_TRUE(wait_for([](fake_usb::Bus& b) { return b.held.size() == 2; }));
    kit.reset();  // both calls are blocked inside the kit right now
    // The joins come after reset(), so the destructor itself has to end the two calls.
    reader.join();
    querier.join();
    EXPECT_EQ(read_result, 0);
    EXPECT_EQ(query_result, 0);
    std::lock_guard lock(bus_.mutex);
    // Two cancels show that both calls were ended on purpose and not by their time-outs.
    EXPECT_EQ(bus_.cancels, 2);
}

TEST_F(FakeBus, ReadsControlRequestsAndAbortsFromManyThreads) {
    add({});
    // Reads wait until aborted; control requests answer at once.
    script([] { return hold(); },
           [] {
               return finished(LIBUSB_TRANSFER_COMPLETED, 4, {1, 2, 3, 4});
           });
    const auto kit = open_camera();
    constexpr int ROUNDS = 200;
    std::atomic<bool> reads_done{false};
    std::atomic<int> reads_ok{0};
    std::atomic<int> queries_ok{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> frame(QUARTER_FRAME);
        for (int i = 0; i < ROUNDS; ++i) reads_ok += kit->bulk_in(frame) ? 1 : 0;
        reads_done = true;
    });
    std::thread aborter([&] {
        // Repeats until the reader is done, because an abort that comes between two reads cancels
        // nothing and the next read would wait on.
        while (!reads_done) {
            kit->abort(FRAME_ENDPOINT_ENTRY);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> queriers;
    for (int q = 0; q < 2; ++q) {
        queriers.emplace_back([&] {
            std::array<std::uint8_t, 4> reply{};
            for (int i = 0; i < ROUNDS; ++i) {
                const bool ok = kit->control_in(0xB0, 0x0061, 0, reply);
                queries_ok += ok && reply == std::array<std::uint8_t, 4>{1, 2, 3, 4} ? 1 : 0;
                // This may meet a request of the other querier. That one must succeed all the
                // same, because control requests are answered at submission and are never held.
                kit->abort(0);  // nothing of this thread's is pending any more
            }
        });
    }
    reader.join();
    aborter.join();
    for (auto& q : queriers) q.join();
    EXPECT_EQ(reads_ok, 0);
    EXPECT_EQ(queries_ok, 2 * ROUNDS);
    // 200 reads and twice 200 requests give 600 submissions: no call was dropped or sent again.
    EXPECT_EQ(submissions().size(), static_cast<std::size_t>(3 * ROUNDS));
}

// The reads are finished as soon as they are submitted, so a cancel always comes too late and gets
// LIBUSB_ERROR_NOT_FOUND. An abort between submission and callback must leave the good result
// alone, so all 500 reads count as successes.
TEST_F(FakeBus, AbortRacingWithCompletionNeverLosesACall) {
    add({});
    script([](const Submission&) { return finished(LIBUSB_TRANSFER_COMPLETED); });
    const auto kit = open_camera();
    std::atomic<bool> done{false};
    std::atomic<int> ok{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> frame(4096);
        for (int i = 0; i < 500; ++i) ok += kit->bulk_in(frame) ? 1 : 0;
        done = true;
    });
    std::thread aborter([&] {
        while (!done) kit->abort(FRAME_ENDPOINT_ENTRY);
    });
    reader.join();
    aborter.join();
    EXPECT_EQ(ok, 500);
}

}  // namespace
}  // namespace qvx::link
