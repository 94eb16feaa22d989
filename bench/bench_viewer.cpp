// The viewer's live path: frames shown per second in the full view, the process's CPU time per
// shown frame, the time from a frame's arrival in the frame sink to its painting, and the peak
// resident memory, beside the simulated camera's own frame rate (the reference: the viewer must
// show every frame the camera delivers). Offscreen platform, default USB 2.0 speed.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/sim_kit.h"
#include "viewer/main_window.h"
#include "viewer/viewer.h"

namespace {

using namespace qvx;

// Processor time of the whole process, its threads included, and the peak of its resident memory.
// The peak never falls, so two readings tell only how far it rose.
struct Usage {
    double cpu_s = 0;
    long peak_kib = 0;
};

// User and system time are added, whole seconds and microseconds apart: 2 s and 500,000 us give
// 2.5. Linux reports ru_maxrss in KiB.
Usage usage_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            u.ru_maxrss};
}

class Silent : public desktop::MessagePresenter {
  public:
    void present(const desktop::Message&, QWidget*) override {}
};

// With a kit other than the simulated one the count stays 0, and the figures that divide by the
// delivered frames come out as 0.
std::uint64_t camera_frames(viewer::Viewer& v) {
    auto* sim = dynamic_cast<sim::SimKit*>(&v.link().kit());
    return sim ? sim->firmware().frames_completed() : 0;
}

void BM_ViewerFullView(benchmark::State& state) {
    const char* env = std::getenv("QVX_BENCH_VIEWER_SECONDS");
    // Unset means 5 seconds; text without a leading number reads as 0 and is raised to 1.
    const int seconds = env ? std::max(1, std::atoi(env)) : 5;
    for (auto _ : state) {
        viewer::ViewerOptions options;
        options.camera = "sim";
        options.screen_size = QSize(1280, 1024);
        options.work_area = QSize(1280, 1024);
        options.presenter = std::make_unique<Silent>();
        options.lock_name = "qvx-bench-viewer";
        options.screen_saver = std::make_unique<platform::ScreenSaver>();
        options.settings = viewer::ViewerSettings{};
        viewer::Viewer v(std::move(options));
        if (!v.start()) {
            state.SkipWithError("the viewer did not start");
            return;
        }
        auto* view = v.main_window()->view();
        std::vector<double> latency_ms;
        latency_ms.reserve(100000);
        QObject::connect(view, &viewer::MainView::frame_shown, [&] {
            latency_ms.push_back((view->last_paint_ns() - view->last_arrival_ns()) / 1e6);
        });
        v.request_view_change(viewer::VIEW_FULL);
        (void)QTest::qWaitFor(
            [&] {
                // The mode alone is not enough: the stream must be live in it too. qWaitFor() runs
                // the event loop meanwhile, so the window thread's work goes on.
                return v.context().view_mode.load() == viewer::VIEW_FULL && v.context().live.load();
            },
            10000);
        QTest::qWait(1000);  // settle

        latency_ms.clear();
        const Usage before = usage_now();
        const std::uint64_t shown_before = view->frames_shown();
        const std::uint64_t camera_before = camera_frames(v);
        const auto start = std::chrono::steady_clock::now();
        // qWait() keeps the event loop running; a plain sleep on this thread would stop the
        // painting. It may overrun, so the rates use the measured `elapsed`.
        QTest::qWait(seconds * 1000);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Usage after = usage_now();
        const double shown = static_cast<double>(view->frames_shown() - shown_before);
        const double delivered = static_cast<double>(camera_frames(v) - camera_before);

        // A round of view changes, to see that memory stays flat across stream restarts.
        for (auto mode :
             {viewer::VIEW_HALF, viewer::VIEW_QUARTER, viewer::VIEW_SCREEN, viewer::VIEW_FULL}) {
            v.request_view_change(mode);
            (void)QTest::qWaitFor(
                [&] { return v.context().view_mode.load() == mode && v.context().live.load(); },
                10000);
            QTest::qWait(300);
        }
        const Usage end = usage_now();
        std::sort(latency_ms.begin(), latency_ms.end());
        // Takes the sample at the rank rounded down: of 150 sorted samples p50 is index 74 (0.5 x
        // 149 = 74.5) and p99 is index 147. No samples give 0.
        const auto pct = [&](double p) {
            return latency_ms.empty()
                       ? 0.0
                       : latency_ms[static_cast<std::size_t>(p * (latency_ms.size() - 1))];
        };
        state.counters["camera_fps"] = delivered / elapsed;
        state.counters["shown_fps"] = shown / elapsed;
        state.counters["shown_per_delivered"] = delivered > 0 ? shown / delivered : 0;
        // 1.0 is one core fully used; work on several threads can exceed it.
        state.counters["cpu_core_share"] = (after.cpu_s - before.cpu_s) / elapsed;
        state.counters["cpu_ms_per_frame"] =
            shown > 0 ? (after.cpu_s - before.cpu_s) * 1000 / shown : 0;
        state.counters["latency_p50_ms"] = pct(0.5);
        state.counters["latency_p99_ms"] = pct(0.99);
        state.counters["frame_period_ms"] = delivered > 0 ? elapsed * 1000 / delivered : 0;
        state.counters["peak_rss_mib_live"] = after.peak_kib / 1024.0;
        // Read after the round of view changes, so a rise over the live figure is what came on top
        // of the peak since the measured time.
        state.counters["peak_rss_mib_end"] = end.peak_kib / 1024.0;
        v.exit_program();
    }
}
// One iteration already lasts seconds and covers many frames, so the library must not choose a
// count of its own.
BENCHMARK(BM_ViewerFullView)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is made, which picks the platform then; a value already in
    // the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qvx::viewer::install_viewer_fonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
