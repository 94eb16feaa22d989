#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "link/command_set.h"
#include "link/frame_reader.h"
#include "link/stream_types.h"

namespace qvx::link {
class CameraLink;
}  // namespace qvx::link
namespace qvx::platform {
class InstanceLock;
}

// The one place where the backend reaches the camera through the link: which backend of the
// link a device stands for, whether it is there, the single-instance lock, the command channel
// and the still grab. Everything else of the backend knows only this header.
namespace qvx::sane {

enum class CameraKind : std::uint8_t { USB, SIM };

struct CameraChoice {
    CameraKind kind = CameraKind::USB;
    // USB: the vendor:product list to look for (empty: the default search).
    // SIM: "sim" or "sim:OPTIONS", as QVX_CAMERA takes it.
    std::string setting;
};

// Whether the camera is there now, without taking it over. The real camera: the libusb backend
// would find it (nothing is opened, so a camera that another program drives is still listed).
// The simulated camera: made, and plugged in, the first time it is asked for, and kept until
// forget_simulated_cameras(), so that a camera its fault options unplugged stays away for the
// rest of the session as a real one would. `why` says what is missing. Any thread.
bool camera_present(const CameraChoice& choice, std::string* why);
// Lets go of the simulated cameras (sane_exit). No session may be open.
void forget_simulated_cameras();

enum class OpenResult : std::uint8_t {
    OPENED,
    NO_CAMERA,      // nothing there
    BUSY,           // the viewer, the recorder or the TWAIN source holds the camera
    ACCESS_DENIED,  // the camera is there but this user may not open it
    FAILED,         // it is there but did not open or did not become ready
};

enum class GrabResult : std::uint8_t { DONE, CANCELLED, LINK_LOST };

// One raw frame as the camera sent it.
struct RawStill {
    link::FrameFormat format;
    bool bottom_up = false;  // the first row sent is the bottom row of the picture
    link::SharedFrameBytes bytes;
};

// One opened camera, from sane_open to sane_close.
//
// Threads: the link's command worker and reporter, one bulk-read worker (highest priority) that
// makes the grab's transfers, and a canceller (normal priority) that turns cancel requests into
// cancelled transfers. The grab waits on the bulk-read worker; the canceller sleeps in poll() on
// a pipe that request_cancel() writes to, so that request_cancel() does nothing but an atomic
// increment and one write(): it may be called from a signal handler, as scanimage does on ^C.
// All other calls come from one thread at a time (the frontend's).
class CameraSession {
  public:
    // Takes the single-instance lock, opens the camera, waits until it is ready (up to the 101
    // readiness polls of the link, about 10 s) and reads its bus speed. Null when it did not
    // open, with `result` and `why` saying what happened.
    static std::unique_ptr<CameraSession> open(const CameraChoice& choice, OpenResult& result,
                                               std::string& why);
    // Tells the camera the program is done with it (FN_EXIT: twice at high speed, once at full
    // speed, as the viewer at its exit), ends the threads, releases the camera and the lock.
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    bool high_speed() const { return high_speed_; }
    // False for good once a transfer failed: the link has dropped its device object.
    bool usable() const;

    // Sends one command word and waits until the camera answered (the reply is not used).
    bool send(link::CommandWord word);
    // Runs a hold function (zoom, focus, ...) for `hold_ms` of system time, then FN_STOP.
    bool hold(link::CommandWord start, std::uint32_t hold_ms);

    // Takes one still as the viewer's frozen picture does: FN_FRAME_SIZE for `format`, then at
    // high speed one bulk request for the whole frame watched for 5 s, at full speed (after the
    // full-speed path's 60 ms pause) the full-speed chunks, each watched for 5 s. CANCELLED when
    // a request_cancel() came after `cancel_mark` (cancel_count() when the scan began): the
    // transfer in flight is cancelled at once. LINK_LOST after a failed or late read (the
    // request is cancelled and the link drops its device) or when the camera was gone.
    GrabResult grab(const link::FrameFormat& format, std::uint32_t cancel_mark, RawStill& still);

    // Asks the grab in progress, if any, to stop. Async-signal-safe; any thread.
    void request_cancel();
    // How many cancel requests came so far.
    std::uint32_t cancel_count() const { return cancels_.load(); }

    // How long a grab waits for the canceller between two attempts to cancel a transfer that
    // had not quite begun when the first attempt came.
    static constexpr int CANCEL_RETRY_MS = 10;
    // FN_EXIT at the end of a session, as the viewer sends it at its exit.
    static constexpr int EXIT_WORDS_HIGH_SPEED = 2;

  private:
    class Host;
    CameraSession();
    bool cancelled_since(std::uint32_t mark) const { return cancels_.load() != mark; }
    // One query whose failure is known when it returns: true while the device is still open.
    bool exchange(link::CommandWord word);
    GrabResult lose_link(std::string_view caption);
    void run_canceller();

    // Declared in the order they are made; destroyed the other way round after the threads
    // have ended.
    std::unique_ptr<platform::InstanceLock> lock_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<link::CameraLink> link_;
    std::shared_ptr<link::FrameReader> reader_;
    std::thread reader_thread_;
    std::thread canceller_thread_;
    int cancel_pipe_[2] = {-1, -1};
    bool high_speed_ = true;
    bool opened_ = false;  // the camera was ready: it is told at the end that we are done

    std::atomic<std::uint32_t> cancels_{0};
    // While a grab's transfer may be in flight: the canceller cancels it when a request came
    // after `read_mark_`.
    std::atomic<bool> reading_{false};
    std::atomic<std::uint32_t> read_mark_{0};
    std::atomic<bool> quit_{false};
};

}  // namespace qvx::sane
