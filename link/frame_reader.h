#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/usb_kit.h"
#include "platform/auto_reset_event.h"

namespace qvx::link {

// Raw frame bytes or a chunk of them. Shared between a reader, its frame reader's thread and
// whoever consumes the bytes (a render thread, the recorder's consumer), so that whichever of
// them lets go last frees it: a read that outlives its watchdog still writes into live memory.
using FrameBytes = std::vector<std::uint8_t>;
using SharedFrameBytes = std::shared_ptr<FrameBytes>;

// How long a reader waits for a bulk read before it counts as failed, in system time. The kit's
// own time-out (TRANSFER_TIMEOUT_MS) is twice as long, so a read may still be running after this.
inline constexpr std::uint32_t BULK_READ_WATCHDOG_MS = 5'000;

// One read handed to a frame reader: `length` bytes from the start of `buffer` on the frame
// endpoint (entry FRAME_ENDPOINT_ENTRY of the kit's list). The request holds the buffer, so the
// memory stays valid however long the transfer runs.
struct FrameReadRequest {
    SharedFrameBytes buffer;
    std::size_t length = 0;
};

// The camera link's one way of reading frames from the bulk endpoint with a watchdog, used by
// the viewer's frame stream and by the recorder: a long-lived worker that makes one reader's bulk
// reads, so that the reader can make the frame's control exchange while the read runs and can
// give up on a read after BULK_READ_WATCHDOG_MS. A thread per read would do the same, but would
// start a thread and allocate for every frame.
//
// Threading: begin(), wait() and finish() are called by one reader thread; run() is the body of
// a thread the owner starts (and joins: it returns after finish(), once no read is running). The
// hand-over goes through two auto-reset events, which also order the buffer's bytes: the
// worker's writes happen before `done` is set, the reader's next begin() after it saw `done`.
// Hold the reader through a shared_ptr that the thread body shares, so that a read outliving its
// watchdog never meets a destroyed reader.
class FrameReader {
  public:
    explicit FrameReader(UsbKit& kit) : kit_(kit) {}
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Hands one read of `length` bytes into `buffer` to the worker and returns at once. False,
    // without reading, when the previous read is still running (it outlived its watchdog) or the
    // reader was finished.
    bool begin(SharedFrameBytes buffer, std::size_t length);
    // Waits at most BULK_READ_WATCHDOG_MS (system time) for the read begun last. True when it
    // succeeded in time. False when it failed, is still running, or the last begin() refused to
    // start it; then the frame endpoint's
    // requests are cancelled (entry FRAME_ENDPOINT_ENTRY, the bulk IN endpoint), so that a stuck
    // read comes back now rather than at the kit's own time-out. (Cancelling entry 1, the bulk
    // OUT endpoint, would leave it hanging.)
    bool wait();
    // No more reads. The thread ends as soon as it is idle: at once, or when a read that
    // outlived its watchdog has come back from the kit.
    void finish();

    // The worker's thread body; returns after finish().
    void run();

  private:
    UsbKit& kit_;
    platform::AutoResetEvent go_;
    platform::AutoResetEvent done_;
    FrameReadRequest request_;  // written by begin() while idle, read by the worker after go_
    std::atomic<bool> busy_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> result_{false};
    bool begun_ = false;  // the last begin() started a read; the reader thread's own
};

}  // namespace qvx::link
