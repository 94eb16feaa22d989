#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "link/stream_types.h"

namespace qvx::link {

// A converted picture: 24 bits per pixel, bytes blue, green, red, rows from top to bottom,
// width * 3 bytes per row without padding.
struct StillPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Render A paints what the controller reads (buffer A), render B what the partner reads.
enum class ReaderSide : std::uint8_t { A, B };

// The render side of the frame stream, as the stream sees it: what to do with each frame, each
// chunk and each frozen picture. The stream owns the render threads, the events that hand the
// buffers over and the buffers themselves, and makes these calls on its render threads
// (frame_stream.cpp says which thread does what); an implementation only paints, and knows
// nothing of the stream's threads or events. The pipeline's LiveRenderers implement it.
//
// Allocation: what a painter needs for a stream (pictures, bitmaps) it allocates when it is
// made, at the start of its render thread; its per-frame calls allocate nothing.

// Render A or render B of one high-speed stream. Lives on its render thread.
class LivePainter {
  public:
    virtual ~LivePainter() = default;
    // Converts and paints one raw frame of the stream's format (the camera's bottom row first),
    // with its value text and histogram graph. Blocks while it paints; never waits for another
    // thread. False when it cannot paint any more (its message is shown): its thread ends and
    // the live picture stops.
    virtual bool paint_frame(std::span<const std::uint8_t> raw) = 0;
};

// The full-speed chunk renderer of one stream. Lives on its render thread.
class ChunkPainter {
  public:
    virtual ~ChunkPainter() = default;
    // Converts the next chunk of the frame being read (the top row first) into the picture and
    // shows the picture as it stands. False, painting nothing, for a chunk shorter than the
    // stream's chunk size: its thread ends and the live picture stops.
    virtual bool paint_chunk(std::span<const std::uint8_t> chunk) = 0;
    // The picture as the last chunk left it (what the full-speed frozen picture shows), or null
    // when it has none.
    virtual std::shared_ptr<const StillPicture> picture() const = 0;
};

// One frozen picture, shown and served on its frozen-picture thread while `frozen` is set.
class FrozenPicture {
  public:
    virtual ~FrozenPicture() = default;
    // Paints the still once at the view's place (with the quick-save note while one is asked
    // for). Never blocks on another thread.
    virtual void show() = 0;
    // Serves at most one waiting request, in the order save, print, quick save, with Capture,
    // Save and Print off meanwhile. Blocks while its dialogs and the file or print job run.
    virtual void serve_request() = 0;
    // True when the picture is to leave after this round: a quick save was asked for.
    virtual bool leaving() const = 0;
};

class StreamRenderers {
  public:
    virtual ~StreamRenderers() = default;

    // At the start of render A or render B: a painter for frames of `frame`. Null when it
    // cannot get its pictures (a message is shown where the user must know).
    virtual std::unique_ptr<LivePainter> start_live(ReaderSide side, const FrameFormat& frame) = 0;
    // At the start of the chunk renderer: a painter for the chunks of `frame`. Null when the
    // format has no chunks.
    virtual std::unique_ptr<ChunkPainter> start_chunks(const FrameFormat& frame) = 0;
    // The high-speed frozen picture after its still-frame grab: converts `raw` (a frame of
    // `format`; not used after the call), switches Capture, then Save and Print on, and returns
    // the picture to show and serve. Null, after its message, when it cannot make the picture.
    virtual std::unique_ptr<FrozenPicture> freeze_high_speed(const FrameFormat& format,
                                                             std::span<const std::uint8_t> raw) = 0;
    // The full-speed frozen picture: takes the chunk renderer's last picture (not used after the
    // call), switches Capture, and Save and Print when there is a picture, on. Null without one.
    virtual std::unique_ptr<FrozenPicture> freeze_full_speed(
        std::shared_ptr<const StillPicture> picture) = 0;

    // The end of a high-speed frozen picture: takes the waiting quick-save request, if any, so
    // that the stream goes live again after it. True when there was one.
    virtual bool take_quick_save() = 0;
    // Afterwards (the stream has restarted, or will not): the quick save is over.
    virtual void quick_save_finished() = 0;
};

}  // namespace qvx::link
