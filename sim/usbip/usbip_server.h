#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/usbip/camera_function.h"
#include "sim/usbip/socket_io.h"
#include "sim/usbip/usbip_protocol.h"

// A USB/IP server that exports one device: the simulated camera. It answers the import
// handshake and then carries the URB traffic of the imported device over the same connection,
// as the kernel's usbip-host driver does for a real device.
//
// Threading of one imported connection: the thread that called serve() reads and dispatches the
// commands (control requests are answered there at once, unlinks too); a bulk thread serves the
// frame endpoint's requests in order, pacing and holding them as the camera says; a writer
// thread sends the replies in the order they were queued. The pending table and the reply queue
// share one lock, so a reply and an unlink answer for the same request can never swap places.
// The connection ends when the client closes it, when the camera unplugs itself (its faults), on
// one of the time-outs of ServerLimits or on stop(); ending it shuts the socket down, which the
// importing kernel sees as an unplug.
//
// Any local user may connect, so no client may make the server grow or hang: what a connection
// may owe its client is bounded (its commands wait while it owes that much), run() serves a
// bounded number of connections (each on a thread of its own) and refuses the rest, and a
// client that goes silent or stops taking replies is cut off.
namespace qvx::usbip {

// The largest bulk IN reply: one full frame. A longer request gets a short reply.
inline constexpr std::uint32_t MAX_BULK_REPLY = 1'572'864;
// Longest transfer a command may announce; beyond it the connection is taken as broken.
inline constexpr std::uint32_t MAX_TRANSFER_LENGTH = 16u << 20;

// What one connection may cost the server and how long it may keep it waiting. Time-outs are
// in the system's milliseconds (platform/clock.h: tests shorten them through the time seam);
// 0 means none.
struct ServerLimits {
    // Reply bytes a connection may owe its client: the replies queued for it and the bulk reads
    // it has submitted (a header and up to a frame each). At the limit its commands are not read
    // until the client has taken replies (0: no limit). The programs keep at most two frames
    // outstanding.
    std::size_t max_owed_bytes = 10 * std::size_t{MAX_BULK_REPLY};
    // Connections run() serves at once; one more is closed as soon as it is accepted.
    std::size_t max_connections = 16;
    // A new connection must have sent its request within this.
    std::uint32_t handshake_timeout_ms = 10'000;
    // An imported connection that sends no command for this long (or, while it owes the limit,
    // takes no reply) is unplugged. The importing kernel sends nothing while no program uses
    // the camera, so this is long.
    std::uint32_t idle_timeout_ms = 120'000;
    // A reply of which the client takes no byte for this long ends the connection, also while
    // the replies of an unplugged camera are being flushed.
    std::uint32_t write_timeout_ms = 10'000;
    // How long run() waits before it accepts again after accept() failed for want of files
    // or memory (the connection stays queued and is served once there is room).
    std::uint32_t accept_retry_ms = 100;
};

struct ExportSetup {
    std::string busid = "1-1";
    std::uint32_t busnum = 1;
    std::uint32_t devnum = 2;
    UsbSpeed speed = UsbSpeed::HIGH;
    // False: the camera is not plugged in; the device list is empty and imports are refused.
    bool present = true;
    // Makes the camera for one import: each import is a fresh camera being plugged in.
    std::function<std::unique_ptr<CameraFunction>()> make_camera;
    // Receives one line per command and reply when set; called from the connection's threads.
    std::function<void(const std::string&)> trace;
    ServerLimits limits;
};

enum class ConnectionEnd : std::uint8_t {
    DEVICE_LISTED,   // an OP_REQ_DEVLIST was answered
    IMPORT_REFUSED,  // unknown bus id, no camera, already imported, or the camera failed
    CLIENT_CLOSED,   // the importing side closed the connection (detach) or it broke
    UNPLUGGED,       // the camera went away by one of its faults
    STOPPED,         // stop() was called
    PROTOCOL_ERROR,  // something that is not USB/IP arrived
    TIMED_OUT,       // the client sent nothing, or took no reply, for one of the time-outs
};

const char* describe(ConnectionEnd end);

class UsbipServer {
  public:
    explicit UsbipServer(ExportSetup setup);
    ~UsbipServer();
    UsbipServer(const UsbipServer&) = delete;
    UsbipServer& operator=(const UsbipServer&) = delete;

    // Serves one connected stream socket on the calling thread until it ends.
    ConnectionEnd serve(FileDescriptor connection);
    // Accepts connections on `listener` and serves each on its own thread until stop(), or, with
    // `once`, until the first import has ended. Returns how the last import ended (STOPPED if
    // there was none). A connection beyond max_connections, or one for which no thread can be
    // started, is closed at once; a failed accept() is retried after a pause. Never throws.
    ConnectionEnd run(FileDescriptor listener, bool once);
    // Ends every connection (an unplug) and makes run() return. Any thread.
    void stop();
    bool stopping() const { return stopping_.load(); }

    const ExportSetup& setup() const { return setup_; }

  private:
    struct Session;

    ConnectionEnd import(int fd);
    void trace(const std::string& line) const {
        if (setup_.trace) setup_.trace(line);
    }

    const ExportSetup setup_;
    std::atomic<bool> stopping_{false};
    std::condition_variable stop_wake_;  // with connections_mutex_: run()'s pause after accept()
    std::atomic<bool> imported_{false};
    std::atomic<int> listener_fd_{-1};
    std::mutex connections_mutex_;
    std::vector<int> connections_;  // sockets being served, shut down by stop()
};

}  // namespace qvx::usbip
