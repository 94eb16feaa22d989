#pragma once

#include <memory>

#include "viewer/viewer_state.h"

namespace qvx::render {
class FrameSink;
}

namespace qvx::viewer {

// What the viewer's windows ask of the frame stream beyond the shared flags of the stream
// context. Implemented over the link's FrameStream with a renderer painting into a frame sink.
// Every call is made on the window thread and returns without waiting for a frame, except
// shutdown(), which waits for the stream's threads.
class LiveStream {
  public:
    virtual ~LiveStream() = default;

    // The first start, at the end of the main window's initialisation, in the half view.
    virtual void start_stream() = 0;
    // Capture: freezes the live picture or returns to live.
    virtual void toggle_live() = 0;
    // Esc on a frozen picture: back to live when the picture is (still) frozen.
    virtual void resume_live() = 0;
    // While the picture is live and no view change is under way: sets `next_view_mode`; when it
    // differs from `view_mode`, stops the stream for the new layout and returns true. A request
    // during a view change is refused (false) until the new stream runs.
    virtual bool request_view_change(ViewMode mode) = 0;
    // The end: `closing` set, every stream thread woken and joined.
    virtual void shutdown() = 0;
    // Where the composed frames wait for the main view.
    virtual render::FrameSink& sink() = 0;
};

}  // namespace qvx::viewer
