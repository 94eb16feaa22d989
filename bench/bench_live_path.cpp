// The whole live path at high speed: the simulated camera at unlimited bulk throughput (its
// frames cached while nothing changes), the controller and partner reading in turn with their
// per-frame control exchange, render A and B converting and composing, and the hand-off into a
// frame sink that nobody takes from (the viewer's painting is not part of it).
//
// Reported per view:
//   frames_per_s         full (or view-size) frames through read, convert, compose, hand-off
//   cpu_ms_per_frame     CPU time of the whole process per frame, every thread counted
//   ratio_to_goal        frames_per_s / 1000, the goal for full frames (>= 1 meets it)
//   floor_ms_per_frame   the same run's reference: one thread reading a frame from the
//                        simulated camera and converting it, with nothing else
//   ratio_to_floor       wall time per frame / floor (how close the threads come to it)
//
//   build/bench/bench_live_path --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <time.h>

#include <QGuiApplication>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/camera_link.h"
#include "link/frame_stream.h"
#include "link/stream_context.h"
#include "link/stream_host.h"
#include "pipeline/convert.h"
#include "pipeline/effect_settings.h"
#include "pipeline/render/frame_sink.h"
#include "pipeline/render/live_renderers.h"
#include "pipeline/render/still_output.h"
#include "pipeline/render/view_context.h"
#include "platform/screen_saver.h"
#include "sim/sim_kit.h"
#include "sim/sim_options.h"

namespace {

using namespace qvx;

constexpr double GOAL_FRAMES_PER_S = 1000.0;

class QuietLinkHost : public link::LinkHost {
  public:
    void show_message(const std::string&, const std::string&, link::MessageIcon) override {
        messages.fetch_add(1);
        // No frame will come any more: release a waiting benchmark.
        wake.fetch_add(1u << 30);
        wake.notify_all();
    }
    void request_close() override {}
    std::atomic<int> messages{0};
    std::atomic<std::uint32_t> wake{0};
};

class NullStreamHost : public link::StreamHost {
  public:
    void enable_capture(bool) override {}
    void enable_save_print(bool) override {}
    void enable_full_view_keys(bool) override {}
    void enable_camera_keys(bool) override {}
    void invalidate_screen() override {}
    void apply_full_layout() override {}
    void apply_normal_layout() override {}
    void apply_screen_layout() override {}
    void reset_panel_status() override {}
    void refresh_panel_status() override {}
    void show_mini_bar(bool) override {}
    void redraw_over_first_frame(bool) override {}
};

class NullOutput : public render::StillOutput {
  public:
    int save_bitmap(const pipeline::Bitmap&, link::ViewMode, bool,
                    const pipeline::CameraFrame*) override {
        return 0;
    }
    int save_picture(const QImage&, link::ViewMode, bool) override { return 0; }
    int print_picture(const QImage&, link::ViewMode) override { return 0; }
};

// Counts published frames and wakes the benchmark's thread, so that it waits on a futex
// instead of polling (its own CPU time counts in the figures).
class FrameCounter : public render::FrameSinkListener {
  public:
    explicit FrameCounter(std::atomic<std::uint32_t>& frames) : frames_(frames) {}
    void frame_published(const render::FrameInfo&) override {
        frames_.fetch_add(1, std::memory_order_release);
        frames_.notify_one();
    }
    // Waits until `n` more frames were published (or the stream failed).
    void wait_frames(std::uint32_t n) const {
        const std::uint32_t target = frames_.load(std::memory_order_acquire) + n;
        for (std::uint32_t seen = frames_.load(std::memory_order_acquire);
             static_cast<std::int32_t>(target - seen) > 0;
             seen = frames_.load(std::memory_order_acquire)) {
            frames_.wait(seen, std::memory_order_acquire);
        }
    }

