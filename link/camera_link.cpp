#include "link/camera_link.h"

#include <string>

#include "link/messages.h"
#include "platform/clock.h"

namespace qvx::link {

// What one worker needs, owned jointly by the worker and a waiting caller so that neither can
// outlive it.
struct CameraLink::Exchange {
    Kind kind = Kind::POST;
    CommandWord word = 0;
    platform::AutoResetEvent done;
    bool ok = false;
    bool device_was_open = false;
    std::uint32_t reply = 0;
};

CameraLink::CameraLink(std::unique_ptr<UsbKit> kit, LinkHost& host)
    : link_device_(std::move(kit)), host_(host) {
    worker_ =
        platform::start_thread(platform::ThreadPriority::HIGHEST, [this] { command_worker(); });
}

CameraLink::~CameraLink() {
    // Exchanges still queued are carried out first: a posted FN_STOP must not be lost.
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_changed_.notify_all();
    worker_.join();
    reporters_.join_all();
}

void CameraLink::command_worker() {
    for (;;) {
        std::shared_ptr<Exchange> exchange;
        {
            std::unique_lock lock(queue_mutex_);
            queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            exchange = std::move(queue_.front());
            queue_.pop_front();
        }
        run_exchange(*exchange);
        finish_exchange(*exchange);
    }
}

void CameraLink::submit(std::shared_ptr<Exchange> exchange) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(exchange));
        ++unfinished_;
    }
    queue_changed_.notify_all();
}

void CameraLink::wait_workers() {
    {
        std::unique_lock lock(queue_mutex_);
        queue_changed_.wait(lock, [this] { return unfinished_ == 0; });
    }
    reporters_.join_all();
}

bool CameraLink::open_device() {
    if (!open_attempted_) {
        open_attempted_ = true;
        open_result_ = link_device_ && link_device_->open();
    }
    return open_result_;
}

bool CameraLink::is_device_open() const {
    return link_device_ && !dropped_.load(std::memory_order_acquire) && link_device_->is_open();
}

void CameraLink::drop_device() {
    dropped_.store(true, std::memory_order_release);
}

bool CameraLink::find_camera() {
    if (is_device_open()) return true;
    host_.show_message(std::string(CAPTION_AHL00001), std::string(LINK_LOST_TEXT),
                       MessageIcon::WARNING);
    drop_device();
    return false;
}

bool CameraLink::wait_camera_ready() {
    int attempts = 0;
    bool ready = false;
    for (bool last = false; !last;) {
        const CameraStateWord state{probe_command(CMD_QUERY_CAMERA_STATE)};
        // A failed probe is looked at before the busy bit: it returns the unchanged last reply,
        // whose busy bit may well be clear, and must not pass for a ready camera.
        if (link_ok.load() == 0) {
            last = true;
        } else if (!state.busy()) {
            // Only the busy bit counts here; the validity bits are not looked at.
            ready = true;
            last = true;
        } else if (++attempts > READY_POLL_LIMIT) {
            last = true;
        }
        // The pause follows every attempt, the last one included.
        platform::sleep_ms(READY_POLL_INTERVAL_MS);
    }
    if (!ready) return false;
    const CameraStateWord state{query_command(CMD_QUERY_CAMERA_STATE)};
    memory_functions_off.store(state.memory_absent() ? 1 : 0);
    return true;
}

std::uint32_t CameraLink::detect_bus_speed() {
    const auto endpoints =
        is_device_open() ? link_device_->endpoints() : std::vector<EndpointInfo>{};
    if (endpoints.size() <= static_cast<std::size_t>(SPEED_ENDPOINT_ENTRY)) {
        // A device without an entry 1 cannot carry frames either: the detection has failed.
        host_.show_message(std::string(CAPTION_AHL00002), std::string(BUS_SPEED_FAILED_TEXT),
                           MessageIcon::WARNING);
        drop_device();
        host_.request_close();
        return 0;
    }
    const bool high = endpoints[SPEED_ENDPOINT_ENTRY].max_packet_size == HIGH_SPEED_PACKET_SIZE;
    is_high_speed.store(high ? 1 : 0);
    return is_high_speed.load();
}

void CameraLink::queue_command(CommandWord word) {
    queued_command.store(word, std::memory_order_relaxed);
    command_pending.store(true, std::memory_order_release);
}

bool CameraLink::take_queued_command(CommandWord& word) {
    if (!command_pending.exchange(false, std::memory_order_acq_rel)) return false;
    word = queued_command.load(std::memory_order_relaxed);
    return true;
}

bool CameraLink::post_queued_command() {
    CommandWord word = 0;
    if (!take_queued_command(word)) return false;
    post_command(word);
    return true;
}

void CameraLink::run_exchange(Exchange& exchange) {
    command_lock.wait();
    exchange.device_was_open = is_device_open();
    if (exchange.device_was_open) {
        std::array<std::uint8_t, 4> bytes{};
        exchange.ok = link_device_->control_in(CAMERA_REQUEST, function_of(exchange.word),
                                               argument_of(exchange.word), bytes);
        if (exchange.ok) {
            exchange.reply = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                             (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
            if (exchange.kind != Kind::POST) last_reply.store(exchange.reply);
        }
    }
    command_lock.set();
}

void CameraLink::report_link_lost(std::string_view caption) {
    host_.show_message(std::string(caption), std::string(LINK_LOST_TEXT), MessageIcon::WARNING);
    drop_device();
    host_.request_close();
}

void CameraLink::finish_exchange(Exchange& exchange) {
    const bool ok = exchange.ok;
    const bool was_open = exchange.device_was_open;
    const Kind kind = exchange.kind;
    if (!ok && kind == Kind::PROBE) {
        // A probe fails silently: no message, no close request, but the failure must be visible
        // to its caller as soon as it is woken.
        link_ok.store(0);
        drop_device();
    }
    // Wake the caller before anything is reported.
    exchange.done.set();
    if (!ok && kind != Kind::PROBE) {
        const std::string_view caption = kind == Kind::POST
                                             ? (was_open ? CAPTION_AEP00003 : CAPTION_AHL00003)
                                             : (was_open ? CAPTION_AEP00004 : CAPTION_AHL00004);
        reporters_.start(platform::ThreadPriority::NORMAL,
                         [this, caption] { report_link_lost(caption); });
    }
    {
        std::lock_guard lock(queue_mutex_);
        --unfinished_;
    }
    queue_changed_.notify_all();
}

void CameraLink::post_command(CommandWord word) {
    auto exchange = std::make_shared<Exchange>();
    exchange->kind = Kind::POST;
    exchange->word = word;
    submit(std::move(exchange));
}

std::uint32_t CameraLink::query(CommandWord word, Kind kind) {
    // Each query waits on its own exchange rather than one event shared by all queries, so that
    // a query always returns the reply of its own exchange, however many threads ask at once.
    auto exchange = std::make_shared<Exchange>();
    exchange->kind = kind;
    exchange->word = word;
    submit(exchange);
    exchange->done.wait();
    return exchange->ok ? exchange->reply : last_reply.load();
}

std::uint32_t CameraLink::query_command(CommandWord word) {
    return query(word, Kind::QUERY);
}

std::uint32_t CameraLink::probe_command(CommandWord word) {
    return query(word, Kind::PROBE);
}

}  // namespace qvx::link
