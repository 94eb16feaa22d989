#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "link/camera_link.h"
#include "link/frame_stream.h"
#include "link/stream_context.h"
#include "link/stream_host.h"
#include "link/stream_renderers.h"
#include "pipeline/effect_settings.h"
#include "pipeline/render/frame_sink.h"
#include "pipeline/render/live_renderers.h"
#include "pipeline/render/still_output.h"
#include "pipeline/render/view_context.h"
#include "platform/clock.h"
#include "sim/sim_kit.h"
#include "sim/sim_options.h"
#include "support/recording_host.h"
#include "support/wait_bound.h"

namespace qvx::test {

// Polls `done` every millisecond of real time; false when `timeout_ms` passed first.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One ordered log shared by the stream host and the still output, so that a test sees which
// keys were switched around a save. Thread-safe. Only the calls that are not made per frame
// are logged; the per-frame ones are counted.
class EventLog {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    bool contains(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e == entry) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class RecordingStreamHost : public link::StreamHost {
  public:
    explicit RecordingStreamHost(EventLog& log) : log_(log) {}

    void enable_capture(bool e) override {
        capture_enabled.store(e);
        log_.add(e ? "capture on" : "capture off");
    }
    void enable_save_print(bool e) override {
        save_print_enabled.store(e);
        log_.add(e ? "save/print on" : "save/print off");
    }
    void enable_full_view_keys(bool e) override { log_.add(e ? "full keys on" : "full keys off"); }
    void enable_camera_keys(bool e) override { log_.add(e ? "camera keys on" : "camera keys off"); }
    void invalidate_screen() override { log_.add("invalidate"); }
    void apply_full_layout() override { layout("full layout"); }
    void apply_normal_layout() override { layout("normal layout"); }
    void apply_screen_layout() override { layout("screen layout"); }
    void reset_panel_status() override { resets.fetch_add(1); }
    void refresh_panel_status() override { refreshes.fetch_add(1); }
    void show_mini_bar(bool show) override {
        (show ? mini_bar_shown : mini_bar_hidden).fetch_add(1);
        // A slow window system, for tests that need render A to paint slower than frames come.
        if (const int us = mini_bar_delay_us.load(); us > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        }
    }
    void redraw_over_first_frame(bool invalidate_panel) override {
        first_frame_redraws.fetch_add(1);
        log_.add(invalidate_panel ? "first frame (panel)" : "first frame");
    }

    std::atomic<bool> capture_enabled{false};
    std::atomic<bool> save_print_enabled{false};
    std::atomic<int> resets{0};
    std::atomic<int> refreshes{0};
    std::atomic<int> mini_bar_shown{0};
    std::atomic<int> mini_bar_hidden{0};
    std::atomic<int> first_frame_redraws{0};
    std::atomic<int> mini_bar_delay_us{0};

    // While held, a layout call (the end of a view change, on the controller's thread) waits,
    // after being logged, until release_layouts().
    void hold_layouts() { layouts_held_.store(true); }
    void release_layouts() {
        layouts_held_.store(false);
        layouts_held_.notify_all();
    }
    std::atomic<int> layouts_waiting{0};

  private:
    void layout(const char* entry) {
        log_.add(entry);
        layouts_waiting.fetch_add(1);
        layouts_held_.wait(true);
        layouts_waiting.fetch_sub(1);
    }

    EventLog& log_;
    std::atomic<bool> layouts_held_{false};
};

// Records every save and print with what it got. A call can be held until the test releases
// it, as a dialog would hold the frozen-picture thread.
class RecordingStillOutput : public render::StillOutput {
  public:
    struct Call {
        std::string what;  // "save_bitmap", "save_picture", "print_picture"
        QSize size;
        link::ViewMode view_mode;
        bool quick;
        QImage picture;  // a deep copy of what was passed (for the bitmap: as painted)
        // save_bitmap: whether the camera's frame came along, and what it shows (converted
        // with convert_color, upright).
        bool camera = false;
        QImage camera_picture;
    };

    explicit RecordingStillOutput(EventLog& log) : log_(log) {}

