#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/usb_kit.h"
#include "sim/firmware.h"
#include "sim/sim_options.h"

namespace qvx::sim {

// The simulated camera as a USB kit: the firmware model behind a control endpoint (entry 0), a
// bulk OUT endpoint 0x02 (entry 1, whose packet size tells the bus speed) and the bulk IN frame
// endpoint 0x86 (entry 2), with USB-like timing, the faults of SimOptions, an optional log of
// the command words, and counters for tests.
//
// Threading: as UsbKit. Transfers block their caller only (no thread of its own); every wait is
// in system time (platform/clock.h) and wakes early on abort() and on unplugging. The object
// must outlive every transfer in progress.
class SimKit : public link::UsbKit {
  public:
    explicit SimKit(const SimOptions& options);
    ~SimKit() override;
    SimKit(const SimKit&) = delete;
    SimKit& operator=(const SimKit&) = delete;

    // Fails with absent=1, and when the log file cannot be opened.
    bool open() override;
    bool is_open() const override;
    int endpoint_count() const override;
    std::vector<link::EndpointInfo> endpoints() const override;
    // Takes control_us of system time; only request 0xB0 is answered (others stall and fail).
    bool control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::array<std::uint8_t, 4>& reply) override;
    // Paced to the configured throughput. The bytes are taken from the firmware's stream at the
    // start, so a read cancelled part-way has used up its share of the stream, as on a bus.
    bool bulk_in(std::span<std::uint8_t> buffer) override;
    // Entry 0 cancels control transfers in progress, entry 2 bulk reads; entry 1 (bulk OUT)
    // never has anything pending.
    void abort(int entry) override;
    std::string open_error() const override;

    // --- For tests ---
    // The cable is pulled: is_open() turns false, transfers in progress fail promptly, later
    // ones at once. Never undone.
    void unplug_now();
    Firmware& firmware() { return firmware_; }
    const Firmware& firmware() const { return firmware_; }
    FirmwareState state() const { return firmware_.state(); }
    const SimOptions& options() const { return options_; }
    // Control transfers begun on an open device.
    std::uint64_t control_transfers() const { return control_transfers_.load(); }
    // How often a control transfer began while another one was still running (the link keeps
    // the control endpoint to one transfer at a time, so this stays 0 with a correct link).
    std::uint64_t overlapping_control_transfers() const { return overlapping_controls_.load(); }
    // Bulk reads begun on an open device, and the most that ever ran at the same time.
    std::uint64_t bulk_reads() const { return bulk_reads_.load(); }
    std::uint32_t max_concurrent_bulk_reads() const { return max_active_bulk_.load(); }
    // Bulk reads in flight now, and transfers that the kit's own time-out ended (rather than
    // their completion, a cancel or an unplug).
    std::uint32_t bulk_reads_in_flight() const { return active_bulk_.load(); }
    std::uint64_t timed_out_transfers() const { return timed_out_.load(); }
    // The command words the camera received and answered, in order.
    std::vector<std::uint32_t> command_words() const;

  private:
    enum class WaitEnd : std::uint8_t { COMPLETED, CANCELLED, TIMED_OUT };

    // Waits `duration_us` of system time (empty: until cancelled or timed out) for a transfer on
    // `entry` that began when that entry's abort count was `generation`.
    WaitEnd wait_transfer(int entry, std::uint64_t generation,
                          std::optional<std::uint64_t> duration_us) const;
    bool cancelled(int entry, std::uint64_t generation) const;
    void record(std::uint32_t word);

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    const SimOptions options_;
    Firmware firmware_;

    std::atomic<bool> opened_{false};
    std::atomic<bool> unplugged_{false};
    std::atomic<std::uint64_t> unplug_at_ms_{0};  // 0: no timed unplug
    std::atomic<bool> stalled_once_{false};

    mutable std::mutex wait_mutex_;
    mutable std::condition_variable wake_;
    std::array<std::atomic<std::uint64_t>, 3> abort_counts_{};

    std::atomic<std::uint64_t> control_transfers_{0};
    std::atomic<std::uint32_t> active_controls_{0};
    std::atomic<std::uint64_t> overlapping_controls_{0};
    std::atomic<std::uint64_t> bulk_reads_{0};
    std::atomic<std::uint32_t> active_bulk_{0};
    std::atomic<std::uint32_t> max_active_bulk_{0};
    mutable std::atomic<std::uint64_t> timed_out_{0};

    mutable std::mutex words_mutex_;  // command words and log, so both keep the same order
    std::vector<std::uint32_t> words_;
    std::unique_ptr<std::FILE, FileCloser> log_;

    mutable std::mutex error_mutex_;
    std::string open_error_;
};

std::unique_ptr<SimKit> make_sim_kit(const SimOptions& options);

// The part of the options that the firmware itself follows (start-up, replies, row order); the
// rest (bus, timing, faults of the cable) belongs to whatever front carries the firmware.
FirmwareConfig firmware_config(const SimOptions& options);

}  // namespace qvx::sim
