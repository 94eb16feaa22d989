#include "link/frame_reader.h"

#include <span>
#include <utility>

namespace qvx::link {

bool FrameReader::begin(SharedFrameBytes buffer, std::size_t length) {
    begun_ = false;
    if (quit_.load() || busy_.exchange(true)) return false;
    begun_ = true;
    request_.buffer = std::move(buffer);
    request_.length = length;
    result_.store(false);
    // A late answer of an earlier read must not pass for this one.
    done_.reset();
    go_.set();
    return true;
}

bool FrameReader::wait() {
    if (begun_ && done_.wait_for(BULK_READ_WATCHDOG_MS) && result_.load()) return true;
    kit_.abort(FRAME_ENDPOINT_ENTRY);
    return false;
}

void FrameReader::finish() {
    quit_.store(true);
    go_.set();
}

void FrameReader::run() {
    for (;;) {
        go_.wait();
        if (!busy_.load()) {
            if (quit_.load()) return;
            continue;
        }
        // Take the request over: from here the worker alone owns what it references, and keeps
        // the buffer alive until the kit has given it back.
        FrameReadRequest request = std::move(request_);
        bool ok = false;
        if (request.buffer && request.length <= request.buffer->size()) {
            ok = kit_.bulk_in(std::span<std::uint8_t>(request.buffer->data(), request.length));
        }
        request.buffer.reset();
        result_.store(ok);
        busy_.store(false);
        done_.set();
        if (quit_.load()) return;
    }
}

}  // namespace qvx::link