    int save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode view, bool quick,
                    const pipeline::CameraFrame* camera) override;
    int save_picture(const QImage& picture, link::ViewMode view, bool quick) override {
        record({"save_picture", picture.size(), view, quick, picture.copy(), false, {}});
        return 1;
    }
    int print_picture(const QImage& picture, link::ViewMode view) override {
        record({"print_picture", picture.size(), view, false, picture.copy(), false, {}});
        return 1;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t call_count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // While held, every call waits (after being recorded) until release().
    void hold() { held_.store(true); }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_.store(false);
        }
        changed_.notify_all();
    }
    std::atomic<int> waiting{0};

  private:
    void record(Call call) {
        log_.add(call.what + (call.quick ? " quick" : ""));
        std::unique_lock lock(mutex_);
        calls_.push_back(std::move(call));
        waiting.fetch_add(1);
        changed_.wait(lock, [this] { return !held_.load(); });
        waiting.fetch_sub(1);
    }

    EventLog& log_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::atomic<bool> held_{false};
};

// Stands in front of the simulated camera and watches the bulk endpoint: the length of every
// read, the reads in flight, every abort. Optionally turns one read into a "late writer": it
// blocks until the frame endpoint is aborted and the test lets it go on, then writes all of its
// buffer (as a kit that finishes a transfer after the caller gave up would) and fails. It can
// also hold the read that follows the next frame-size command (the still-frame grab's) until the
// test lets it go, and fail the next frame-size command. Lock-free on the read path, so it
// allocates nothing per read.
class ObservedKit : public link::UsbKit {
  public:
    explicit ObservedKit(std::unique_ptr<sim::SimKit> inner) : inner_(std::move(inner)) {}

    sim::SimKit& sim() { return *inner_; }

