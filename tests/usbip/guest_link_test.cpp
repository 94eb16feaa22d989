// The libusb backend against the simulated camera imported through the kernel's vhci-hcd. This
// program runs inside the test guest that usbip_vm_test boots (it needs vhci-hcd, root and the
// camera servers on the far side of qemu's forwards), never on the build machine.
//
//   qvx-usbip-guest-test [gtest flags]   the link tests
//   qvx-usbip-guest-test --bench         bulk throughput and control round trips, printed
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link/libusb_kit.h"
#include "link/usb_kit.h"
#include "platform/clock.h"
#include "platform/sanitizer_build.h"
#include "sim/camera_words.h"
#include "sim/sim_kit.h"
#include "sim/sim_options.h"
#include "sim/usbip/camera_descriptors.h"
#include "sim/usbip/firmware_camera.h"
#include "sim/usbip/socket_io.h"
#include "sim/usbip/usbip_client.h"
#include "tests/usbip/vm_scenarios.h"

namespace qvx::usbip::vm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Bytes in one frame. Each size is a quarter of the one before: 1,572,864 / 4 = 393,216, and
// 393,216 / 4 = 98,304.
constexpr std::size_t FULL_FRAME = 1'572'864;
constexpr std::size_t HALF_FRAME = 393'216;
constexpr std::size_t QUARTER_FRAME = 98'304;
// The frame stream's watchdog on each bulk read.
constexpr auto WATCHDOG = 5000ms;
#if QVX_ADDRESS_SANITIZER || QVX_THREAD_SANITIZER
// Sanitized, every frame the model renders for comparison costs seconds under emulation.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
// The second frame of a size shows that the stream goes on exactly where the first frame ended.
// Sanitized builds give that up to save time.
constexpr int FRAMES_PER_SIZE = SANITIZED ? 1 : 2;

// Returns the first line without its newline, which sysfs attributes end with. A file that is
// missing gives an empty text, so callers can compare the result without checking for the file
// first.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The sysfs folder of the imported camera once the kernel has configured it; empty before.
fs::path configured_camera() {
    // With an error code, a missing devices folder gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", ec)) {
        const fs::path dir = entry.path();
        // Sysfs writes these ids as four lower-case hex digits without a prefix. Entries for
        // interfaces have no idVendor file, so they read as empty and are passed over here.
        if (read_text(dir / "idVendor") != "04b4" || read_text(dir / "idProduct") != "1004")
            continue;
        // The device folder appears before the kernel has chosen a configuration. Until then this
        // attribute does not read "1", and the camera is not ready for use.
        if (read_text(dir / "bConfigurationValue") != "1") continue;
        // Bus 1, device 2 becomes /dev/bus/usb/001/002, the node through which libusb opens the
        // device. It may appear later than the sysfs entry, so it has to exist as well.
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d",
                      std::atoi(read_text(dir / "busnum").c_str()),
                      std::atoi(read_text(dir / "devnum").c_str()));
        if (fs::exists(node)) return dir;
    }
    return {};
}

