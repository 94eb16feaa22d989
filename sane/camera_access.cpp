#include "sane/camera_access.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "backends/camera_backends.h"
#include "desktop/message_log.h"
#include "link/camera_link.h"
#include "link/frame_reader.h"
#include "link/frame_stream.h"
#include "link/libusb_kit.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "platform/thread.h"
#include "sane/debug_log.h"

namespace qvx::sane {

namespace {

// The simulated cameras of this process, by their setting, each opened once when first asked
// for. A session borrows one through SharedKit; the camera outlives the session.
struct SimulatedCameras {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<link::UsbKit>> kits;
};

SimulatedCameras& simulated_cameras() {
    static SimulatedCameras cameras;
    return cameras;
}

// The simulated camera for a setting, made and opened on first use; null, with `why`, for a
// malformed setting.
std::shared_ptr<link::UsbKit> simulated_camera(const std::string& setting, std::string* why) {
    SimulatedCameras& cameras = simulated_cameras();
    std::lock_guard lock(cameras.mutex);
    auto& kit = cameras.kits[setting];
    if (!kit) {
        std::string error;
        std::unique_ptr<link::UsbKit> made = backends::make_camera_kit(setting, &error);
        if (!made) {
            cameras.kits.erase(setting);
            if (why) *why = error;
            return nullptr;
        }
        if (!made->open()) debug(DEBUG_ERROR, "simulated camera: " + made->open_error());
        kit = std::move(made);
    }
    if (!kit->is_open() && why) {
        const std::string error = kit->open_error();
        *why = error.empty() ? "the simulated camera was unplugged" : error;
    }
    return kit;
}

// A kit that another owner keeps: the link of one session uses the process's simulated camera
// without owning it. Already open (or failed for good) when the session begins.
class SharedKit final : public link::UsbKit {
  public:
    explicit SharedKit(std::shared_ptr<link::UsbKit> kit) : kit_(std::move(kit)) {}
    bool open() override { return kit_->is_open(); }
    bool is_open() const override { return kit_->is_open(); }
    int endpoint_count() const override { return kit_->endpoint_count(); }
    std::vector<link::EndpointInfo> endpoints() const override { return kit_->endpoints(); }
    bool control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::array<std::uint8_t, 4>& reply) override {
        return kit_->control_in(request, value, index, reply);
    }
    bool bulk_in(std::span<std::uint8_t> buffer) override { return kit_->bulk_in(buffer); }
    void abort(int entry) override { kit_->abort(entry); }
    std::string open_error() const override { return kit_->open_error(); }

