#include "link/stream_bulk_read.h"

#include <span>
#include <utility>

namespace qvx::link {

bool BulkReadWorker::begin(SharedFrameBytes buffer, std::size_t length) {
    if (quit_.load() || busy_.exchange(true)) return false;
    request_.buffer = std::move(buffer);
    request_.length = length;
    result_.store(false);
    // A late answer of an earlier read must not pass for this one.
    done_.reset();
    go_.set();
    return true;
}

bool BulkReadWorker::wait(std::uint32_t timeout_ms) {
    if (!done_.wait_for(timeout_ms)) return false;
    return result_.load();
}

void BulkReadWorker::finish() {
    quit_.store(true);
    go_.set();
}

void BulkReadWorker::run() {
    for (;;) {
        go_.wait();
        if (!busy_.load()) {
            if (quit_.load()) return;
            continue;
        }
        // Take the request over: from here the worker alone owns what it references, and keeps
        // the buffer alive until the kit has given it back.
        BulkReadRequest request = std::move(request_);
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