// Checks the condition before the clock, so it is tested at least once even with a limit of zero.
// Because of the sleep, a false result can come slightly after the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One scenario's camera plugged into this guest's vhci-hcd for the life of the object.
class AttachedCamera {
  public:
    // Each step needs the one before it: the scenario gives the port, the connection carries the
    // import, and the import yields the device to attach. A step that fails returns early with ok_
    // still false and the reason in error_, so a test must check ok() before it does anything
    // else.
    explicit AttachedCamera(std::string_view scenario_name)
        : scenario_(find_scenario(scenario_name)) {
        if (!scenario_) {
            error_ = "no scenario " + std::string(scenario_name);
            return;
        }
        // Another camera still attached would be opened instead of this one.
        if (!wait_until([] { return configured_camera().empty(); }, 5s)) {
            error_ = "a camera of an earlier test is still attached";
            return;
        }
        // The same connection serves the import and the attach, so the descriptor lives until the
        // constructor returns.
        FileDescriptor fd = connect_tcp(VM_HOST_ADDRESS, scenario_->port, &error_);
        if (!fd.valid()) return;
        const auto device = request_import(fd.get(), "1-1", nullptr, &error_);
        if (!device) return;
        // A negative port means that nothing was attached. The destructor relies on this and then
        // makes no attempt to detach.
        port_ = vhci_attach(fd.get(), *device, &error_);
        if (port_ < 0) return;
        if (!wait_until([] { return !configured_camera().empty(); }, 15s)) {
            error_ = "the kernel did not configure the camera within 15 s";
            return;
        }
        ok_ = true;
    }
    // Some scenarios unplug the camera themselves, so detaching is tried only while the camera is
    // still visible. The wait afterwards gives the kernel time to remove the device; otherwise the
    // next test's constructor could find this camera still there and refuse to start.
    ~AttachedCamera() {
        if (port_ >= 0 && !configured_camera().empty()) {
            std::string ignored;
            vhci_detach(port_, &ignored);  // fails harmlessly if the camera went by itself
        }
        wait_until([] { return configured_camera().empty(); }, 10s);
    }
    // A copy would detach the same port a second time.
    AttachedCamera(const AttachedCamera&) = delete;
    AttachedCamera& operator=(const AttachedCamera&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // Valid only if the scenario was found, which ok() implies.
    const VmScenario& scenario() const { return *scenario_; }

    // A camera model with the scenario's options: what the server's camera holds and sends.
    std::unique_ptr<FirmwareCamera> model() const {
        // The model is separate from the server's camera and starts at the beginning of its own
        // stream. It stays comparable only if the test gives it the same commands and reads as the
        // real one. An option text that does not parse gives null.
        std::string why;
        const auto options = sim::SimOptions::parse(scenario_->options, &why);
        return options ? std::make_unique<FirmwareCamera>(*options) : nullptr;
    }

  private:
    const VmScenario* scenario_ = nullptr;
    int port_ = -1;
    bool ok_ = false;
    std::string error_;
};

// Uses ADD_FAILURE and returns null because gtest's fatal FAIL works only in functions that return
// void. The caller has to check the pointer.
std::unique_ptr<link::UsbKit> open_kit() {
    auto kit = link::make_libusb_kit("04b4:1004");
    if (!kit->open()) {
        ADD_FAILURE() << "libusb open failed: " << kit->open_error();
        return nullptr;
    }
    return kit;
}

// Sends the word as a vendor request with the upper half as value and the lower half as index,
// then joins the four reply bytes big-endian. When the transfer fails, *reply is left untouched; a
// null reply drops the answer.
bool command(link::UsbKit& kit, std::uint32_t word, std::uint32_t* reply = nullptr) {
    std::array<std::uint8_t, 4> bytes{};
    if (!kit.control_in(sim::SIM_VENDOR_REQUEST, static_cast<std::uint16_t>(word >> 16),
                        static_cast<std::uint16_t>(word & 0xFFFF), bytes)) {
        return false;
    }
    if (reply) {
        *reply = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                 (std::uint32_t{bytes[2]} << 8) | bytes[3];
    }
    return true;
}

// word_of(0x0031, 2) gives 0x00310002. The cast widens the function to unsigned 32 bits first,
// since shifting it as a promoted int could overflow.
std::uint32_t word_of(std::uint16_t function, std::uint16_t argument = 0) {
    return (static_cast<std::uint32_t>(function) << 16) | argument;
}

// What the model sends next for `bytes` bytes after the same command.
std::vector<std::uint8_t> expected_bytes(FirmwareCamera& model, std::size_t bytes) {
    // Reading moves the model on in its stream. Call this once for each real read that succeeded
    // and not for a failed one, or every later comparison is shifted.
    std::vector<std::uint8_t> out(bytes);
    model.read_bulk_in(out);
    return out;
}

// Gives one number, where comparing the vectors directly would print up to 1.5 million bytes on a
// failure. Vectors of different length count as the longer length, so they cannot pass as equal.
std::size_t mismatches(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Both sides have to change size together, or the model would go on producing frames of the old
// size. The function returns void because ASSERT_TRUE requires it.
void set_frame_size(link::UsbKit& kit, FirmwareCamera& model, std::uint16_t size) {
    ASSERT_TRUE(command(kit, word_of(sim::FN_FRAME_SIZE, size)));
    model.firmware().handle_command(word_of(sim::FN_FRAME_SIZE, size));
}

// A bulk read on its own thread, as the frame stream's bulk-read worker makes it.
struct BackgroundRead {
    // The thread uses this object's buffer and the caller's kit by reference, so both must stay in
    // place until the read ends. The start time is taken before the launch so that the wait for
    // the thread counts too.
    explicit BackgroundRead(link::UsbKit& kit, std::size_t bytes) : buffer(bytes) {
        started = Clock::now();
        result = std::async(std::launch::async, [&kit, this] { return kit.bulk_in(buffer); });
    }
    // Waiting does not take the result, so this can be called again with a longer limit before
    // result.get().
    bool finished_within(std::chrono::milliseconds limit) {
        return result.wait_for(limit) == std::future_status::ready;
    }
    // Runs up to the moment of the call, not to the end of the read, so it is meaningful only
    // right after the read has finished.
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    }
    std::vector<std::uint8_t> buffer;
    Clock::time_point started;
    // Keep this last. Members are destroyed in reverse order, and the future of std::async blocks
    // in its destructor until the thread is done, so the buffer outlives the read that fills it.
    std::future<bool> result;
};

// This is a macro because ASSERT_TRUE must return from the test itself, and because kit and model
// must be variables of the test. The kit is declared after the camera, so it is destroyed first
// and the device is closed before it is detached.
#define ATTACH_OR_FAIL(camera)                      \
    ASSERT_TRUE((camera).ok()) << (camera).error(); \
    auto kit = open_kit();                          \
    ASSERT_TRUE(kit);                               \
    auto model = (camera).model();                  \
    ASSERT_TRUE(model)

TEST(GuestLink, HighSpeedEndpointListMatchesTheDescriptors) {
    AttachedCamera camera("frames");
    ATTACH_OR_FAIL(camera);
    const auto endpoints = kit->endpoints();
    // The default control endpoint is part of the list, at index 0, followed by bulk OUT 0x02 and
    // bulk IN 0x86. 512 bytes is the packet size of bulk endpoints at high speed.
    ASSERT_EQ(endpoints.size(), 3u);
    EXPECT_EQ(kit->endpoint_count(), 3);
    EXPECT_EQ(endpoints[1], (link::EndpointInfo{0x02, link::EndpointType::BULK, 512}));
    EXPECT_EQ(endpoints[2], (link::EndpointInfo{0x86, link::EndpointType::BULK, 512}));
}

TEST(GuestLink, FramesOfEverySizeArriveWholeAndMatchTheScene) {
    AttachedCamera camera("frames");
    ATTACH_OR_FAIL(camera);
    struct Case {
        std::uint16_t size;
        std::size_t bytes;
    };
    for (const Case c :
         {Case{sim::FRAME_SIZE_FULL, FULL_FRAME}, Case{sim::FRAME_SIZE_HALF, HALF_FRAME},
          Case{sim::FRAME_SIZE_QUARTER, QUARTER_FRAME}}) {
        SCOPED_TRACE("frame size " + std::to_string(c.size));
        set_frame_size(*kit, *model, c.size);
        for (int frame = 0; frame < FRAMES_PER_SIZE; ++frame) {
            // The fill value makes bytes that the transfer never wrote show up as mismatches,
            // where a zeroed buffer could hide them in dark image data.
            std::vector<std::uint8_t> got(c.bytes, 0xEE);
            // One bulk request for the whole frame, as the high-speed stream reads it.
            ASSERT_TRUE(kit->bulk_in(got)) << "frame " << frame;
            EXPECT_EQ(mismatches(got, expected_bytes(*model, c.bytes)), 0u) << "frame " << frame;
        }
    }
}

TEST(GuestLink, FullSpeedChunksMatchTheScene) {
    AttachedCamera camera("frames_full_speed");
    ATTACH_OR_FAIL(camera);
    ASSERT_EQ(kit->endpoints().size(), 3u);
    EXPECT_EQ(kit->endpoints()[1].max_packet_size, 64);
    EXPECT_EQ(kit->endpoints()[2].max_packet_size, 64);
    // Chunk times chunks is exactly one frame: 6 * 65,536 = 393,216 for half size and 3 * 32,768 =
    // 98,304 for quarter size. The next size therefore starts on a frame boundary.
    struct Case {
        std::uint16_t size;
        std::size_t chunk;
        int chunks;
    };
    for (const Case c :
         {Case{sim::FRAME_SIZE_HALF, 65'536, 6}, Case{sim::FRAME_SIZE_QUARTER, 32'768, 3}}) {
        SCOPED_TRACE("frame size " + std::to_string(c.size));
        set_frame_size(*kit, *model, c.size);
        for (int i = 0; i < c.chunks; ++i) {
            std::vector<std::uint8_t> got(c.chunk);
            ASSERT_TRUE(kit->bulk_in(got)) << "chunk " << i;
            EXPECT_EQ(mismatches(got, expected_bytes(*model, c.chunk)), 0u) << "chunk " << i;
        }
    }
}

TEST(GuestLink, StalledReadIsAbortedAndTheNextTransfersWork) {
    AttachedCamera camera("stall_abort");
    ATTACH_OR_FAIL(camera);
    std::vector<std::uint8_t> first(HALF_FRAME);
    ASSERT_TRUE(kit->bulk_in(first));
    EXPECT_EQ(mismatches(first, expected_bytes(*model, HALF_FRAME)), 0u);

    // One second without a result shows that the read is really held. The abort must then end it
    // within three seconds, far sooner than the kit's own time-out of ten.
    BackgroundRead stalled(*kit, HALF_FRAME);
    EXPECT_FALSE(stalled.finished_within(1000ms)) << "the second read should stall";
    kit->abort(link::FRAME_ENDPOINT_ENTRY);
    ASSERT_TRUE(stalled.finished_within(3000ms)) << "abort did not end the stalled read";
    EXPECT_FALSE(stalled.result.get());

    std::uint32_t reply = 0;
    EXPECT_TRUE(command(*kit, word_of(sim::FN_QUERY_IMAGE_STATE), &reply));
    // Looking at the top byte shows that the control transfer after the abort brought back real
    // data and did not merely report success.
    EXPECT_EQ(reply >> 24, 0x62u);
    std::vector<std::uint8_t> next(HALF_FRAME);
    ASSERT_TRUE(kit->bulk_in(next)) << "the read after the aborted one failed";
    // The aborted read took nothing from the stream.
    EXPECT_EQ(mismatches(next, expected_bytes(*model, HALF_FRAME)), 0u);
}

TEST(GuestLink, TransferTimeOutEndsAStall) {
    AttachedCamera camera("stall_timeout");
    ATTACH_OR_FAIL(camera);
    // Ten seconds of the kit's time-out pass in two.
    constexpr std::uint32_t DIVISOR = 5;
    // Must be set before the read starts and put back before the first ASSERT. That ASSERT can
    // leave the test early, and the divisor would then stay in force for the tests that follow.
    platform::set_time_divisor(DIVISOR);
    const auto timeout = std::chrono::milliseconds(link::TRANSFER_TIMEOUT_MS / DIVISOR);
    BackgroundRead stalled(*kit, HALF_FRAME);
    const bool ended = stalled.finished_within(timeout * 3);
    platform::set_time_divisor(1);
    ASSERT_TRUE(ended) << "the stalled read outlived three time-outs";
    EXPECT_FALSE(stalled.result.get());
    // The lower bound, 1 s for the shortened time-out of 2 s, tells a time-out apart from a read
    // that failed at once for another reason.
    EXPECT_GE(stalled.elapsed(), timeout / 2) << "the read ended long before its time-out";
    std::vector<std::uint8_t> next(HALF_FRAME);
    EXPECT_TRUE(kit->bulk_in(next)) << "the read after the time-out failed";
    EXPECT_EQ(mismatches(next, expected_bytes(*model, HALF_FRAME)), 0u);
}

TEST(GuestLink, KilledServerFailsThePendingReadWithinTheWatchdog) {
    AttachedCamera camera("killed");
    ATTACH_OR_FAIL(camera);
    BackgroundRead pending(*kit, HALF_FRAME);
    ASSERT_FALSE(pending.finished_within(300ms)) << "the read should be pending";
    // The marked line asks the far side to kill the server of the scenario named "killed". The
    // leading newline puts the mark at the start of a line after gtest's output, and the flush is
    // needed because stdout is buffered when it is not a terminal.
    std::printf("\n%skill killed\n", std::string(VM_MARK).c_str());
    std::fflush(stdout);
    const bool ended = pending.finished_within(WATCHDOG);
    // Without the abort, the failing ASSERT below would leave the test and then block in the
    // destructor of the pending read until the kit's time-out.
    if (!ended) kit->abort(link::FRAME_ENDPOINT_ENTRY);
    ASSERT_TRUE(ended) << "the read was still pending when the watchdog expired";
    EXPECT_FALSE(pending.result.get());
    // The kit may notice the loss a little after the read has failed, so it gets up to three
    // seconds.
    EXPECT_TRUE(wait_until([&] { return !kit->is_open(); }, 3000ms))
        << "the kit still reports the camera open";
    EXPECT_FALSE(command(*kit, word_of(sim::FN_QUERY_CAMERA_STATE)));
    std::vector<std::uint8_t> after(HALF_FRAME);
    EXPECT_FALSE(kit->bulk_in(after));
}

TEST(GuestLink, UnplugAfterFramesFailsTheNextRead) {
    AttachedCamera camera("unplug_frames");
    ATTACH_OR_FAIL(camera);
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<std::uint8_t> got(HALF_FRAME);
        ASSERT_TRUE(kit->bulk_in(got)) << "frame " << frame;
        EXPECT_EQ(mismatches(got, expected_bytes(*model, HALF_FRAME)), 0u);
    }
    // The third read may fail at once or after a moment; what matters is that it does not hang.
    // The model is not read here, as no third frame arrives.
    BackgroundRead third(*kit, HALF_FRAME);
    ASSERT_TRUE(third.finished_within(WATCHDOG)) << "the read after the unplug hung";
    EXPECT_FALSE(third.result.get());
    EXPECT_TRUE(wait_until([&] { return !kit->is_open(); }, 3000ms));
}

