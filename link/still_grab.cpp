#include "link/still_grab.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/thread.h"

namespace qvx::link {

namespace {

bool stop_asked(const StillCancelCheck& cancelled) {
    return cancelled && cancelled();
}

// The frame-size command. NONE when the device is still open afterwards: a failed command has
// dropped it by the time the query returns.
StillFailure ask_for_frame(CameraLink& link, const FrameFormat& format,
                           const StillCancelCheck& cancelled) {
    if (stop_asked(cancelled)) return StillFailure::CANCELLED;
    (void)link.query_command(frame_size_command(format), CameraLink::Report::CALLER);
    return link.is_device_open() ? StillFailure::NONE : StillFailure::NOT_OPEN;
}

StillBytes read_frame(FrameReader& reader, const FrameFormat& format, bool high_speed,
                      const StillCancelCheck& cancelled) {
    // At high speed the whole frame is one request straight into the still; at full speed each
    // chunk is read into a buffer of its own and copied on, as the chunk renderer takes them.
    auto still = std::make_shared<FrameBytes>(format.bytes, std::uint8_t{0});
    const std::size_t chunk =
        high_speed || format.chunk_bytes == 0 ? format.bytes : format.chunk_bytes;
    const SharedFrameBytes target =
        chunk == format.bytes ? still : std::make_shared<FrameBytes>(chunk, std::uint8_t{0});
    for (std::size_t at = 0; at < format.bytes; at += chunk) {
        if (stop_asked(cancelled)) return {StillFailure::CANCELLED, nullptr};
        const std::size_t length = std::min(chunk, format.bytes - at);
        // A read given up (failed, or past its watchdog) is cancelled by the reader itself.
        if (!reader.begin(target, length) || !reader.wait()) {
            return {stop_asked(cancelled) ? StillFailure::CANCELLED : StillFailure::READ_FAILED,
                    nullptr};
        }
        if (target != still) {
            std::copy_n(target->begin(), length, still->begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    if (stop_asked(cancelled)) return {StillFailure::CANCELLED, nullptr};
    return {StillFailure::NONE, std::move(still)};
}

}  // namespace

StillBytes grab_still(CameraLink& link, FrameReader& reader, const FrameFormat& format,
                      bool high_speed, const StillCancelCheck& cancelled) {
    if (const StillFailure failure = ask_for_frame(link, format, cancelled);
        failure != StillFailure::NONE) {
        return {failure, nullptr};
    }
    return read_frame(reader, format, high_speed, cancelled);
}

StillBytes grab_still(CameraLink& link, const FrameFormat& format, bool high_speed,
                      const StillCancelCheck& cancelled) {
    if (const StillFailure failure = ask_for_frame(link, format, cancelled);
        failure != StillFailure::NONE) {
        return {failure, nullptr};
    }
    // Shared with the reader's thread, so that a read outliving its watchdog never meets a
    // destroyed reader; the thread is joined before this returns.
    auto reader = std::make_shared<FrameReader>(link.kit());
    std::thread thread =
        platform::start_thread(platform::ThreadPriority::HIGHEST, [reader] { reader->run(); });
    StillBytes still = read_frame(*reader, format, high_speed, cancelled);
    reader->finish();
    thread.join();
    return still;
}

}  // namespace qvx::link
