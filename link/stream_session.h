#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/frame_reader.h"
#include "link/link_host.h"
#include "link/stream_context.h"
#include "link/stream_host.h"
#include "link/stream_types.h"
#include "platform/auto_reset_event.h"

namespace qvx::link {

// A converted picture: 24 bits per pixel, bytes blue, green, red, rows from top to bottom,
// width * 3 bytes per row without padding.
struct StillPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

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
StreamThread current_stream_thread();
// True while the calling stream thread is inside a call to the command channel (the per-frame
// control exchange). What happens there belongs to the channel, not to the stream: a test that
// counts the stream's allocations leaves it out.
bool in_command_exchange();

enum class ReaderSide : std::uint8_t { A, B };

// What render-side threads may ask of the stream that started them. Thread-safe.
class StreamServices {
  public:
    virtual ~StreamServices() = default;
    // The Capture key's action: freeze the live picture, or go live again.
    virtual void toggle_live() = 0;
    // The frozen-picture threads' regular FN_QUERY_CAMERA_STATE (reply not used). Blocks for
    // one control exchange.
    virtual void query_camera_state() = 0;
    // Has refresh_panel_status run soon on the panel-refresh worker. Never blocks, never
    // allocates: requests made while one is pending are merged into it.
    virtual void request_panel_refresh() = 0;
};

// One start of the stream: its events, re-created at every start, and what its threads share.
// Held through shared_ptr by every thread of that stream, so that a thread that wakes late
// never waits on or sets an event of a later stream.
struct StreamSession {
    StreamSession(StreamContext& context_, StreamHost& host_, LinkHost& messages_,
                  StreamServices& services_, bool high_speed_, FrameFormat frame_)
        : context(context_),
          host(host_),
          messages(messages_),
          services(services_),
          high_speed(high_speed_),
          frame(frame_) {}
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Hand-overs of buffer A (the controller's, or the chunk buffer at full speed) and buffer B
    // (the partner's); see the threading notes in frame_stream.cpp.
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

    // Set when a render thread of this stream ended on its own (a bitmap failure) rather than
    // because its running flag was cleared: the readers stop instead of waiting for it forever.
    std::atomic<bool> renderer_gone{false};

    StreamContext& context;
    StreamHost& host;
    LinkHost& messages;
    StreamServices& services;
    const bool high_speed;
    const FrameFormat frame;  // what the live stream reads
};

// The render side of the stream: the bodies of the render threads, which the stream starts at
// the right moments on threads of its own. Implemented by the pipeline's renderers; each body
// runs on the calling thread and returns when its work is done.
class StreamRenderers {
  public:
    virtual ~StreamRenderers() = default;

    // Render A (side A, buffer A) or render B. Paints each frame that its reader hands over,
    // in turn with the other renderer, until its running flag is clear. Returns early, after
    // its own message, when it cannot get its bitmaps.
    virtual void render_live(StreamSession& session, ReaderSide side,
                             std::shared_ptr<const FrameBytes> buffer) = 0;
    // The full-speed chunk renderer: assembles the chunks that arrive in `chunk` into a picture
    // and shows it after every chunk, until render_a_running is clear. Returns its last picture
    // (what the full-speed frozen-picture thread shows), or null when it has none.
    virtual std::shared_ptr<const StillPicture> render_chunks(
        StreamSession& session, std::shared_ptr<const FrameBytes> chunk) = 0;
    // The high-speed frozen-picture thread after its still-frame grab: shows `raw` (a frame of
    // `format`) and serves the save, print and quick-save requests while `frozen` is set.
    virtual void show_frozen_high_speed(StreamSession& session, const FrameFormat& format,
                                        std::shared_ptr<const FrameBytes> raw) = 0;
    // The full-speed frozen-picture thread: shows the chunk renderer's last picture and serves
    // the save and print requests while `frozen` is set. Sets freeze_started once it no longer
    // needs `picture`.
    virtual void show_frozen_full_speed(StreamSession& session,
                                        std::shared_ptr<const StillPicture> picture) = 0;
};

}  // namespace qvx::link