TEST(GuestLink, TimedUnplugFailsAPendingReadWithinTheWatchdog) {
    AttachedCamera camera("unplug_timed");
    ATTACH_OR_FAIL(camera);
    // The camera goes 3.5 s after the import: the read is pending well before that, and
    // fails before the watchdog.
    BackgroundRead pending(*kit, HALF_FRAME);
    EXPECT_FALSE(pending.finished_within(200ms)) << "the read was not pending";
    // 200 ms and the 5 s watchdog together reach past the 3.5 s at which the camera goes, so the
    // unplug falls inside this wait.
    const bool ended = pending.finished_within(WATCHDOG);
    if (!ended) kit->abort(link::FRAME_ENDPOINT_ENTRY);
    ASSERT_TRUE(ended) << "the read was still pending when the watchdog expired";
    EXPECT_FALSE(pending.result.get());
    EXPECT_FALSE(command(*kit, word_of(sim::FN_QUERY_CAMERA_STATE)));
}

// --- Throughput ----------------------------------------------------------------------------

struct Figures {
    // In units of 1,000,000 bytes per second.
    double bulk_mb_s = 0;
    // Mean time of one control round trip, in microseconds.
    double control_us = 0;
};

Figures measure(link::UsbKit& kit, int frames, int queries) {
    Figures f;
    command(kit, word_of(sim::FN_FRAME_SIZE, sim::FRAME_SIZE_FULL));
    std::vector<std::uint8_t> buffer(FULL_FRAME);
    kit.bulk_in(buffer);  // the first frame is rendered; later ones are served from the cache
    auto start = Clock::now();
    int done = 0;
    // Stops at the first read that fails. The rate then rests on the frames that did arrive, not
    // on the number asked for.
    for (; done < frames && kit.bulk_in(buffer); ++done) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // 30 frames of 1.572864 MB are about 47.2 MB; read in 2 s, that gives 23.6 MB/s.
    f.bulk_mb_s = done * (FULL_FRAME / 1e6) / seconds;
    start = Clock::now();
    for (int i = 0; i < queries; ++i) command(kit, word_of(sim::FN_QUERY_CAMERA_STATE));
    f.control_us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / queries;
    return f;
}

