#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

#include "link/camera_link.h"
#include "link/frame_reader.h"
#include "link/stream_context.h"
#include "link/stream_host.h"
#include "link/stream_renderers.h"
#include "link/stream_types.h"
#include "platform/screen_saver.h"
#include "platform/thread.h"
#include "platform/worker_set.h"

namespace qvx::link {

// Which of the stream's threads the calling thread is (NONE for every other thread). For
// diagnostics and tests, e.g. to count what the stream threads allocate.
enum class StreamThread : std::uint8_t {
    NONE,
    CONTROLLER,
    PARTNER,
    BULK_READ,
    RENDER_A,
    RENDER_B,
    CHUNK_RENDERER,
    FROZEN_PICTURE,
    PANEL_REFRESH,
};
// How many roles there are, NONE included: PANEL_REFRESH is the last.
inline constexpr std::size_t STREAM_THREAD_ROLES =
    static_cast<std::size_t>(StreamThread::PANEL_REFRESH) + 1;
StreamThread current_stream_thread();
// True while the calling stream thread is inside a call to the command channel (the per-frame
// control exchange). What happens there belongs to the channel, not to the stream: a test that
// counts the stream's allocations leaves it out.
bool in_command_exchange();

// One start of the stream: its events and what its threads share (frame_stream.cpp).
struct StreamSession;

// The live picture's stream: the threads that read raw frames from the camera's bulk endpoint,
// the control exchange that rides along with every frame, the render threads that hand each
// frame, chunk and frozen picture to the render side (StreamRenderers) and give the buffer back,
// and how the stream is started, frozen, resized and stopped. Two paths, chosen at every start
// by the link's `is_high_speed`: at high speed a controller and a partner read whole frames into
// two buffers in turn; at full speed one controller reads each frame in chunks into one buffer.
// The threading model is written down in frame_stream.cpp, beside the code that starts the
// threads; the whole event protocol lives there, and the render side never sees an event.
//
// One per process, living as long as the main window. Every operation may be called from any
// thread; none of them waits for the camera.
class FrameStream final {
  public:
    FrameStream(CameraLink& link, StreamContext& context, const StreamSettings& settings,
                StreamHost& host, StreamRenderers& renderers, platform::ScreenSaver& screen_saver);
    // Shuts the stream down (see shutdown()).
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // The main window's first start, at the end of its initialisation: `frozen` = 0, `live` = 1,
    // and the controller of the path starts for the current `view_mode`. No key is touched.
    void start_stream();
    // Starts the stream again (end of a frozen picture): the keys for a live picture come on,
    // then the controller starts. While the bulk endpoint is still in use (a stream winding down,
    // a view change under way, a frozen picture still grabbing its still) the start waits for it:
    // `frozen` is cleared at once and the stream starts when the last of those threads lets go,
    // so at most one bulk read is ever outstanding. False, changing nothing, while the picture is
    // live or a start is already waiting, and once `closing` is set.
    bool start_live();
    // The Capture key: freezes the live picture (the stream winds down and a frozen-picture
    // thread shows a still), or, when no live picture runs, start_live(). True when it did
    // either.
    bool toggle_live();
    // Esc on a frozen picture: start_live() if the picture is frozen, nothing otherwise (so a
    // frozen picture that went live by itself meanwhile, after a quick save, is not frozen again).
    bool resume_live();
    // A view key: when the picture is live, no view change is under way and `mode` differs from
    // `view_mode`, asks the stream to stop, lay the windows out for `mode` and start again, and
    // returns true. While a change is under way (from the request until the new stream has
    // started) a second request is refused and changes nothing; otherwise `next_view_mode` is
    // set either way.
    bool request_view_change(ViewMode mode);
    // The end of the program: sets `closing`, clears `live` and `frozen`, wakes every stream
    // thread and waits until all of them have ended (a read past its watchdog included). Safe to
    // call more than once; the stream cannot be started again afterwards. Never call it from a
    // stream thread or from a StreamHost or StreamRenderers call (it waits for those threads).
    void shutdown();

    StreamContext& context() { return context_; }
    // How often a reader at the end of a stream gave up waiting for its partner or its render
    // thread (END_WAIT_MS). Stays 0 unless a thread hangs or the machine is swamped; for
    // diagnostics.
    std::uint64_t late_ends() const { return late_ends_.load(); }
    // How often a render thread asked for a panel refresh (render B after each frame, the chunk
    // renderer after each chunk), merged or not; for diagnostics and tests.
    std::uint64_t panel_refresh_requests() const { return panel_refresh_requests_.load(); }
    // How many of the stream's threads of `role` run now (started and not yet ended); for
    // diagnostics and tests, e.g. to wait until every render thread of a failed stream is gone.
    int threads_running(StreamThread role) const;

