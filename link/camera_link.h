#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "link/command_set.h"
#include "link/link_host.h"
#include "link/usb_kit.h"
#include "platform/auto_reset_event.h"
#include "platform/worker_set.h"

namespace qvx::link {

// One per process: the camera's device object, the start-up checks and the command channel.
//
// Threading. Any thread may send. Every control exchange runs on the link's command worker, one
// long-lived thread at the highest priority that takes the exchanges in the order they were
// asked for; `command_lock` keeps the control endpoint to one transfer at a time (it is the
// channel's only lock). A worker per exchange would cost a thread start (about 0.1 ms) on every
// frame's poll. post_command() never blocks its caller; query_command() and probe_command()
// block until their own exchange has ended. Failure reports go to the host on a reporter thread
// of their own, after the lock is released and the waiting caller is woken, so a message box
// never holds the lock nor stops the exchanges behind it.
// The device object is never destroyed while the link lives: "dropping" it only makes every
// later is-open test fail, so a worker still inside a transfer never touches freed memory.
class CameraLink {
  public:
    CameraLink(std::unique_ptr<UsbKit> kit, LinkHost& host);
    ~CameraLink();
    CameraLink(const CameraLink&) = delete;
    CameraLink& operator=(const CameraLink&) = delete;

    // Opens the device object. Done once, at program start, before any window; a second call
    // changes nothing and returns the first result.
    bool open_device();

    // --- Device discovery, open and bus speed --------------------------------------------
    // True while the device object exists (not dropped) and its handle is valid. Opens nothing.
    bool is_device_open() const;
    // False, after message AHL00001 and dropping the device, when no camera is open.
    bool find_camera();
    // Polls FN_QUERY_CAMERA_STATE (silent probes) every 100 ms until CAM_BUSY is clear, giving up
    // after 101 polls or at the first failed probe. On success stores CAM_MEMORY_ABSENT in
    // `memory_functions_off`.
    bool wait_camera_ready();
    // Entry 1's maximum packet size: exactly 512 is high speed (1), anything else full speed (0).
    // Not open (or no entry 1): message AHL00002, device dropped, close requested, returns 0.
    std::uint32_t detect_bus_speed();
    // Makes every later is-open test fail. Nothing brings the device back.
    void drop_device();

    // --- Command channel ---------------------------------------------------------------------
    // Stores the word for the stream to send with its next frame; replaces a word still waiting.
    void queue_command(CommandWord word);
    // Takes the waiting word, if any (the stream's side of queue_command).
    bool take_queued_command(CommandWord& word);
    // The readers' side of queue_command: takes the waiting word and posts it (post_command), at
    // most one per frame. True when a word went out; false, sending nothing, when none waited.
    // Never blocks.
    bool post_queued_command();
    // Sends on a worker and returns at once; the reply is discarded. Failure: AHL00003 or
    // AEP00003, device dropped, close requested.
    void post_command(CommandWord word);
    // Sends on a worker and waits for that exchange's reply. Failure: AHL00004 or AEP00004,
    // device dropped, close requested; returns the unchanged `last_reply`.
    std::uint32_t query_command(CommandWord word);
    // As query_command, but a failure shows nothing: it clears `link_ok` and drops the device.
    std::uint32_t probe_command(CommandWord word);

    // Waits until every exchange asked for so far has ended and its failure, if any, has been
    // reported (a posted command in flight).
    void wait_workers();

    UsbKit& kit() { return *link_device_; }
    LinkHost& host() { return host_; }

    // Process-wide flags, named as the rest of the system reads them.
    std::atomic<std::uint32_t> is_high_speed{1};
    std::atomic<std::uint32_t> link_ok{1};
    std::atomic<std::uint8_t> memory_functions_off{0};
    std::atomic<std::uint32_t> last_reply{0};
    std::atomic<CommandWord> queued_command{0};
    std::atomic<bool> command_pending{false};
    platform::AutoResetEvent command_lock{true};

    static constexpr int READY_POLL_LIMIT = 100;  // attempts beyond this give up: 101 polls
    static constexpr std::uint32_t READY_POLL_INTERVAL_MS = 100;
    static constexpr std::uint16_t HIGH_SPEED_PACKET_SIZE = 512;

  private:
    enum class Kind { POST, QUERY, PROBE };
    struct Exchange;

    // The transfer step common to every exchange.
    void run_exchange(Exchange& exchange);
    void finish_exchange(Exchange& exchange);
    void submit(std::shared_ptr<Exchange> exchange);
    void command_worker();
    std::uint32_t query(CommandWord word, Kind kind);
    void report_link_lost(std::string_view caption);

    std::unique_ptr<UsbKit> link_device_;
    LinkHost& host_;
    std::atomic<bool> dropped_{false};
    bool open_attempted_ = false;
    bool open_result_ = false;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<std::shared_ptr<Exchange>> queue_;
    std::size_t unfinished_ = 0;  // asked for and not yet ended (queued or running)
    bool stopping_ = false;
    // Failure reports, which may block in a message box.
    platform::WorkerSet reporters_;
    std::thread worker_;
};

}  // namespace qvx::link