// The result is the exit code of the program: 0 when the figures were printed or the bench was
// skipped, 1 when the camera could not be attached or opened.
int run_bench() {
    if (SANITIZED) {
        std::printf("%sbench skipped: a sanitized build measures the sanitizer\n",
                    std::string(VM_MARK).c_str());
        return 0;
    }
    constexpr int FRAMES = 30;
    constexpr int QUERIES = 200;
    Figures usb;
    {
        AttachedCamera camera("bench");
        if (!camera.ok()) {
            std::fprintf(stderr, "bench: %s\n", camera.error().c_str());
            return 1;
        }
        auto kit = link::make_libusb_kit("04b4:1004");
        if (!kit->open()) return 1;
        usb = measure(*kit, FRAMES, QUERIES);
    }
    // The reference: the in-process simulated camera with the same options, in this guest.
    const auto options = sim::SimOptions::parse("throughput=unlimited,control_us=0", nullptr);
    // SimKit offers the same interface as the libusb kit, so the same measure() runs on both. The
    // ratio of the two bulk rates shows what the USB/IP path costs compared with no transport at
    // all.
    sim::SimKit in_process(*options);
    in_process.open();
    const Figures sim = measure(in_process, FRAMES, QUERIES);
    std::printf(
        "%sbench usbip_bulk_mb_s=%.1f usbip_control_us=%.0f sim_bulk_mb_s=%.1f sim_control_us=%.1f "
        "bulk_ratio=%.3f\n",
        std::string(VM_MARK).c_str(), usb.bulk_mb_s, usb.control_us, sim.bulk_mb_s, sim.control_us,
        sim.bulk_mb_s > 0 ? usb.bulk_mb_s / sim.bulk_mb_s : 0.0);
    return 0;
}

}  // namespace
}  // namespace qvx::usbip::vm

// The bench is recognised only as the first argument, before gtest sees the command line. Any
// other arguments go to gtest.
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--bench") == 0) return qvx::usbip::vm::run_bench();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
