// One full-size scan through the SANE backend, from sane_start to the last byte of sane_read,
// beside the time the camera takes to deliver one 1024 x 768 frame at its USB 2.0 rate (the
// simulated camera's default timing, 35 MB/s: a bulk read of 1,572,864 bytes), measured in the
// same run. The ratio says what the backend adds to the frame's time on the bus: the frame-size
// command, the conversion, the hand-over to the frontend.
//
// The backend is the built libsane-qvx.so.1, loaded with dlopen as SANE's dll loader loads it.
//
//   build/bench/bench_sane [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fastest_times.h"
#include "link/command_set.h"
#include "link/stream_types.h"
#include "sane/sane_api.h"
#include "sane/scan_options.h"
#include "sim/sim_kit.h"

namespace {

using namespace qvx;
using sane::test::SaneApi;

constexpr int REPETITIONS = 5;

// The reference: the simulated camera alone, one whole frame per iteration.
void camera_frame(benchmark::State& state) {
    auto kit = sim::make_sim_kit(sim::SimOptions{});
    if (!kit->open()) {
        state.SkipWithError("the simulated camera did not open");
        return;
    }
    std::array<std::uint8_t, 4> reply{};
    kit->control_in(link::CAMERA_REQUEST, link::FN_FRAME_SIZE, link::ARG_FRAME_FULL, reply);
    std::vector<std::uint8_t> frame(link::FRAME_FULL.bytes);
    for (auto _ : state) {
        if (!kit->bulk_in(frame)) state.SkipWithError("the read failed");
        benchmark::DoNotOptimize(frame.data());
    }
}

// A private SANE set-up for the backend: its own runtime folder (for the camera's lock) and a
// configuration folder.
struct Setup {
    Setup() {
        char name[] = "/tmp/qvx-bench-sane-XXXXXX";
        if (!mkdtemp(name)) return;
        folder = name;
        std::filesystem::create_directory(folder / "run");
        std::ofstream(folder / "dll.conf") << "qvx\n";
        setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
        setenv("QVX_CAMERA", "sim:busy=0", 1);
    }
    ~Setup() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

void scan(benchmark::State& state, const char* mode) {
    const SaneApi& api = SaneApi::instance();
    if (!api.error.empty()) {
        state.SkipWithError(api.error.c_str());
        return;
    }
    Setup setup;
    api.init(nullptr, nullptr);
    SANE_Handle h = nullptr;
    if (api.open("sim", &h) != SANE_STATUS_GOOD) {
        state.SkipWithError("the simulated camera did not open");
        api.exit();
        return;
    }
    char value[32];
    std::snprintf(value, sizeof value, "%s", mode);
    api.control_option(h, sane::OPT_MODE, SANE_ACTION_SET_VALUE, value, nullptr);
    std::vector<SANE_Byte> buffer(65'536);
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (api.start(h) != SANE_STATUS_GOOD) {
            state.SkipWithError("sane_start failed");
            break;
        }
        SANE_Int length = 0;
        bytes = 0;
        while (api.read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &length) ==
               SANE_STATUS_GOOD) {
            bytes += static_cast<std::size_t>(length);
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    api.close(h);
    api.exit();
}

}  // namespace

int main(int argc, char** argv) {
    const auto add = [](const char* name, auto run) {
        benchmark::RegisterBenchmark(name, run)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime()
            ->Repetitions(REPETITIONS)
            ->ComputeStatistics("min", qvx::bench::fastest_of);
    };
    add("camera_frame_1024x768", &camera_frame);
    add("sane_scan_1024x768_color", [](benchmark::State& s) { scan(s, "Color"); });
    add("sane_scan_1024x768_gray", [](benchmark::State& s) { scan(s, "Gray"); });
    add("sane_scan_1024x768_lineart", [](benchmark::State& s) { scan(s, "Lineart"); });

    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter)) return 1;

    const auto frame = reporter.times.find("camera_frame_1024x768");
    if (frame == reporter.times.end() || frame->second <= 0) return 0;
    std::printf("\nOne 1024 x 768 scan, sane_start to the last byte (fastest of %d runs)\n",
                REPETITIONS);
    std::printf("  camera frame at USB 2.0 rate   %8.3f ms\n", frame->second);
    for (const char* mode : {"color", "gray", "lineart"}) {
        const auto scanned = reporter.times.find(std::string("sane_scan_1024x768_") + mode);
        if (scanned == reporter.times.end()) continue;
        std::printf("  scan, %-8s                %8.3f ms   scan / frame %6.3fx\n", mode,
                    scanned->second, scanned->second / frame->second);
    }
    return 0;
}
