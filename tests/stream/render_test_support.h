#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "link/stream_renderers.h"
#include "stream/stream_test_support.h"

namespace qvx::test {

// A raw frame of one colour: every group (Cr, Y, Cb, Y).
inline link::FrameBytes uniform_frame(const link::FrameFormat& f, std::uint8_t cr, std::uint8_t y,
                                      std::uint8_t cb) {
    link::FrameBytes bytes(f.bytes);
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        bytes[i] = cr;
        bytes[i + 1] = y;
        bytes[i + 2] = cb;
        bytes[i + 3] = y;
    }
    return bytes;
}

// A grey frame whose first `rows` rows (as the camera sends them) are white.
inline link::FrameBytes first_rows_white(const link::FrameFormat& f, int rows) {
    link::FrameBytes bytes = uniform_frame(f, 128, 16, 128);
    const std::size_t row_bytes = static_cast<std::size_t>(f.width) * 2;
    for (std::size_t i = 0; i < row_bytes * static_cast<std::size_t>(rows); i += 4) {
        bytes[i + 1] = 255;
        bytes[i + 3] = 255;
    }
    return bytes;
}

// Drives the render side as the stream does: a painter's per-frame calls straight from the
// test, and a frozen picture's rounds on a thread of its own (its save and print calls block
// like dialogs).
struct RenderRig {
    explicit RenderRig(bool high_speed_, link::FrameFormat frame_)
        : high_speed(high_speed_), frame(frame_) {
        context.live.store(true);
    }
    ~RenderRig() { stop(); }

    // Render A (or B) with its buffer; false when it could not start.
    bool start_render_a(const link::FrameBytes& bytes) {
        return start_live(link::ReaderSide::A, bytes);
    }
    bool start_render_b(const link::FrameBytes& bytes) {
        return start_live(link::ReaderSide::B, bytes);
    }
    // Paints the buffer as the next frame; false when the painter gave up.
    bool paint_one() { return painter && painter->paint_frame(*buffer); }
    // Changes the frame's bytes between frames.
    void refill(const link::FrameBytes& bytes) { *buffer = bytes; }

    // The chunk renderer, fed chunk by chunk from `frame_bytes`.
    bool start_chunk_renderer() {
        chunk = std::make_shared<link::FrameBytes>(frame.chunk_bytes);
        chunks = renderers.start_chunks(frame);
        return chunks != nullptr;
    }
    bool feed_chunk(const link::FrameBytes& frame_bytes, std::size_t index) {
        const std::size_t n = frame.chunk_bytes;
        std::copy(frame_bytes.begin() + static_cast<std::ptrdiff_t>(index * n),
                  frame_bytes.begin() + static_cast<std::ptrdiff_t>((index + 1) * n),
                  chunk->begin());
        return chunks && chunks->paint_chunk(*chunk);
    }
    bool feed_frame(const link::FrameBytes& frame_bytes) {
        for (std::size_t i = 0; i < frame.chunk_count(); ++i) {
            if (!feed_chunk(frame_bytes, i)) return false;
        }
        return true;
    }

    // A frozen picture shown and served round after round until `frozen` is cleared or it
    // leaves, as the stream's frozen-picture thread does (without the camera poll).
    void start_frozen_high_speed(const link::FrameFormat& format, const link::FrameBytes& bytes) {
        context.frozen.store(true);
        context.live.store(false);
        auto raw = std::make_shared<link::FrameBytes>(bytes);
        thread = std::thread(
            [this, format, raw] { show_rounds(renderers.freeze_high_speed(format, *raw)); });
    }
    void start_frozen_full_speed(std::shared_ptr<const link::StillPicture> picture) {
        context.frozen.store(true);
        context.live.store(false);
        thread =
            std::thread([this, picture] { show_rounds(renderers.freeze_full_speed(picture)); });
    }

    // The newest frame (waits for one to come).
    const render::ComposedFrame* newest(int timeout_ms = 10'000) {
        const render::ComposedFrame* found = nullptr;
        wait_until(
            [&] {
                if (auto* f = sink.take_newest()) found = f;
                return found != nullptr;
            },
            timeout_ms);
        return found;
    }

    // Ends what runs: the painters go (the chunk renderer's last picture is kept), the frozen
    // picture's thread ends after its round.
    void stop() {
        context.frozen.store(false);
        if (thread.joinable()) thread.join();
        painter.reset();
        if (chunks) last_picture = chunks->picture();
        chunks.reset();
    }

    EventLog log;
    RecordingHost messages;
    RecordingStreamHost host{log};
    RecordingStillOutput output{log};
    link::StreamContext context;
    render::ViewContext view;
    pipeline::EffectSettings effects;
    render::FrameSink sink;
    render::LiveRenderers renderers{effects, sink, output, context, view, host, messages};
    const bool high_speed;
    const link::FrameFormat frame;
    std::unique_ptr<link::LivePainter> painter;
    std::unique_ptr<link::ChunkPainter> chunks;
    std::shared_ptr<link::FrameBytes> buffer;
    std::shared_ptr<link::FrameBytes> chunk;
    std::shared_ptr<const link::StillPicture> last_picture;
    std::thread thread;
    std::atomic<bool> ended{false};

  private:
    bool start_live(link::ReaderSide side, const link::FrameBytes& bytes) {
        buffer = std::make_shared<link::FrameBytes>(bytes);
        painter = renderers.start_live(side, frame);
        return painter != nullptr;
    }
    void show_rounds(std::unique_ptr<link::FrozenPicture> still) {
        while (still && context.frozen.load()) {
            still->show();
            still->serve_request();
            if (context.frozen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (still->leaving()) break;
        }
        ended.store(true);
    }
};

}  // namespace qvx::test
