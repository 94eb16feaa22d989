#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/stream_session.h"
#include "link/usb_kit.h"
#include "platform/auto_reset_event.h"

namespace qvx::link {

// How long a reader waits for a bulk read before it counts as failed, in system time. The kit's
// own time-out (TRANSFER_TIMEOUT_MS) is twice as long, so a read may still be running after this.
inline constexpr std::uint32_t BULK_READ_WATCHDOG_MS = 5'000;

// One read handed to a bulk-read worker: `length` bytes from the start of `buffer` on the frame
// endpoint (entry FRAME_ENDPOINT_ENTRY of the kit's list). The request holds the buffer, so the
// memory stays valid however long the transfer runs.
struct BulkReadRequest {
    SharedFrameBytes buffer;
    std::size_t length = 0;
};

// A long-lived worker that makes one reader's bulk reads, so that the reader can make the
// frame's control exchange while the read runs and can give up on a read after its watchdog.
// A thread per read would do the same, but would allocate for every frame.
//
// Threading: begin() and wait() are called by one reader thread; run() is the worker's thread
// body. The hand-over goes through two auto-reset events, which also order the buffer's bytes:
// the worker's writes happen before `done` is set, the reader's next begin() after it saw `done`.
class BulkReadWorker {
  public:
    explicit BulkReadWorker(UsbKit& kit) : kit_(kit) {}
    BulkReadWorker(const BulkReadWorker&) = delete;
    BulkReadWorker& operator=(const BulkReadWorker&) = delete;

    // Hands one read to the worker and returns at once. False, without reading, when the
    // previous read is still running (it outlived its watchdog) or the worker was finished.
    bool begin(SharedFrameBytes buffer, std::size_t length);
    // Waits at most `timeout_ms` (system time) for the read begun last. True when it succeeded
    // in time; false when it failed or is still running.
    bool wait(std::uint32_t timeout_ms);
    // No more reads. The thread ends as soon as it is idle: at once, or when a read that
    // outlived its watchdog has come back from the kit.
    void finish();

    // The worker's thread body; returns after finish().
    void run();

  private:
    UsbKit& kit_;
    platform::AutoResetEvent go_;
    platform::AutoResetEvent done_;
    BulkReadRequest request_;  // written by begin() while idle, read by the worker after go_
    std::atomic<bool> busy_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> result_{false};
};

}  // namespace qvx::link