    bool open() override { return inner_->open(); }
    bool is_open() const override { return inner_->is_open(); }
    int endpoint_count() const override { return inner_->endpoint_count(); }
    std::vector<link::EndpointInfo> endpoints() const override { return inner_->endpoints(); }
    bool control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::array<std::uint8_t, 4>& reply) override {
        if (value == link::FN_FRAME_SIZE) {
            if (fail_frame_size_.exchange(false)) return false;
            if (hold_armed_.exchange(false)) hold_next_read_.store(true);
        }
        return inner_->control_in(request, value, index, reply);
    }
    bool bulk_in(std::span<std::uint8_t> buffer) override {
        const std::uint64_t n = reads_.fetch_add(1);
        if (n < lengths_.size()) lengths_[n].store(static_cast<std::uint32_t>(buffer.size()));
        in_flight_.fetch_add(1);
        const std::uint64_t started = platform::now_ms();
        if (hold_next_read_.exchange(false)) {
            held_.store(true);
            held_.notify_all();
            held_.wait(true);
        }
        bool ok = false;
        if (late_writer_at_.load() == n + 1) {
            ok = late_write(buffer);
        } else {
            ok = inner_->bulk_in(buffer);
        }
        const std::uint64_t now = platform::now_ms();
        const std::uint64_t took = now - started;
        for (std::uint64_t seen = longest_read_ms_.load();
             took > seen && !longest_read_ms_.compare_exchange_weak(seen, took);) {
        }
        last_return_ms_.store(now);
        in_flight_.fetch_sub(1);
        returned_.fetch_add(1);
        return ok;
    }
    void abort(int entry) override {
        if (entry >= 0 && entry < 3) {
            if (aborts_[static_cast<std::size_t>(entry)].fetch_add(1) == 0 &&
                entry == link::FRAME_ENDPOINT_ENTRY) {
                first_abort_gap_ms_.store(platform::now_ms() - last_return_ms_.load());
            }
        }
        inner_->abort(entry);
    }
    std::string open_error() const override { return inner_->open_error(); }

    // Read number `n` (1 = the first) becomes the late writer.
    void make_late_writer(std::uint64_t n) { late_writer_at_.store(n); }
    void let_late_writer_finish() { late_go_.store(true); }
    bool late_writer_done() const { return late_done_.load(); }

    // The first read after the next FN_FRAME_SIZE waits, before it reaches the camera, until
    // release_held_read().
    void hold_read_after_frame_size() { hold_armed_.store(true); }
    // Blocks until the held read is waiting (real time, at most `timeout_ms`).
    bool wait_read_held(int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!held_.load()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void release_held_read() {
        held_.store(false);
        held_.notify_all();
    }
    // The next FN_FRAME_SIZE fails as a control transfer.
    void fail_next_frame_size() { fail_frame_size_.store(true); }

    std::uint64_t reads() const { return reads_.load(); }
    std::uint64_t returned() const { return returned_.load(); }
    int in_flight() const { return in_flight_.load(); }
    // The longest time a read took, in system milliseconds.
    std::uint64_t longest_read_ms() const { return longest_read_ms_.load(); }
    // From the return of the last read before it to the first abort of the frame endpoint, in
    // system milliseconds: how long the reader waited for the read it then gave up on (at least
    // that long, since the read began after the one before it returned).
    std::uint64_t first_abort_gap_ms() const { return first_abort_gap_ms_.load(); }
    int aborts(int entry) const { return aborts_[static_cast<std::size_t>(entry)].load(); }
    // Lengths of the first reads (up to 4096), in order.
    std::vector<std::uint32_t> lengths() const {
        std::vector<std::uint32_t> out;
        const std::uint64_t n = std::min<std::uint64_t>(reads_.load(), lengths_.size());
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(lengths_[i].load());
        return out;
    }

  private:
    bool late_write(std::span<std::uint8_t> buffer) {
        while (aborts_[link::FRAME_ENDPOINT_ENTRY].load() == 0 || !late_go_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& byte : buffer) byte = 0x5A;
        late_done_.store(true);
        return false;
    }

    std::unique_ptr<sim::SimKit> inner_;
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<std::uint64_t> returned_{0};
    std::atomic<int> in_flight_{0};
    std::atomic<std::uint64_t> longest_read_ms_{0};
    std::array<std::atomic<int>, 3> aborts_{};
    std::array<std::atomic<std::uint32_t>, 4096> lengths_{};
    std::atomic<std::uint64_t> late_writer_at_{0};
    std::atomic<bool> late_go_{false};
    std::atomic<bool> late_done_{false};
    std::atomic<bool> hold_armed_{false};
    std::atomic<bool> hold_next_read_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> fail_frame_size_{false};
    std::atomic<std::uint64_t> last_return_ms_{0};
    std::atomic<std::uint64_t> first_abort_gap_ms_{0};
};

// Remembers which thread painted each frame, without allocating.
class PainterLog : public render::FrameSinkListener {
  public:
    void frame_published(const render::FrameInfo& info) override {
        const std::uint64_t n = count_.fetch_add(1);
        if (n < painters_.size()) painters_[n].store(info.painter);
    }
    std::uint64_t count() const { return count_.load(); }
    std::vector<render::FramePainter> painters() const {
        std::vector<render::FramePainter> out;
        const std::uint64_t n = std::min<std::uint64_t>(count_.load(), painters_.size());
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(painters_[i].load());
        return out;
    }

  private:
    std::atomic<std::uint64_t> count_{0};
    std::array<std::atomic<render::FramePainter>, 8192> painters_{};
};

// Everything a live picture needs, on the simulated camera: the link, the stream, the renderers
// and the sink, with recording doubles for the windows and the still output.
struct StreamRig {
    explicit StreamRig(const std::string& sim_options) {
        std::string error;
        auto options = sim::SimOptions::parse(sim_options, &error);
        EXPECT_TRUE(options.has_value()) << error;
        auto observed =
            std::make_unique<ObservedKit>(sim::make_sim_kit(options.value_or(sim::SimOptions{})));
        kit = observed.get();
        link = std::make_unique<link::CameraLink>(std::move(observed), messages);
        renderers = std::make_unique<render::LiveRenderers>(effects, sink, output, context, view,
                                                            host, messages);
        stream = std::make_unique<link::FrameStream>(*link, context, settings, host, *renderers,
                                                     screen_saver);
        sink.set_listener(&painters);
    }
    ~StreamRig() { stream->shutdown(); }