  private:
    std::atomic<std::uint32_t>& frames_;
};

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::unique_ptr<sim::SimKit> make_kit(const std::string& options) {
    std::string error;
    auto parsed = sim::SimOptions::parse(options, &error);
    if (!parsed) {
        std::fprintf(stderr, "bench_live_path: %s\n", error.c_str());
        std::abort();
    }
    return sim::make_sim_kit(*parsed);
}

// One thread reading a frame from the simulated camera and converting it: what a frame costs
// at the least, measured on this machine in this run.
double floor_ms_per_frame(const std::string& options, const link::FrameFormat& frame) {
    auto kit = make_kit(options);
    kit->open();
    std::array<std::uint8_t, 4> reply{};
    kit->control_in(link::CAMERA_REQUEST, link::FN_FRAME_SIZE, frame.size_argument, reply);
    std::vector<std::uint8_t> raw(frame.bytes);
    std::vector<std::uint8_t> out(frame.bytes / 4 * 6);
    constexpr int ROUNDS = 200;
    for (int i = 0; i < 10; ++i) kit->bulk_in(std::span<std::uint8_t>(raw));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        kit->bulk_in(std::span<std::uint8_t>(raw));
        pipeline::convert_color(out.data(), raw.data(), raw.size());
        benchmark::DoNotOptimize(out.data());
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / ROUNDS;
}

void live_path(benchmark::State& state, link::ViewMode view, std::uint8_t mode, bool zoom_text,
               const std::string& options) {
    QuietLinkHost messages;
    NullStreamHost host;
    NullOutput output;
    link::StreamContext context;
    link::StreamSettings settings;
    pipeline::EffectSettings effects;
    effects.mode.store(mode);
    context.zoom_shown.store(zoom_text);
    render::FrameSink sink;
    render::ViewContext view_context;
    render::LiveRenderers renderers(effects, sink, output, context, view_context, host, messages);
    platform::ScreenSaver screen_saver;
    link::CameraLink camera(make_kit(options), messages);
    camera.open_device();
    camera.detect_bus_speed();
    link::FrameStream stream(camera, context, settings, host, renderers, screen_saver);
    context.view_mode.store(view);
    stream.start_stream();

    FrameCounter counter(messages.wake);
    sink.set_listener(&counter);
    auto wait_frames = [&](std::uint32_t n) { counter.wait_frames(n); };
    wait_frames(50);  // past the start

    const std::uint64_t first = sink.published();
    const double cpu_start = process_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (auto _ : state) wait_frames(1);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    const double cpu = process_cpu_seconds() - cpu_start;
    const double frames = static_cast<double>(sink.published() - first);
    stream.shutdown();
    sink.set_listener(nullptr);
    if (messages.messages.load() != 0) state.SkipWithError("the stream reported a failure");

    const double fps = frames / wall.count();
    const double floor_ms = floor_ms_per_frame(options, link::view_frame(view));
    state.counters["frames_per_s"] = fps;
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / frames;
    state.counters["ratio_to_goal"] = fps / GOAL_FRAMES_PER_S;
    state.counters["floor_ms_per_frame"] = floor_ms;
    state.counters["ratio_to_floor"] = (wall.count() * 1000.0 / frames) / floor_ms;
}

// The camera's own timing for a control exchange (200 us), and one ten times shorter, so that
// the figures show what is ours and what waits for the (simulated) device.
const std::string SIM_TIMING = "speed=high,throughput=unlimited";
const std::string FAST_CONTROL = "speed=high,throughput=unlimited,control_us=20";

void full_normal(benchmark::State& s) {
    live_path(s, link::VIEW_FULL, pipeline::EFFECT_NORMAL, false, SIM_TIMING);
}
void full_normal_fast_control(benchmark::State& s) {
    live_path(s, link::VIEW_FULL, pipeline::EFFECT_NORMAL, false, FAST_CONTROL);
}
void full_zoom_text(benchmark::State& s) {
    live_path(s, link::VIEW_FULL, pipeline::EFFECT_NORMAL, true, SIM_TIMING);
}
void full_histogram(benchmark::State& s) {
    live_path(s, link::VIEW_FULL, pipeline::EFFECT_NORMAL_HISTOGRAM, false, SIM_TIMING);
}
void half_normal(benchmark::State& s) {
    live_path(s, link::VIEW_HALF, pipeline::EFFECT_NORMAL, false, SIM_TIMING);
}

BENCHMARK(full_normal)
    ->Name("live_path/full/normal")
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(full_normal_fast_control)
    ->Name("live_path/full/normal/control_20us")
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(full_zoom_text)
    ->Name("live_path/full/zoom_text")
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(full_histogram)
    ->Name("live_path/full/histogram")
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(half_normal)
    ->Name("live_path/half/normal")
    ->Iterations(3000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The value texts need fonts, and fonts need a QGuiApplication; no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
