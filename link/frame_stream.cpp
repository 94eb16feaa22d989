#include "link/frame_stream.h"

#include <string>
#include <utility>

#include "link/messages.h"
#include "platform/clock.h"

// Threading model of the live picture
// ===================================
//
// Threads, all started here through `threads_` (a WorkerSet, so every one of them is joined
// before the stream object goes away):
//
//   controller      highest priority; one per stream start. High speed: reads buffer A.
//                   Full speed: reads every chunk into the chunk buffer.
//   partner         highest; high speed only; reads buffer B.
//   bulk-read       highest; one long-lived frame reader (frame_reader.h) per reader and one
//                   per still-frame grab, that makes that reader's bulk transfers, so the reader
//                   can make the frame's control exchange meanwhile and give up on a read after
//                   5 s (the frame reader then cancels it on the frame endpoint).
//   render A, B     lowest; high speed; hand buffer A and buffer B in turn to a LivePainter of
//                   the render side (StreamRenderers::start_live), which converts and paints.
//   chunk renderer  normal; full speed; hands each chunk to a ChunkPainter, which assembles and
//                   paints the picture.
//   frozen picture  normal; one per freeze: grabs a still (high speed) or takes the chunk
//                   renderer's last picture (full speed), has the render side make a
//                   FrozenPicture of it, and shows it, serves its save, print and quick save
//                   and polls the camera's state until `frozen` is cleared.
//   panel refresh   idle at high speed, normal at full speed; one per process, started with
//                   the first stream. Runs refresh_panel_status whenever a render thread asked
//                   (render B after every frame, the chunk renderer after every chunk), merging
//                   requests, so that a render thread never waits for the panel.
//
// The render side only paints: it is called on these threads, once per frame, chunk or round of
// a frozen picture, and never sees an event. Everything below is this file's.
//
// Ownership and hand-over. Each stream start makes a new StreamSession: the stream's events,
// created unsignalled. Every thread of that stream holds the session through a shared_ptr, so a
// thread that wakes late only ever sees its own stream's events. Buffer A (the chunk buffer at
// full speed) and buffer B are allocated, zeroed, at each start and shared by the reader, its
// frame reader's thread and its render thread; the last of them to let go frees it, so a read
// that outlives its watchdog never writes into freed memory. A painter's own pictures are made
// when its render thread starts and freed when it ends; nothing is allocated per frame on these
// threads (the command channel's own calls aside). Who may touch a buffer is decided by the
// events alone:
//
//   buffer_a_free / buffer_b_free  render A / B after painting (the chunk renderer after every
//                                  chunk), the reader once at start -> the reader may fill it
//   turn_a / turn_b                the other reader after its read -> this reader may read,
//                                  so at most one bulk read is outstanding at high speed
//   frame_a_ready / frame_b_ready  the reader after a good read -> the renderer may read it
//   paint_a / paint_b              the other renderer after painting -> this one may paint,
//                                  so frames are painted A, B, A, B
//   partner_done, render_a_done, render_b_done, freeze_started  -> end of the stream
//
// Flags (StreamContext) are atomics polled without locks; they never carry a buffer. The
// viewer's own requests (save, print, quick save, the mini bar) are the render side's: a frozen
// picture serves them, and tells the stream through take_quick_save() when it is to go live
// again after a quick save.
//
// Windows. No stream or render thread touches a widget: everything shown goes through
// StreamHost (keys, layouts), LinkHost (message boxes, the close request) and the frame sink of
// the renderers; the viewer posts those to its window thread.
//
// Waking at the end. A reader leaves its loop when it sees `live` clear after its waits; at its
// end it clears its renderer's running flag and sets that renderer's paint and frame events (and
// the other reader's turn), so every thread waiting on the stream wakes up and sees the flags.
// A render thread that ends sets its buffer event and the other renderer's paint event, so
// neither a reader nor the other renderer keeps waiting for it. (Setting only the frame event,
// a renderer whose partner renderer had already ended would wait for its turn for ever.)
// A frozen-picture thread ends when it sees `frozen` clear after a round (a round waits for at
// most one save or print, whose dialogs the program closes at its end, and one poll).
// shutdown() sets `closing`, clears `live` and `frozen`, sets the readers' permission events of
// every session still alive (a reader woken that way sees `live` clear and leaves) and joins
// every thread.
//
// The bulk endpoint is shared by the two readers without a lock (the turn events keep their
// reads apart); the control endpoint goes through the camera link, whose command lock keeps it
// to one transfer at a time while a bulk read runs.

