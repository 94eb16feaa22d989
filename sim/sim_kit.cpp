/*
 * Plays a USB camera inside the process: the firmware model supplies the answers and frame bytes,
 * and this code adds the bus around it, with its timing, cancelling and faults. A transfer notes
 * its entry's abort count, checks that the device is open, and then waits in wait_transfer() for
 * as long as the bus would need. Aborting and unplugging change state under wait_mutex_ and wake
 * the waiters, which then find themselves cancelled. open() has to succeed first, since until then
 * transfers fail at once.
 */
#include "sim/sim_kit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "sim/scene.h"

namespace qvx::sim {

namespace {

constexpr int CONTROL_ENTRY = 0;
constexpr std::uint8_t BULK_OUT_ADDRESS = 0x02;
constexpr std::uint8_t BULK_IN_ADDRESS = 0x86;
constexpr std::uint16_t CONTROL_PACKET = 64;

}  // namespace

// Row order goes through rows_bottom_up(), so the firmware gets a settled value even when the
// option was left empty.
FirmwareConfig firmware_config(const SimOptions& o) {
    FirmwareConfig c;
    c.busy_queries = o.busy_queries;
    c.busy_forever = o.busy_forever;
    c.invalid_replies = o.invalid_replies;
    c.memory_absent = o.memory_absent;
    c.bottom_up_rows = o.rows_bottom_up();
    return c;
}

namespace {

// Counts a transfer as running for the lifetime of the guard.
class ActiveGuard {
  public:
    explicit ActiveGuard(std::atomic<std::uint32_t>& active) : active_(active) {
        // fetch_add returns the count before this transfer joined, so with two overlapping
        // transfers the first sees 0 others and the second sees 1. The number is a snapshot and
        // does not follow later arrivals.
        before_ = active_.fetch_add(1);
    }
    ~ActiveGuard() { active_.fetch_sub(1); }
    ActiveGuard(const ActiveGuard&) = delete;
    ActiveGuard& operator=(const ActiveGuard&) = delete;
    std::uint32_t others() const { return before_; }