    // Pauses of the stream paths, in system milliseconds.
    static constexpr std::uint32_t SAFE_MODE_PAUSE_MS = 75;
    static constexpr std::uint32_t PARTNER_START_DELAY_MS = 30;
    static constexpr std::uint32_t VIEW_CHANGE_PAUSE_MS = 50;
    static constexpr std::uint32_t FULL_SPEED_START_DELAY_MS = 60;
    // A frozen picture polls the camera's state this often.
    static constexpr std::uint32_t FROZEN_POLL_MS = 60;
    // How long a reader at its end waits for its partner and its render thread.
    static constexpr std::uint32_t END_WAIT_MS = 1'000;

  private:
    using SessionPtr = std::shared_ptr<StreamSession>;

    // Starting, under start_mutex_: at once when the bulk endpoint is free, else when it is.
    bool start_live_locked();
    void launch_live_locked();
    void launch_controller_locked();
    // A thread that uses the bulk endpoint, or decides what comes after a stream, begins and
    // ends; see "Who may start a stream" in frame_stream.cpp.
    void hold();
    void release();
    void release_locked();
    void start_thread(StreamThread role, platform::ThreadPriority priority,
                      std::function<void()> body);
    std::shared_ptr<FrameReader> start_frame_reader();

    // Thread bodies.
    void run_high_speed_controller(const SessionPtr& session);
    void run_partner(const SessionPtr& session);
    void run_full_speed_controller(const SessionPtr& session);
    void run_live_renderer(const SessionPtr& session, ReaderSide side, SharedFrameBytes buffer);
    void run_chunk_renderer(const SessionPtr& session, SharedFrameBytes chunk);
    void run_frozen_high_speed(const SessionPtr& session);
    void run_frozen_full_speed(const SessionPtr& session,
                               std::shared_ptr<const StillPicture> picture);
    void run_panel_refresher();

    // A frozen picture's rounds while `frozen` is set: shown, a request served, the camera's
    // state polled (while the link has not failed); it leaves early when it asks to.
    void show_frozen(FrozenPicture& picture);
    // For the render threads: the panel-refresh worker runs soon. Never blocks, never
    // allocates: requests made while one is pending are merged into it.
    void request_panel_refresh();
    // The frozen-picture threads' regular FN_QUERY_CAMERA_STATE (reply not used). Blocks for one
    // control exchange.
    void query_camera_state();

    // The control exchange that goes with one read: the queued key, else the reader's poll.
    // False when the link failed in it (the stream tells the user, in its own words).
    bool high_speed_exchange(ReaderSide side);
    bool full_speed_exchange(std::size_t chunk_index);
    // The end of a reader's stream when a read or its exchange failed.
    void fail_bulk_read();
    // A failure that ends the program: device dropped, message, main window closed; only the
    // link's first failure is told (CameraLink::report_link_lost).
    void report_link_lost(std::string_view caption);
    // The controllers' last step: a pending view change is applied and the stream starts again,
    // or the controller lets go of the bulk endpoint.
    void end_controller();
    void apply_layout(ViewMode mode);

    CameraLink& link_;
    StreamContext& context_;
    const StreamSettings& settings_;
    StreamHost& host_;
    StreamRenderers& renderers_;
    platform::ScreenSaver& screen_saver_;

    // Guards starting, freezing and view changes against one another and against shutting
    // down, so that no stream starts once closing is set and no two streams read at once.
    std::mutex start_mutex_;
    bool shut_down_ = false;
    // Threads that hold the bulk endpoint or a stream's hand-over (frame_stream.cpp).
    int busy_ = 0;
    // A start asked for while busy_ was not 0: made by whoever lets go last.
    bool start_wanted_ = false;
    // Sessions that may still have threads, for shutdown to wake them.
    std::list<std::weak_ptr<StreamSession>> sessions_;

    std::atomic<std::uint64_t> late_ends_{0};
    std::atomic<std::uint64_t> panel_refresh_requests_{0};
    std::once_flag refresher_started_;
    std::atomic<std::uint32_t> refresh_pending_{0};
    std::atomic<bool> refresher_quit_{false};
    std::array<std::atomic<int>, STREAM_THREAD_ROLES> running_{};  // by StreamThread

    // Declared last: destroyed first, so every thread is joined while what it uses exists.
    platform::WorkerSet threads_;
};

}  // namespace qvx::link
