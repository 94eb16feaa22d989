#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware.h"
#include "sim/sim_options.h"
#include "sim/usbip/camera_function.h"
#include "sim/usbip/usbip_server.h"

namespace qvx::usbip {

// The simulated camera's firmware behind the exported USB device, with the simulated camera's
// options read as the in-process simulated camera reads them:
//  - speed: the speed the device is exported at (512- or 64-byte bulk packets);
//  - busy, invalid_replies, memory_absent, rows: the firmware's own behaviour;
//  - throughput: each bulk IN request is answered after its bus time at that rate;
//  - stall_after_frames=N: the first bulk IN request once N frames have been read gets no data
//    at all (the device NAKs it) until the host unlinks it; the requests after it work;
//  - unplug_after_frames=N: the read that completes frame N is answered, then the device is
//    gone (the connection closes); unplug_after_ms=N: gone N ms after the import, whatever is
//    pending;
//  - fail_control_after=N: vendor requests after the N-th stall;
//  - log=FILE: every command word answered, one "%08X" line each, as the in-process camera
//    writes it;
//  - absent=1: nothing is exported; control_us is not used (the transport sets the pace).
class FirmwareCamera final : public CameraFunction {
  public:
    explicit FirmwareCamera(const sim::SimOptions& options);
    ~FirmwareCamera() override;
    FirmwareCamera(const FirmwareCamera&) = delete;
    FirmwareCamera& operator=(const FirmwareCamera&) = delete;

    bool attach(std::string* error) override;
    ControlResult vendor_request(const SetupPacket& setup,
                                 std::span<const std::uint8_t> out_data) override;
    BulkInPlan plan_bulk_in(std::size_t length) override;
    std::size_t read_bulk_in(std::span<std::uint8_t> out) override;
    void bulk_out(std::span<const std::uint8_t> data) override;
    bool unplugged() const override;
    std::optional<std::chrono::steady_clock::time_point> unplug_deadline() const override;

    sim::Firmware& firmware() { return firmware_; }
    // The command words answered so far, in order.
    std::vector<std::uint32_t> command_words() const;
    std::uint64_t bulk_out_bytes() const { return bulk_out_bytes_.load(); }

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    const sim::SimOptions options_;
    sim::Firmware firmware_;
    std::atomic<std::uint64_t> vendor_requests_{0};
    std::atomic<bool> stalled_once_{false};
    std::atomic<bool> unplugged_{false};
    std::atomic<std::uint64_t> bulk_out_bytes_{0};
    std::optional<std::chrono::steady_clock::time_point> unplug_at_;  // set once, by attach()

    mutable std::mutex words_mutex_;
    std::vector<std::uint32_t> words_;
    std::unique_ptr<std::FILE, FileCloser> log_;
};

UsbSpeed export_speed(const sim::SimOptions& options);

// The export of a camera with these options: present unless absent=1, at the option's speed,
// a fresh FirmwareCamera for each import.
ExportSetup camera_export(const sim::SimOptions& options, std::string busid = "1-1");

}  // namespace qvx::usbip