  private:
    std::atomic<std::uint32_t>& active_;
    std::uint32_t before_ = 0;
};

}  // namespace

SimKit::SimKit(const SimOptions& options)
    : options_(options), firmware_(firmware_config(options)) {}

SimKit::~SimKit() = default;

bool SimKit::open() {
    // A repeated call neither reopens the log nor restarts the unplug timer. After an unplug it
    // reports false, because opened_ stays set.
    if (opened_.load()) return is_open();
    std::lock_guard error_lock(error_mutex_);
    if (options_.absent) {
        open_error_ = "no camera attached (the simulated camera was started with absent=1)";
        return false;
    }
    // The page is drawn once per process; drawing it here, while the program starts, keeps that
    // cost out of the first frame's read, which the link watches with its watchdog. It comes
    // before the timed unplug is armed, so that the camera's time only starts once it is up.
    (void)Scene::instance();
    if (!options_.log_path.empty()) {
        std::FILE* f = std::fopen(options_.log_path.c_str(), "a");
        if (!f) {
            open_error_ = "cannot open the simulated camera's log " + options_.log_path + ": " +
                          std::strerror(errno);
            return false;
        }
        // Taken while error_mutex_ is held. record() and command_words() take words_mutex_ alone,
        // so the two locks have one order; keep it that way.
        std::lock_guard lock(words_mutex_);
        log_.reset(f);
    }
    if (options_.unplug_after_ms) {
        // At least 1 so that 0 keeps meaning "no timed unplug".
        unplug_at_ms_.store(
            std::max<std::uint64_t>(1, platform::now_ms() + *options_.unplug_after_ms));
    }
    open_error_.clear();
    // Set last, so no transfer starts before the log and the unplug time are in place. The failing
    // paths above leave it false, and open() can then be tried again.
    opened_.store(true);
    return true;
}

bool SimKit::is_open() const {
    if (!opened_.load() || unplugged_.load()) return false;
    // The timed unplug sets no flag: each call compares the clock with the deadline.
    const std::uint64_t at = unplug_at_ms_.load();
    return at == 0 || platform::now_ms() < at;
}

int SimKit::endpoint_count() const {
    return static_cast<int>(endpoints().size());
}

// The position in this list is the entry number that abort() takes, so the order must stay as it
// is.
std::vector<link::EndpointInfo> SimKit::endpoints() const {
    if (!is_open()) return {};
    const std::uint16_t bulk_packet = options_.speed == BusSpeed::HIGH ? 512 : 64;
    return {
        {0x00, link::EndpointType::CONTROL, CONTROL_PACKET},
        {BULK_OUT_ADDRESS, link::EndpointType::BULK, bulk_packet},
        {BULK_IN_ADDRESS, link::EndpointType::BULK, bulk_packet},
    };
}

std::string SimKit::open_error() const {
    std::lock_guard lock(error_mutex_);
    return open_error_;
}

// A count, unlike a flag, needs no reset: a transfer that began at count 3 ends once abort() makes
// it 4, while the next one starts from 4 and is not affected.
bool SimKit::cancelled(int entry, std::uint64_t generation) const {
    return abort_counts_[static_cast<std::size_t>(entry)].load() != generation || !is_open();
}

SimKit::WaitEnd SimKit::wait_transfer(int entry, std::uint64_t generation,
                                      std::optional<std::uint64_t> duration_us) const {
    using std::chrono::microseconds;
    const std::uint64_t divisor = platform::time_divisor();
    const std::uint64_t timeout_us = std::uint64_t{link::TRANSFER_TIMEOUT_MS} * 1000;
    // A duration beyond the kit's limit waits only for the limit and then counts as timed out; one
    // exactly at the limit still completes.
    const bool times_out = !duration_us || *duration_us > timeout_us;
    const std::uint64_t wait_us = times_out ? timeout_us : *duration_us;
    const auto start = platform::SteadyClock::now();
    // Durations are in system time, so the real wait shrinks by the divisor: 200 us at a divisor
    // of 10 waits 20 us.
    const auto end = start + microseconds(wait_us / divisor);

    std::unique_lock lock(wait_mutex_);
    for (;;) {
        // Checked before the deadline, so a transfer that is cancelled just as its time runs out
        // reports CANCELLED. Early or spurious wake-ups simply come round to this test again.
        if (cancelled(entry, generation)) return WaitEnd::CANCELLED;
        const auto now = platform::SteadyClock::now();
        if (now >= end) {
            if (!times_out) return WaitEnd::COMPLETED;
            timed_out_.fetch_add(1);
            return WaitEnd::TIMED_OUT;
        }
        auto until = end;
        // A timed unplug is nobody's notify: wake up for it.
        if (const std::uint64_t at = unplug_at_ms_.load(); at != 0) {
            const std::uint64_t sim_now = platform::now_ms();
            const std::uint64_t left_ms = at > sim_now ? at - sim_now : 0;
            // The extra microsecond makes up for the division rounding down, which could wake the
            // thread just short of the deadline. With 5 ms left and a divisor of 10 this waits 501
            // us.
            const auto unplug = now + microseconds(left_ms * 1000 / divisor + 1);
            if (unplug < until) until = unplug;
        }
        wake_.wait_until(lock, until);
    }
}

bool SimKit::control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::array<std::uint8_t, 4>& reply) {
    // Read before anything else, so that an abort() arriving from here on ends this transfer even
    // if it has not started waiting yet.
    const std::uint64_t generation = abort_counts_[CONTROL_ENTRY].load();
    if (!is_open()) return false;
    ActiveGuard active(active_controls_);
    if (active.others() > 0) overlapping_controls_.fetch_add(1);
    const std::uint64_t number = control_transfers_.fetch_add(1) + 1;

    if (wait_transfer(CONTROL_ENTRY, generation, options_.control_us) != WaitEnd::COMPLETED) {
        return false;
    }
    // Numbers start at 1 and include transfers that failed: with fail_control_after=5, number 6 is
    // the first to fail here, after taking its normal time.
    if (options_.fail_control_after && number > *options_.fail_control_after) return false;
    if (!is_open()) return false;

    bool stall = false;
    const std::uint32_t answer = firmware_.handle_control(request, value, index, &stall);
    // A stalled request leaves no command word behind, and `reply` stays untouched as on the other
    // failures.
    if (stall) return false;
    // Value 0x1234 and index 0x5678 are recorded as 12345678. The answer goes out with its highest
    // byte first.
    record((static_cast<std::uint32_t>(value) << 16) | index);
    reply = {static_cast<std::uint8_t>(answer >> 24), static_cast<std::uint8_t>(answer >> 16),
             static_cast<std::uint8_t>(answer >> 8), static_cast<std::uint8_t>(answer)};
    return true;
}

