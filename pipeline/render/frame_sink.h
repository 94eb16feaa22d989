#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <array>
#include <atomic>
#include <cstdint>

#include "link/stream_types.h"

namespace qvx::render {

// Which thread composed a frame.
enum class FramePainter : std::uint8_t {
    NONE,
    RENDER_A,
    RENDER_B,
    CHUNK_RENDERER,
    FROZEN_HIGH_SPEED,
    FROZEN_FULL_SPEED,
};

// What a frame is, without its pixels (for a listener).
struct FrameInfo {
    std::uint64_t sequence = 0;  // 1, 2, 3, ... in the order of publishing
    FramePainter painter = FramePainter::NONE;
    link::ViewMode view_mode = 0;
    QRect rect;  // where the picture goes in the main window's client area
};

// One composed frame: the picture with its overlays (value text, histogram graph) exactly as it
// is shown, and where in the main window's client area it goes.
struct ComposedFrame {
    // Format_BGR888: bytes blue, green, red, as the converters write them; rows top to bottom.
    QImage image;
    FrameInfo info;
};

// Called on the render thread that published, after each frame. Must return at once and must
// not allocate (e.g. set a flag that the window thread polls, or wake it once per batch).
class FrameSinkListener {
  public:
    virtual ~FrameSinkListener() = default;
    virtual void frame_published(const FrameInfo& info) = 0;
};

// Where the render threads leave the composed frames and the viewer takes the newest one: a
// triple buffer. The writer composes into the back slot while the consumer shows the front slot;
// publishing swaps the back slot with the middle one and taking swaps the middle with the front,
// each a single atomic exchange, so neither side ever waits for the other and nothing is
// allocated per frame (a slot's image is made only when the picture size changes).
//
// Writers: one at a time (the render threads take turns by the stream's events). A writer that
// comes while another is still composing, as a frozen picture's last repaint may overlap the
// first frame of the next stream, gets no slot and drops its frame. Consumer: one thread.
class FrameSink {
  public:
    FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    // --- Render side.
    // The slot to compose the next frame in, its image `size` in Format_BGR888 (contents: an
    // older frame), or null while another writer composes. Hand it back with publish() or
    // abandon().
    ComposedFrame* begin_frame(QSize size);
    // Makes the frame from begin_frame() the newest one.
    void publish(ComposedFrame* frame, QRect rect, FramePainter painter, link::ViewMode view);
    // Gives the slot back without publishing it.
    void abandon(ComposedFrame* frame);
    void set_listener(FrameSinkListener* listener) { listener_.store(listener); }

    // --- Consumer side.
    // The newest frame published since the last call, or null when none came. The frame stays
    // valid and unchanged until the next call. Paint from it directly; a QImage copy kept past
    // the next call would make the writer copy the whole picture when it reuses the slot.
    const ComposedFrame* take_newest();
    // The frame that take_newest() returned last (null before the first).
    const ComposedFrame* current() const { return taken_ ? &slots_[front_] : nullptr; }

    // Frames published so far (any thread).
    std::uint64_t published() const { return published_.load(); }
    // Frames dropped because another writer was composing.
    std::uint64_t dropped() const { return dropped_.load(); }

  private:
    static constexpr std::uint8_t INDEX_MASK = 0x3;
    static constexpr std::uint8_t FRESH = 0x4;

    std::array<ComposedFrame, 3> slots_;
    std::uint8_t back_ = 0;                // the writers' slot, handed on by `writing_`
    std::atomic<std::uint8_t> middle_{1};  // index, with FRESH when not yet taken
    std::uint8_t front_ = 2;               // the consumer's slot
    bool taken_ = false;
    std::atomic<bool> writing_{false};
    std::atomic<std::uint64_t> published_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<FrameSinkListener*> listener_{nullptr};
};

}  // namespace qvx::render