    // Opens the camera, detects the bus speed and starts the stream in the view `mode`.
    void start(link::ViewMode mode) {
        ASSERT_TRUE(link->open_device());
        link->detect_bus_speed();
        context.view_mode.store(mode);
        stream->start_stream();
    }
    // Waits until `n` more frames than now were published; false after `timeout_ms`.
    bool wait_frames(std::uint64_t n, int timeout_ms = WAIT_MS) {
        const std::uint64_t target = sink.published() + n;
        return wait_until([&] { return sink.published() >= target; }, timeout_ms);
    }
    // Takes frames until one satisfies `accept`; it stays valid until the next take.
    const render::ComposedFrame* wait_frame(
        const std::function<bool(const render::ComposedFrame&)>& accept, int timeout_ms = WAIT_MS) {
        const render::ComposedFrame* found = nullptr;
        wait_until(
            [&] {
                const render::ComposedFrame* f = sink.take_newest();
                if (f && accept(*f)) found = f;
                return found != nullptr;
            },
            timeout_ms);
        return found;
    }
    // Capture on the live picture, then the first frame of the frozen picture `painter` paints;
    // nullptr after `timeout_ms`.
    const render::ComposedFrame* freeze(render::FramePainter painter, int timeout_ms = WAIT_MS) {
        stream->toggle_live();
        return wait_frame(
            [painter](const render::ComposedFrame& f) { return f.info.painter == painter; },
            timeout_ms);
    }
    std::vector<std::uint32_t> words() const { return kit->sim().command_words(); }

    EventLog log;
    RecordingHost messages;
    RecordingStreamHost host{log};
    RecordingStillOutput output{log};
    ObservedKit* kit = nullptr;
    std::unique_ptr<link::CameraLink> link;
    link::StreamContext context;
    render::ViewContext view;
    link::StreamSettings settings;
    pipeline::EffectSettings effects;
    render::FrameSink sink;
    PainterLog painters;
    platform::ScreenSaver screen_saver;
    std::unique_ptr<render::LiveRenderers> renderers;
    std::unique_ptr<link::FrameStream> stream;  // last: stopped and destroyed first
};

// Shuts the rig's stream down, failing the test (and ending the process, since a stuck thread
// cannot be joined) when that takes longer than `timeout_ms`.
inline void shutdown_within(StreamRig& rig, int timeout_ms) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        rig.stream->shutdown();
        done.store(true);
    });
    if (!wait_until([&] { return done.load(); }, timeout_ms)) {
        ADD_FAILURE() << "shutdown did not end within " << timeout_ms
                      << " ms: a stream thread hangs";
        std::fprintf(stderr, "shutdown hangs: giving up\n");
        std::_Exit(1);
    }
    stopper.join();
}

// Sets the time divisor for one test and puts it back.
class TimeDivisor {
  public:
    explicit TimeDivisor(std::uint32_t divisor) : previous_(platform::time_divisor()) {
        platform::set_time_divisor(divisor);
    }
    ~TimeDivisor() { platform::set_time_divisor(previous_); }
    TimeDivisor(const TimeDivisor&) = delete;
    TimeDivisor& operator=(const TimeDivisor&) = delete;

  private:
    std::uint32_t previous_;
};

// Pixel helpers for Format_BGR888 pictures.
struct Bgr {
    std::uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};
inline Bgr pixel_at(const QImage& image, int x, int y) {
    const std::uint8_t* p = image.constScanLine(y) + x * 3;
    return {p[0], p[1], p[2]};
}
inline constexpr Bgr BGR_YELLOW{0, 255, 255};
inline constexpr Bgr BGR_RED{0, 0, 255};
inline constexpr Bgr BGR_BLACK{0, 0, 0};
inline constexpr Bgr BGR_GRAPH{0, 192, 255};  // RGB(255, 192, 0)

// The bounding box of the pixels of one colour; empty when there are none.
inline QRect pixels_of(const QImage& image, Bgr colour) {
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (pixel_at(image, x, y) == colour) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < 0) return QRect();
    return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

}  // namespace qvx::test
