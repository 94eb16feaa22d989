#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "link/stream_session.h"
#include "stream/stream_test_support.h"

namespace qvx::test {

// Stands in for the stream towards a renderer under test.
class FakeServices : public link::StreamServices {
  public:
    void toggle_live() override { toggles.fetch_add(1); }
    void query_camera_state() override { queries.fetch_add(1); }
    void request_panel_refresh() override { refreshes.fetch_add(1); }
    std::atomic<int> toggles{0};
    std::atomic<int> queries{0};
    std::atomic<int> refreshes{0};
};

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

// Runs one renderer body on a thread of its own and plays the stream's part of the hand-over.
struct RenderRig {
    explicit RenderRig(bool high_speed, link::FrameFormat frame) {
        session = std::make_unique<link::StreamSession>(context, host, messages, services,
                                                        high_speed, frame);
        context.live.store(true);
    }
    ~RenderRig() { stop(); }

    // Render A alone: it paints whenever it gets a frame (the test also plays render B's part
    // of setting paint_a).
    void start_render_a(const link::FrameBytes& bytes) {
        buffer = std::make_shared<link::FrameBytes>(bytes);
        context.render_a_running.store(true);
        thread = std::thread([this] {
            renderers.render_live(*session, link::ReaderSide::A, buffer);
            ended.store(true);
        });
    }
    void start_render_b(const link::FrameBytes& bytes) {
        buffer = std::make_shared<link::FrameBytes>(bytes);
        context.render_b_running.store(true);
        side_b = true;
        thread = std::thread([this] {
            renderers.render_live(*session, link::ReaderSide::B, buffer);
            ended.store(true);
        });
    }
    // Hands render A (or B) one frame and waits until it has painted it.
    bool paint_one() {
        if (side_b) {
            session->paint_b.set();
            session->frame_b_ready.set();
            return session->buffer_b_free.wait_for(10'000);
        }
        if (painted_once) session->paint_a.set();
        painted_once = true;
        session->frame_a_ready.set();
        return session->buffer_a_free.wait_for(10'000);
    }
    // Changes the frame's bytes between frames (the renderer is waiting then).
    void refill(const link::FrameBytes& bytes) { *buffer = bytes; }

    // The chunk renderer, fed chunk by chunk from `frame_bytes`.
    void start_chunk_renderer() {
        chunk = std::make_shared<link::FrameBytes>(session->frame.chunk_bytes);
        context.render_a_running.store(true);
        thread = std::thread([this] {
            last_picture = renderers.render_chunks(*session, chunk);
            ended.store(true);
        });
    }
    bool feed_chunk(const link::FrameBytes& frame_bytes, std::size_t index) {
        const std::size_t n = session->frame.chunk_bytes;
        std::copy(frame_bytes.begin() + static_cast<std::ptrdiff_t>(index * n),
                  frame_bytes.begin() + static_cast<std::ptrdiff_t>((index + 1) * n),
                  chunk->begin());
        session->frame_a_ready.set();
        return session->buffer_a_free.wait_for(10'000);
    }
    bool feed_frame(const link::FrameBytes& frame_bytes) {
        for (std::size_t i = 0; i < session->frame.chunk_count(); ++i) {
            if (!feed_chunk(frame_bytes, i)) return false;
        }
        return true;
    }

    // A frozen-picture body on its own thread.
    void start_frozen_high_speed(const link::FrameFormat& format, const link::FrameBytes& bytes) {
        context.frozen.store(true);
        context.live.store(false);
        auto raw = std::make_shared<link::FrameBytes>(bytes);
        thread = std::thread([this, format, raw] {
            renderers.show_frozen_high_speed(*session, format, raw);
            ended.store(true);
        });
    }
    void start_frozen_full_speed(std::shared_ptr<const link::StillPicture> picture) {
        context.frozen.store(true);
        context.live.store(false);
        thread = std::thread([this, picture] {
            renderers.show_frozen_full_speed(*session, picture);
            ended.store(true);
        });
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

    void stop() {
        context.render_a_running.store(false);
        context.render_b_running.store(false);
        context.frozen.store(false);
        session->paint_a.set();
        session->paint_b.set();
        session->frame_a_ready.set();
        session->frame_b_ready.set();
        if (thread.joinable()) thread.join();
    }

    EventLog log;
    RecordingHost messages;
    RecordingStreamHost host{log};
    RecordingStillOutput output{log};
    FakeServices services;
    link::StreamContext context;
    pipeline::EffectSettings effects;
    render::FrameSink sink;
    render::LiveRenderers renderers{effects, sink, output};
    std::unique_ptr<link::StreamSession> session;
    std::shared_ptr<link::FrameBytes> buffer;
    std::shared_ptr<link::FrameBytes> chunk;
    std::shared_ptr<const link::StillPicture> last_picture;
    std::thread thread;
    std::atomic<bool> ended{false};
    bool painted_once = false;
    bool side_b = false;
};

}  // namespace qvx::test
