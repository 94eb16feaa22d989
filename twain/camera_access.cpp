/*
 * Opens the camera link and takes single still pictures through it. A still starts with the
 * frame-size command, then pulls the raw frame in one or more bulk reads on a separate reader
 * thread, and finally converts the bytes to three per pixel with the bottom row first. An
 * interruption works on the same connection and makes the pending read fail, which ends the grab
 * early.
 */
#include "twain/camera_access.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include "backends/camera_backends.h"
#include "link/frame_reader.h"
#include "pipeline/convert.h"
#include "platform/thread.h"

namespace qvx::twain {

CameraConnection open_camera(std::string_view choice, link::LinkHost& host) {
    const std::string chosen = choice.empty() ? backends::camera_choice() : std::string(choice);
    std::string error;
    auto kit = backends::make_camera_kit(chosen, &error);
    if (!kit) std::fprintf(stderr, "qvxtwain: %s\n", error.c_str());
    CameraConnection camera;
    // Taken before the move below, which empties `kit`. The link owns the backend from then on, so
    // this pointer is good only as long as the link keeps it.
    camera.kit = kit.get();
    camera.link = std::make_unique<link::CameraLink>(std::move(kit), host);
    camera.link->open_device();
    return camera;
}

namespace {

// Reads `length` bytes into `buffer` on the link's frame reader, giving up after its watchdog
// (the reader then cancels the read). The reader shares the buffer, so a read that outlives the
// watchdog writes into live memory; the reader's thread is joined before this object goes.
class WatchedReader {
  public:
    explicit WatchedReader(CameraConnection& camera)
        : worker_(std::make_shared<link::FrameReader>(*camera.kit)) {
        thread_ = platform::start_thread(platform::ThreadPriority::HIGHEST,
                                         [worker = worker_] { worker->run(); });
    }
    // finish() must come before join(), which waits for run() to return. Without the join,
    // destroying a thread that is still joinable would end the program.
    ~WatchedReader() {
        worker_->finish();
        thread_.join();
    }
    WatchedReader(const WatchedReader&) = delete;
    WatchedReader& operator=(const WatchedReader&) = delete;

    bool read(const link::SharedFrameBytes& buffer, std::size_t length) {
        return worker_->begin(buffer, length) && worker_->wait();
    }

  private:
    std::shared_ptr<link::FrameReader> worker_;
    std::thread thread_;
};

}  // namespace

std::optional<ScanPicture> grab_still(CameraConnection& camera, const link::FrameFormat& frame,
                                      bool high_speed, GrabFailure* failure) {
    const auto fail = [failure](GrabFailure why) -> std::optional<ScanPicture> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    if (failure) *failure = GrabFailure::NONE;
    link::CameraLink& link = *camera.link;
    (void)link.query_command(link::frame_size_command(frame));
    // Tested only after the command has been sent; the command's own result is ignored.
    if (!camera.kit || !link.is_device_open()) return fail(GrabFailure::NOT_OPEN);

    std::vector<std::uint8_t> raw(frame.bytes);
    {
        WatchedReader reader(camera);
        const std::size_t chunk = high_speed ? frame.bytes : frame.chunk_bytes;
        auto buffer = std::make_shared<link::FrameBytes>(chunk, std::uint8_t{0});
        // The last read may be shorter: 1000 bytes in chunks of 400 are read as 400, 400 and 200.
        // The chunk size must not be zero, or `at` would never advance.
        for (std::size_t at = 0; at < frame.bytes; at += chunk) {
            const std::size_t length = std::min(chunk, frame.bytes - at);
            if (!reader.read(buffer, length)) return fail(GrabFailure::READ_FAILED);
            std::memcpy(raw.data() + at, buffer->data(), length);
        }
    }

    ScanPicture still;
    still.width = frame.width;
    still.height = frame.height;
    still.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
    pipeline::convert_color(still.pixels.data(), raw.data(), raw.size());
    if (!high_speed) {
        // Top row first: turn the rows over.
        const std::size_t row = static_cast<std::size_t>(frame.width) * 3;
        std::vector<std::uint8_t> swap(row);
        // With five rows, 0 and 4 change places, then 1 and 3; row 2 stays where it is.
        for (int top = 0, bottom = frame.height - 1; top < bottom; ++top, --bottom) {
            std::uint8_t* a = still.pixels.data() + static_cast<std::size_t>(top) * row;
            std::uint8_t* b = still.pixels.data() + static_cast<std::size_t>(bottom) * row;
            std::memcpy(swap.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, swap.data(), row);
        }
    }
    return still;
}

void interrupt_camera(CameraConnection& camera) {
    if (!camera.link) return;
    camera.link->drop_device();
    if (camera.kit) camera.kit->abort(link::FRAME_ENDPOINT_ENTRY);
}

}  // namespace qvx::twain