  private:
    std::shared_ptr<link::UsbKit> kit_;
};

std::string one_line(std::string_view text) {
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace

// The link's messages: no window to show them in, so they go where every program of ours logs
// its message boxes (QVX_MESSAGE_LOG) and to the debug output. A failure needs no close request:
// the session sees the dropped device.
class CameraSession::Host final : public link::LinkHost {
  public:
    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon) override {
        desktop::append_message_log(caption, text);
        debug(DEBUG_ERROR, caption + ": " + one_line(text));
    }
    void request_close() override {}
};

bool camera_present(const CameraChoice& choice, std::string* why) {
    if (choice.kind == CameraKind::USB) return link::libusb_camera_present(choice.setting, why);
    const auto kit = simulated_camera(choice.setting, why);
    return kit && kit->is_open();
}

void forget_simulated_cameras() {
    SimulatedCameras& cameras = simulated_cameras();
    std::lock_guard lock(cameras.mutex);
    cameras.kits.clear();
}

CameraSession::CameraSession() = default;

std::unique_ptr<CameraSession> CameraSession::open(const CameraChoice& choice, OpenResult& result,
                                                   std::string& why) {
    std::unique_ptr<CameraSession> session(new CameraSession);
    result = OpenResult::FAILED;

    session->lock_ = std::make_unique<platform::InstanceLock>();
    if (!session->lock_->held()) {
        result = session->lock_->taken_by_other() ? OpenResult::BUSY : OpenResult::FAILED;
        why = session->lock_->taken_by_other()
                  ? "another program drives the camera (" + session->lock_->path() + ")"
                  : session->lock_->error();
        return nullptr;
    }

    std::unique_ptr<link::UsbKit> kit;
    if (choice.kind == CameraKind::USB) {
        if (!link::libusb_camera_present(choice.setting, &why)) {
            result = OpenResult::NO_CAMERA;
            return nullptr;
        }
        kit = link::make_libusb_kit(choice.setting);
    } else {
        auto shared = simulated_camera(choice.setting, &why);
        if (!shared || !shared->is_open()) {
            result = OpenResult::NO_CAMERA;
            return nullptr;
        }
        kit = std::make_unique<SharedKit>(std::move(shared));
    }
    link::UsbKit* raw_kit = kit.get();

    session->host_ = std::make_unique<Host>();
    session->link_ = std::make_unique<link::CameraLink>(std::move(kit), *session->host_);
    link::CameraLink& camera = *session->link_;
    if (!camera.open_device()) {
        why = raw_kit->open_error();
        // The libusb backend names the udev rule exactly when the user may not open the camera.
        result = why.find(link::USB_UDEV_RULE_FILE) != std::string::npos ? OpenResult::ACCESS_DENIED
                                                                         : OpenResult::FAILED;
        return nullptr;
    }
    const bool ready = camera.wait_camera_ready();
    // The state query after the readiness polls reports its failure on its own; wait for it.
    camera.wait_workers();
    if (!ready || !camera.is_device_open()) {
        why = !camera.link_ok.load() || !camera.is_device_open()
                  ? "the camera stopped answering while it started"
                  : "the camera did not become ready within 101 polls";
        return nullptr;
    }
    session->high_speed_ = camera.detect_bus_speed() != 0;
    if (!camera.is_device_open()) {
        why = "the bus speed could not be read";
        return nullptr;
    }

    if (::pipe2(session->cancel_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = "no pipe for cancel requests: " + std::string(std::strerror(errno));
        return nullptr;
    }
    session->reader_ = std::make_shared<link::FrameReader>(camera.kit());
    session->reader_thread_ = platform::start_thread(
        platform::ThreadPriority::HIGHEST, [reader = session->reader_] { reader->run(); });
    session->canceller_thread_ = platform::start_thread(
        platform::ThreadPriority::NORMAL, [s = session.get()] { s->run_canceller(); });
    session->opened_ = true;
    result = OpenResult::OPENED;
    return session;
}

CameraSession::~CameraSession() {
    if (opened_ && usable()) {
        const int times = high_speed_ ? EXIT_WORDS_HIGH_SPEED : 1;
        for (int i = 0; i < times; ++i) (void)link_->query_command(link::CMD_EXIT);
    }
    if (canceller_thread_.joinable()) {
        quit_.store(true);
        request_cancel();
        canceller_thread_.join();
    }
    if (reader_thread_.joinable()) {
        // Returns once a read that outlived its watchdog has come back from the kit (it was
        // cancelled when it was given up, so that is soon).
        reader_->finish();
        reader_thread_.join();
    }
    if (link_) link_->wait_workers();
    for (int& fd : cancel_pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool CameraSession::usable() const {
    return link_ && link_->is_device_open();
}

bool CameraSession::exchange(link::CommandWord word) {
    (void)link_->query_command(word);
    // A failed query wakes its caller before the link has reported the failure and dropped the
    // device; only once the report is done does is_device_open() tell.
    link_->wait_workers();
    return link_->is_device_open();
}

bool CameraSession::send(link::CommandWord word) {
    return usable() && exchange(word);
}

bool CameraSession::hold(link::CommandWord start, std::uint32_t hold_ms) {
    if (!send(start)) return false;
    platform::sleep_ms(hold_ms);
    return send(link::CMD_STOP);
}

void CameraSession::request_cancel() {
    cancels_.fetch_add(1);
    const char wake = 'c';
    // A full pipe already holds a wake-up; nothing is lost.
    const ssize_t written = ::write(cancel_pipe_[1], &wake, 1);
    (void)written;
}

void CameraSession::run_canceller() {
    pollfd wake{cancel_pipe_[0], POLLIN, 0};
    for (;;) {
        // A transfer that had not quite begun when it was cancelled would run to its end: try
        // again shortly as long as a cancelled read is still in flight.
        const bool pending = reading_.load() && cancelled_since(read_mark_.load());
        const int result = ::poll(&wake, 1, pending ? CANCEL_RETRY_MS : -1);
        if (result < 0 && errno != EINTR) return;
        char drain[64];
        while (::read(cancel_pipe_[0], drain, sizeof drain) > 0) {
        }
        if (quit_.load()) return;
        if (reading_.load() && cancelled_since(read_mark_.load())) {
            link_->kit().abort(link::FRAME_ENDPOINT_ENTRY);
        }
    }
}

GrabResult CameraSession::lose_link(std::string_view caption) {
    host_->show_message(std::string(caption), std::string(link::LINK_LOST_TEXT),
                        link::MessageIcon::WARNING);
    link_->drop_device();
    return GrabResult::LINK_LOST;
}

GrabResult CameraSession::grab(const link::FrameFormat& format, std::uint32_t cancel_mark,
                               RawStill& still) {
    if (!usable()) return GrabResult::LINK_LOST;
    const bool high = high_speed_;
    if (!high) platform::sleep_ms(link::FrameStream::FULL_SPEED_START_DELAY_MS);
    if (cancelled_since(cancel_mark)) return GrabResult::CANCELLED;
    if (!exchange(link::frame_size_command(format))) {
        return lose_link(high ? link::CAPTION_AHL00005 : link::CAPTION_AHL00006);
    }

    // At high speed the whole frame is one request into the frame itself; at full speed each
    // chunk is read into a buffer of its own and copied on, as the chunk renderer takes them.
    auto frame = std::make_shared<link::FrameBytes>(format.bytes, std::uint8_t{0});
    const std::size_t chunk = high ? format.bytes : format.chunk_bytes;
    const link::SharedFrameBytes target =
        high ? frame : std::make_shared<link::FrameBytes>(chunk, std::uint8_t{0});

    read_mark_.store(cancel_mark);
    reading_.store(true);
    for (std::size_t at = 0; at < format.bytes; at += chunk) {
        if (cancelled_since(cancel_mark)) break;
        const std::size_t length = std::min(chunk, format.bytes - at);
        // A read given up (failed, or past its watchdog) is cancelled by the reader itself.
        const bool ok = reader_->begin(target, length) && reader_->wait();
        if (!ok) {
            reading_.store(false);
            if (cancelled_since(cancel_mark)) return GrabResult::CANCELLED;
            return lose_link(high ? link::CAPTION_ABK00005 : link::CAPTION_ABK00006);
        }
        if (!high) {
            std::copy_n(target->begin(), length, frame->begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    reading_.store(false);
    if (cancelled_since(cancel_mark)) return GrabResult::CANCELLED;
    still.format = format;
    // At high speed the camera sends the bottom row first, at full speed the top row first.
    still.bottom_up = high;
    still.bytes = std::move(frame);
    return GrabResult::DONE;
}

}  // namespace qvx::sane