namespace qvx::link {

// One start of the stream: its events, re-created at every start, and what its threads share.
// Held through shared_ptr by every thread of that stream, so that a thread that wakes late
// never waits on or sets an event of a later stream.
struct StreamSession {
    explicit StreamSession(FrameFormat frame_) : frame(frame_) {}
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Hand-overs of buffer A (the controller's, or the chunk buffer at full speed) and buffer B
    // (the partner's); see the threading notes above.
    platform::AutoResetEvent buffer_a_free;
    platform::AutoResetEvent buffer_b_free;
    platform::AutoResetEvent turn_a;
    platform::AutoResetEvent turn_b;
    platform::AutoResetEvent frame_a_ready;
    platform::AutoResetEvent frame_b_ready;
    platform::AutoResetEvent paint_a;
    platform::AutoResetEvent paint_b;
    platform::AutoResetEvent partner_done;
    platform::AutoResetEvent render_a_done;
    platform::AutoResetEvent render_b_done;
    platform::AutoResetEvent freeze_started;

    // Set when a render thread of this stream ended on its own (its painter could not go on)
    // rather than because its running flag was cleared: the readers stop instead of waiting for
    // it forever.
    std::atomic<bool> renderer_gone{false};

    const FrameFormat frame;  // what the live stream reads
};

namespace {

thread_local StreamThread t_stream_thread = StreamThread::NONE;
thread_local bool t_in_command_exchange = false;

// Marks a call into the command channel for the time it takes.
class CommandExchangeScope {
  public:
    CommandExchangeScope() { t_in_command_exchange = true; }
    ~CommandExchangeScope() { t_in_command_exchange = false; }
    CommandExchangeScope(const CommandExchangeScope&) = delete;
    CommandExchangeScope& operator=(const CommandExchangeScope&) = delete;
};

}  // namespace

StreamThread current_stream_thread() {
    return t_stream_thread;
}
bool in_command_exchange() {
    return t_in_command_exchange;
}

FrameStream::FrameStream(CameraLink& link, StreamContext& context, const StreamSettings& settings,
                         StreamHost& host, StreamRenderers& renderers,
                         platform::ScreenSaver& screen_saver)
    : link_(link),
      context_(context),
      settings_(settings),
      host_(host),
      renderers_(renderers),
      screen_saver_(screen_saver) {}

FrameStream::~FrameStream() {
    shutdown();
}

void FrameStream::start_thread(StreamThread role, platform::ThreadPriority priority,
                               std::function<void()> body) {
    threads_.start(priority, [role, body = std::move(body)] {
        t_stream_thread = role;
        body();
    });
}

std::shared_ptr<FrameReader> FrameStream::start_frame_reader() {
    auto reader = std::make_shared<FrameReader>(link_.kit());
    start_thread(StreamThread::BULK_READ, platform::ThreadPriority::HIGHEST,
                 [reader] { reader->run(); });
    return reader;
}

// --- Starting, freezing, changing the view --------------------------------------------------

void FrameStream::start_stream() {
    std::lock_guard lock(start_mutex_);
    if (shut_down_ || context_.closing.load()) return;
    context_.frozen.store(false);
    context_.live.store(true);
    launch_controller();
}

void FrameStream::start_live() {
    std::lock_guard lock(start_mutex_);
    if (shut_down_ || context_.closing.load()) return;
    const ViewMode view = context_.view_mode.load();
    host_.enable_save_print(false);
    host_.enable_capture(true);
    if (view == VIEW_FULL) host_.enable_full_view_keys(true);
    host_.enable_camera_keys(true);
    context_.frozen.store(false);
    context_.live.store(true);
    // At full speed a picture is only complete after a whole frame of chunks; Capture waits
    // for it (the controller enables it after the first frame).
    if (link_.is_high_speed.load() == 0) host_.enable_capture(false);
    launch_controller();
}

void FrameStream::launch_controller() {
    const bool high_speed = link_.is_high_speed.load() != 0;
    const FrameFormat frame =
        live_frame(context_.view_mode.load(), high_speed, settings_.always_full.load());
    // The stream's events are made new for every start.
    auto session = std::make_shared<StreamSession>(frame);
    sessions_.remove_if([](const std::weak_ptr<StreamSession>& s) { return s.expired(); });
    sessions_.push_back(session);

    std::call_once(refresher_started_, [this, high_speed] {
        start_thread(StreamThread::PANEL_REFRESH,
                     high_speed ? platform::ThreadPriority::IDLE : platform::ThreadPriority::NORMAL,
                     [this] { run_panel_refresher(); });
    });

    if (high_speed) {
        start_thread(StreamThread::CONTROLLER, platform::ThreadPriority::HIGHEST,
                     [this, session] { run_high_speed_controller(session); });
    } else {
        start_thread(StreamThread::CONTROLLER, platform::ThreadPriority::HIGHEST,
                     [this, session] { run_full_speed_controller(session); });
    }
}

void FrameStream::toggle_live() {
    if (context_.live.load()) {
        // `frozen` first: a reader that sees `live` clear must also see why.
        context_.frozen.store(true);
        context_.live.store(false);
        host_.enable_capture(false);
        host_.enable_camera_keys(false);
        if (context_.view_mode.load() == VIEW_FULL) host_.enable_full_view_keys(false);
        return;
    }
    start_live();
}

bool FrameStream::request_view_change(ViewMode mode) {
    context_.next_view_mode.store(mode);
    if (mode == context_.view_mode.load()) return false;
    context_.view_change_pending.store(true);
    context_.live.store(false);
    return true;
}

void FrameStream::apply_layout(ViewMode mode) {
    switch (mode) {
        case VIEW_FULL:
            host_.apply_full_layout();
            break;
        case VIEW_HALF:
        case VIEW_QUARTER:
            host_.apply_normal_layout();
            break;
        case VIEW_SCREEN:
            host_.apply_screen_layout();
            break;
        default:
            break;  // an unknown mode leaves the layout as it is
    }
}

void FrameStream::finish_view_change() {
    if (!context_.view_change_pending.exchange(false)) return;
    platform::sleep_ms(VIEW_CHANGE_PAUSE_MS);
    const ViewMode next = context_.next_view_mode.load();
    apply_layout(next);
    context_.view_mode.store(next);
    start_live();
}

void FrameStream::shutdown() {
    std::list<std::weak_ptr<StreamSession>> sessions;
    {
        std::lock_guard lock(start_mutex_);
        shut_down_ = true;
        context_.closing.store(true);
        context_.live.store(false);
        context_.frozen.store(false);
        sessions = sessions_;
    }
    for (auto& weak : sessions) {
        if (auto session = weak.lock()) {
            session->buffer_a_free.set();
            session->buffer_b_free.set();
            session->turn_a.set();
            session->turn_b.set();
        }
    }
    refresher_quit_.store(true);
    refresh_pending_.store(1);
    refresh_pending_.notify_one();
    threads_.join_all();
}

// --- Services of the render threads -----------------------------------------------------------

void FrameStream::query_camera_state() {
    const CommandExchangeScope scope;
    (void)link_.query_command(CMD_QUERY_CAMERA_STATE);
}

void FrameStream::request_panel_refresh() {
    panel_refresh_requests_.fetch_add(1, std::memory_order_relaxed);
    // A plain store and a futex wake: no lock that a slow refresher could hold.
    if (refresh_pending_.exchange(1) == 0) refresh_pending_.notify_one();
}

void FrameStream::run_panel_refresher() {
    for (;;) {
        refresh_pending_.wait(0);
        if (refresher_quit_.load()) return;
        refresh_pending_.store(0);
        host_.refresh_panel_status();
    }
}

// --- Failure reports --------------------------------------------------------------------------

void FrameStream::report_link_lost(std::string_view caption) {
    link_.host().show_message(std::string(caption), std::string(LINK_LOST_TEXT),
                              MessageIcon::WARNING);
    link_.drop_device();
    link_.host().request_close();
}

void FrameStream::report_not_open(std::string_view caption) {
    link_.host().show_message(std::string(caption), std::string(LINK_LOST_TEXT),
                              MessageIcon::WARNING);
    link_.drop_device();
}

void FrameStream::fail_bulk_read() {
    context_.live.store(false);
    context_.link_error.store(true);
}

// --- Control exchanges ------------------------------------------------------------------------

void FrameStream::high_speed_exchange(ReaderSide side) {
    const CommandExchangeScope scope;
    if (link_.post_queued_command()) return;
    if (side == ReaderSide::A) {
        if (context_.zoom_shown.load()) {
            context_.zoom_value.store(link_.query_command(CMD_QUERY_ZOOM));
        } else {
            context_.camera_state.store(link_.query_command(CMD_QUERY_CAMERA_STATE));
        }
    } else {
        if (context_.iris_shown.load()) {
            context_.iris_value.store(link_.query_command(CMD_QUERY_IRIS));
        } else {
            context_.image_state.store(link_.query_command(CMD_QUERY_IMAGE_STATE));
        }
    }
}

void FrameStream::full_speed_exchange(std::size_t chunk_index) {
    const CommandExchangeScope scope;
    if (link_.post_queued_command()) return;
    if (chunk_index % 2 == 1) {
        if (context_.iris_shown.load()) {
            context_.iris_value.store(link_.query_command(CMD_QUERY_IRIS));
        } else {
            context_.camera_state.store(link_.query_command(CMD_QUERY_CAMERA_STATE));
        }
    } else {
        if (context_.zoom_shown.load()) {
            context_.zoom_value.store(link_.query_command(CMD_QUERY_ZOOM));
        } else {
            context_.image_state.store(link_.query_command(CMD_QUERY_IMAGE_STATE));
        }
    }
}

// --- High-speed path --------------------------------------------------------------------------

void FrameStream::run_high_speed_controller(const SessionPtr& session) {
    StreamSession& s = *session;
    context_.freeze_view_started.store(false);
    if (screen_saver_.is_active()) screen_saver_.switch_off();

    const ViewMode view = context_.view_mode.load();
    (void)link_.query_command(frame_size_command(s.frame));
    host_.reset_panel_status();
    if (!link_.is_device_open()) {
        report_not_open(CAPTION_AHL00005);
        if (context_.closing.load()) context_.stream_stopped.set();
        return;
    }

    auto buffer_a = std::make_shared<FrameBytes>(s.frame.bytes, std::uint8_t{0});
    context_.render_a_running.store(true);
    start_thread(
        StreamThread::RENDER_A, platform::ThreadPriority::LOWEST,
        [this, session, buffer_a] { run_live_renderer(session, ReaderSide::A, buffer_a); });
    if (!is_full_size_view(view)) host_.invalidate_screen();

    auto reader = start_frame_reader();
    start_thread(StreamThread::PARTNER, platform::ThreadPriority::HIGHEST,
                 [this, session] { run_partner(session); });
    s.turn_a.set();
    s.buffer_a_free.set();

    while (context_.live.load()) {
        s.buffer_a_free.wait();
        s.turn_a.wait();
        if (!context_.live.load()) break;
        reader->begin(buffer_a, s.frame.bytes);
        // The frame's control exchange overlaps its bulk read.
        high_speed_exchange(ReaderSide::A);
        if (reader->wait()) {
            s.frame_a_ready.set();
        } else {
            fail_bulk_read();
        }
        if (settings_.safe_mode.load()) platform::sleep_ms(SAFE_MODE_PAUSE_MS);
        s.turn_b.set();
    }
    reader->finish();

    context_.render_a_running.store(false);
    s.frame_a_ready.set();
    // Render A may be waiting for its turn to paint, which render B, if it has ended already,
    // will never give: let it through to see its running flag clear.
    s.paint_a.set();
    s.turn_b.set();
    if (!s.partner_done.wait_for(END_WAIT_MS)) late_ends_.fetch_add(1);
    if (!s.render_a_done.wait_for(END_WAIT_MS)) late_ends_.fetch_add(1);

    if (context_.frozen.load()) {
        context_.freeze_view_started.store(true);
        start_thread(StreamThread::FROZEN_PICTURE, platform::ThreadPriority::NORMAL,
                     [this, session] { run_frozen_high_speed(session); });
        s.freeze_started.wait();
    }
    buffer_a.reset();
    if (context_.link_error.load()) report_link_lost(CAPTION_ABK00005);
    finish_view_change();
    if (context_.closing.load()) context_.stream_stopped.set();
}

void FrameStream::run_partner(const SessionPtr& session) {
    StreamSession& s = *session;
    platform::sleep_ms(PARTNER_START_DELAY_MS);
    auto buffer_b = std::make_shared<FrameBytes>(s.frame.bytes, std::uint8_t{0});
    context_.render_b_running.store(true);
    start_thread(
        StreamThread::RENDER_B, platform::ThreadPriority::LOWEST,
        [this, session, buffer_b] { run_live_renderer(session, ReaderSide::B, buffer_b); });
    auto reader = start_frame_reader();
    s.buffer_b_free.set();

    while (context_.live.load()) {
        s.buffer_b_free.wait();
        s.turn_b.wait();
        if (!context_.live.load()) break;
        reader->begin(buffer_b, s.frame.bytes);
        high_speed_exchange(ReaderSide::B);
        if (reader->wait()) {
            s.frame_b_ready.set();
        } else {
            fail_bulk_read();
        }
        if (settings_.safe_mode.load()) platform::sleep_ms(SAFE_MODE_PAUSE_MS);
        s.turn_a.set();
    }
    reader->finish();

    context_.render_b_running.store(false);
    s.frame_b_ready.set();
    s.paint_b.set();
    s.turn_a.set();
    if (!s.render_b_done.wait_for(END_WAIT_MS)) late_ends_.fetch_add(1);
    buffer_b.reset();
    s.partner_done.set();
}

void FrameStream::run_live_renderer(const SessionPtr& session, ReaderSide side,
                                    SharedFrameBytes buffer) {
    StreamSession& s = *session;
    const bool a = side == ReaderSide::A;
    std::atomic<bool>& running = a ? context_.render_a_running : context_.render_b_running;
    platform::AutoResetEvent& my_paint = a ? s.paint_a : s.paint_b;
    platform::AutoResetEvent& other_paint = a ? s.paint_b : s.paint_a;
    platform::AutoResetEvent& frame_ready = a ? s.frame_a_ready : s.frame_b_ready;
    platform::AutoResetEvent& buffer_free = a ? s.buffer_a_free : s.buffer_b_free;
    {
        // Its pictures live as long as this loop.
        const std::unique_ptr<LivePainter> painter = renderers_.start_live(side, s.frame);
        if (painter) {
            // Render A paints first.
            if (a) s.paint_a.set();
            while (running.load()) {
                my_paint.wait();
                frame_ready.wait();
                if (!running.load()) break;
                if (!painter->paint_frame(*buffer)) break;
                if (!a) request_panel_refresh();
                buffer_free.set();
                other_paint.set();
            }
        }
    }
    if (running.load()) {
        // It ended on its own (its message is shown): the live picture stops rather than leave
        // its reader waiting for it forever, and the other renderer, which may be waiting for
        // its turn, gets it; it will not come from this one any more.
        s.renderer_gone.store(true);
        context_.live.store(false);
        other_paint.set();
    }
    // At the end of the stream the turn is not handed on: a renderer that dropped its last
    // frame would let the other paint twice in a row. Each reader's own end lets its renderer
    // through to see its running flag clear.
    buffer_free.set();
    (a ? s.render_a_done : s.render_b_done).set();
}

void FrameStream::run_frozen_high_speed(const SessionPtr& session) {
    StreamSession& s = *session;
    // The grab reads a frame of its own, so the stream's buffer is not needed any more.
    s.freeze_started.set();

    const FrameFormat frame = grab_frame(context_.view_mode.load(), settings_.always_full.load());
    bool shown = false;
    (void)link_.query_command(frame_size_command(frame));
    if (!link_.is_device_open()) {
        report_not_open(CAPTION_AHL00005);
    } else {
        auto raw = std::make_shared<FrameBytes>(frame.bytes, std::uint8_t{0});
        auto reader = start_frame_reader();
        reader->begin(raw, frame.bytes);
        const bool ok = reader->wait();
        reader->finish();
        if (!ok) {
            context_.link_error.store(true);
            report_link_lost(CAPTION_ABK00005);
        } else {
            const std::unique_ptr<FrozenPicture> still = renderers_.freeze_high_speed(frame, *raw);
            raw.reset();
            if (still) show_frozen(*still);
            shown = true;
        }
    }
    // Back to the live picture after a quick save (not after a failed grab: the program ends).
    if (renderers_.take_quick_save() && shown) toggle_live();
    renderers_.quick_save_finished();
    if (context_.closing.load()) context_.stream_stopped.set();
}

void FrameStream::show_frozen(FrozenPicture& still) {
    while (context_.frozen.load()) {
        still.show();
        still.serve_request();
        if (context_.frozen.load()) {
            query_camera_state();
            platform::sleep_ms(FROZEN_POLL_MS);
        }
        if (still.leaving()) break;
    }
}

// --- Full-speed path --------------------------------------------------------------------------

void FrameStream::run_full_speed_controller(const SessionPtr& session) {
    StreamSession& s = *session;
    context_.freeze_view_started.store(false);
    if (screen_saver_.is_active()) screen_saver_.switch_off();

    const ViewMode view = context_.view_mode.load();
    platform::sleep_ms(FULL_SPEED_START_DELAY_MS);
    (void)link_.query_command(frame_size_command(s.frame));
    if (!link_.is_device_open()) {
        report_not_open(CAPTION_AHL00006);
        if (context_.closing.load()) context_.stream_stopped.set();
        return;
    }

    auto chunk = std::make_shared<FrameBytes>(s.frame.chunk_bytes, std::uint8_t{0});
    context_.render_a_running.store(true);
    start_thread(StreamThread::CHUNK_RENDERER, platform::ThreadPriority::NORMAL,
                 [this, session, chunk] { run_chunk_renderer(session, chunk); });
    if (!is_full_size_view(view)) host_.invalidate_screen();
    auto reader = start_frame_reader();
    s.buffer_a_free.set();
    bool first_frame = true;
    // True while a chunk is with the renderer, i.e. buffer_a_free is still to come.
    bool chunk_with_renderer = false;

    const std::size_t chunks = s.frame.chunk_count();
    while (context_.live.load()) {
        bool whole_frame = true;
        for (std::size_t i = 0; i < chunks; ++i) {
            s.buffer_a_free.wait();
            chunk_with_renderer = false;
            if (context_.closing.load() || s.renderer_gone.load()) {
                whole_frame = false;
                break;
            }
            reader->begin(chunk, s.frame.chunk_bytes);
            const bool ok = reader->wait();
            if (context_.closing.load()) {
                whole_frame = false;
                break;
            }
            // At full speed the exchange follows the chunk.
            full_speed_exchange(i);
            if (!ok) {
                fail_bulk_read();
                whole_frame = false;
                break;
            }
            s.frame_a_ready.set();
            chunk_with_renderer = true;
        }
        if (first_frame && whole_frame && !context_.view_change_pending.load()) {
            host_.enable_capture(true);
            first_frame = false;
        }
        if (!whole_frame) break;
    }
    reader->finish();

    // Only wait for the renderer when it still has a chunk: after a failed or abandoned read it
    // has none, and nobody would ever set the event.
    if (chunk_with_renderer) s.buffer_a_free.wait();
    context_.render_a_running.store(false);
    s.frame_a_ready.set();
    chunk.reset();
    if (context_.link_error.load()) report_link_lost(CAPTION_ABK00006);
    finish_view_change();
}

void FrameStream::run_chunk_renderer(const SessionPtr& session, SharedFrameBytes chunk) {
    StreamSession& s = *session;
    std::shared_ptr<const StillPicture> picture;
    {
        // Its picture lives as long as this loop, and on in `picture` for a frozen picture.
        const std::unique_ptr<ChunkPainter> painter = renderers_.start_chunks(s.frame);
        if (painter) {
            while (context_.render_a_running.load()) {
                s.frame_a_ready.wait();
                if (!context_.render_a_running.load()) break;
                if (!painter->paint_chunk(*chunk)) break;
                request_panel_refresh();
                s.buffer_a_free.set();
            }
            picture = painter->picture();
        }
    }
    if (context_.render_a_running.load()) {
        // It ended on its own: the controller must not wait for it.
        s.renderer_gone.store(true);
        context_.live.store(false);
        s.buffer_a_free.set();
    } else if (context_.frozen.load() && picture) {
        context_.freeze_view_started.store(true);
        start_thread(StreamThread::FROZEN_PICTURE, platform::ThreadPriority::NORMAL,
                     [this, session, picture]() mutable {
                         run_frozen_full_speed(session, std::move(picture));
                     });
        s.freeze_started.wait();
    }
    picture.reset();
    if (context_.closing.load()) context_.stream_stopped.set();
}

void FrameStream::run_frozen_full_speed(const SessionPtr& session,
                                        std::shared_ptr<const StillPicture> picture) {
    const std::unique_ptr<FrozenPicture> still = renderers_.freeze_full_speed(std::move(picture));
    // The picture is copied: the chunk renderer may let go of its own.
    session->freeze_started.set();
    if (still) show_frozen(*still);
    if (context_.closing.load()) context_.stream_stopped.set();
}

}  // namespace qvx::link
