/*
 * Joins the simulated firmware to the exported USB device and adds the timing and faults set by
 * the options. Control requests become firmware commands, and bulk reads are first planned and
 * then filled from the firmware's frame data. The firmware's count of completed frames drives both
 * the one-time hold and the unplug after a frame. attach() has to come first, as it opens the log
 * and starts the unplug timer.
 */
#include "sim/usbip/firmware_camera.h"

#include <cerrno>
#include <cstring>

#include "sim/camera_words.h"
#include "sim/sim_kit.h"

namespace qvx::usbip {

namespace {

constexpr std::uint8_t TYPE_VENDOR = 2;

}  // namespace

UsbSpeed export_speed(const sim::SimOptions& options) {
    return options.speed == sim::BusSpeed::HIGH ? UsbSpeed::HIGH : UsbSpeed::FULL;
}

ExportSetup camera_export(const sim::SimOptions& options, std::string busid) {
    ExportSetup setup;
    setup.busid = std::move(busid);
    setup.speed = export_speed(options);
    setup.present = !options.absent;
    // The options are captured by value, because the factory runs at a later import, when the
    // caller's object may be gone.
    setup.make_camera = [options] { return std::make_unique<FirmwareCamera>(options); };
    return setup;
}

FirmwareCamera::FirmwareCamera(const sim::SimOptions& options)
    : options_(options), firmware_(sim::firmware_config(options)) {}

FirmwareCamera::~FirmwareCamera() = default;

bool FirmwareCamera::attach(std::string* error) {
    if (!options_.log_path.empty()) {
        std::FILE* f = std::fopen(options_.log_path.c_str(), "a");
        if (!f) {
            if (error)
                *error = "cannot open the camera's log " + options_.log_path + ": " +
                         std::strerror(errno);
            return false;
        }
        std::lock_guard lock(words_mutex_);
        log_.reset(f);
    }
    // unplug_at_ is read without a lock, so attach() must be finished before other threads use the
    // camera.
    if (options_.unplug_after_ms) {
        unplug_at_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(*options_.unplug_after_ms);
    }
    return true;
}

ControlResult FirmwareCamera::vendor_request(const SetupPacket& setup,
                                             std::span<const std::uint8_t>) {
    // The camera's only requests are vendor requests from the device to the host.
    if (setup.type() != TYPE_VENDOR || !setup.is_in()) return ControlResult::stalled();
    // Counts from 1, stalled requests included. With fail_control_after=3, requests 1 to 3 go on
    // to the firmware and the 4th stalls without reaching it.
    const std::uint64_t number = vendor_requests_.fetch_add(1) + 1;
    if (options_.fail_control_after && number > *options_.fail_control_after)
        return ControlResult::stalled();
    bool stall = false;
    const std::uint32_t answer =
        firmware_.handle_control(setup.request, setup.value, setup.index, &stall);
    if (stall) return ControlResult::stalled();
    {
        std::lock_guard lock(words_mutex_);
        // Value 0x1234 and index 0x5678 make the word 12345678. Stalled requests return earlier
        // and are not recorded.
        const std::uint32_t word = (static_cast<std::uint32_t>(setup.value) << 16) | setup.index;
        words_.push_back(word);
        if (log_) {
            std::fprintf(log_.get(), "%08X\n", static_cast<unsigned>(word));
            std::fflush(log_.get());
        }
    }
    // The answer goes out high byte first, unlike the setup fields: 0x01020304 is sent as 01 02 03
    // 04.
    return {false,
            {static_cast<std::uint8_t>(answer >> 24), static_cast<std::uint8_t>(answer >> 16),
             static_cast<std::uint8_t>(answer >> 8), static_cast<std::uint8_t>(answer)}};
}

BulkInPlan FirmwareCamera::plan_bulk_in(std::size_t length) {
    // The exchange comes last so that the single hold is used up only once enough frames are
    // complete.
    if (options_.stall_after_frames &&
        firmware_.frames_completed() >= *options_.stall_after_frames &&
        !stalled_once_.exchange(true)) {
        return {BulkInPlan::Kind::HOLD, 0};
    }
    const std::uint64_t bps = options_.bytes_per_second();
    const std::uint64_t bytes = std::min<std::size_t>(length, MAX_BULK_REPLY);
    // Multiplying first keeps the precision: 512 bytes at 40000000 bytes per second take 12 us. A
    // rate of 0 means no delay and must not reach the division.
    return {BulkInPlan::Kind::SEND, bps == 0 ? 0 : bytes * 1'000'000ull / bps};
}

std::size_t FirmwareCamera::read_bulk_in(std::span<std::uint8_t> out) {
    // Read before the count is checked, so the request that completes the last frame still
    // delivers its bytes.
    firmware_.read_frame_bytes(out);
    if (options_.unplug_after_frames &&
        firmware_.frames_completed() >= *options_.unplug_after_frames) {
        unplugged_.store(true);
    }
    return out.size();
}

void FirmwareCamera::bulk_out(std::span<const std::uint8_t> data) {
    bulk_out_bytes_.fetch_add(data.size());
}

bool FirmwareCamera::unplugged() const {
    return unplugged_.load() || (unplug_at_ && std::chrono::steady_clock::now() >= *unplug_at_);
}

std::optional<std::chrono::steady_clock::time_point> FirmwareCamera::unplug_deadline() const {
    return unplug_at_;
}

std::vector<std::uint32_t> FirmwareCamera::command_words() const {
    std::lock_guard lock(words_mutex_);
    return words_;
}

}  // namespace qvx::usbip