bool SimKit::bulk_in(std::span<std::uint8_t> buffer) {
    const std::uint64_t generation = abort_counts_[link::FRAME_ENDPOINT_ENTRY].load();
    if (!is_open() || buffer.size() > link::MAX_BULK_BYTES) return false;
    ActiveGuard active(active_bulk_);
    std::uint32_t seen = max_active_bulk_.load();
    const std::uint32_t now_active = active.others() + 1;
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends as
    // soon as another read has stored a value at least as high.
    while (now_active > seen && !max_active_bulk_.compare_exchange_weak(seen, now_active)) {
    }
    bulk_reads_.fetch_add(1);

    // The exchange comes last so that the single stall is used up only once enough frames are
    // done; of several concurrent reads just one gets it. That read takes no bytes from the
    // firmware's stream.
    if (options_.stall_after_frames &&
        firmware_.frames_completed() >= *options_.stall_after_frames &&
        !stalled_once_.exchange(true)) {
        // The device stops sending: the request stays pending until it is cancelled or the
        // kit's time-out ends it. Only this one read stalls.
        wait_transfer(link::FRAME_ENDPOINT_ENTRY, generation, std::nullopt);
        return false;
    }

    // The last point at which a cancelled read costs the stream nothing.
    if (cancelled(link::FRAME_ENDPOINT_ENTRY, generation)) return false;
    // The data flows while the transfer runs: the frame is taken (and drawn, if the picture
    // changed) at its start, and the transfer then lasts as long as the bus needs for it.
    const auto started = platform::SteadyClock::now();
    firmware_.read_frame_bytes(buffer);
    if (const std::uint64_t bps = options_.bytes_per_second(); bps != 0) {
        // 350,000 bytes at 35,000,000 bytes per second last 10,000 us. If fetching them took 2,000
        // us of system time, only 8,000 are waited for; if it took longer than the transfer, there
        // is no wait.
        const std::uint64_t duration_us = buffer.size() * 1'000'000ull / bps;
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
            platform::SteadyClock::now() - started);
        const std::uint64_t spent_us =
            static_cast<std::uint64_t>(spent.count()) * platform::time_divisor();
        if (spent_us < duration_us && wait_transfer(link::FRAME_ENDPOINT_ENTRY, generation,
                                                    duration_us - spent_us) != WaitEnd::COMPLETED) {
            return false;
        }
    }
    if (!is_open()) return false;
    if (options_.unplug_after_frames &&
        firmware_.frames_completed() >= *options_.unplug_after_frames) {
        unplug_now();  // this read got its data; the next one finds no camera
    }
    return true;
}

void SimKit::abort(int entry) {
    if (entry < 0 || entry >= static_cast<int>(abort_counts_.size())) return;
    {
        // The count is atomic, yet the lock is needed: without it, the change and the notify could
        // fall between a waiter's check and its sleep, and the waiter would sleep on until its
        // deadline.
        std::lock_guard lock(wait_mutex_);
        abort_counts_[static_cast<std::size_t>(entry)].fetch_add(1);
    }
    wake_.notify_all();
}

// Ends transfers on every entry, because cancelled() also looks at is_open(). It locks wait_mutex_
// itself, so it must not be called with that mutex held.
void SimKit::unplug_now() {
    {
        std::lock_guard lock(wait_mutex_);
        unplugged_.store(true);
    }
    wake_.notify_all();
}

void SimKit::record(std::uint32_t word) {
    std::lock_guard lock(words_mutex_);
    words_.push_back(word);
    if (log_) {
        std::fprintf(log_.get(), "%08X\n", static_cast<unsigned>(word));
        // Flushed after each word, so the log can be followed while the camera runs.
        std::fflush(log_.get());
    }
}

std::vector<std::uint32_t> SimKit::command_words() const {
    std::lock_guard lock(words_mutex_);
    return words_;
}

std::unique_ptr<SimKit> make_sim_kit(const SimOptions& options) {
    return std::make_unique<SimKit>(options);
}

}  // namespace qvx::sim
