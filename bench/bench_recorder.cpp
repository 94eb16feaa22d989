// The recorder's costs on the simulated camera: processor time per recorded frame for each
// video and sound choice, the frame pace it sustains, the file size per minute beside the size
// estimate, and whether its memory stays flat over a ten-minute recording.
//
//   build/bench/bench_recorder                                  # everything (about 3 minutes)
//   build/bench/bench_recorder --benchmark_filter=Cpu           # the per-frame costs only
//
// Ratios printed: core_share is the recording's processor time per frame divided by the frame
// period of 50 ms (the reference: one core's time per frame at 20 frames a second; below 0.20
// meets the goal), size_vs_estimate is the file's kilobytes per minute divided by the size
// estimate's rate for the same choice.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "recorder/recorder_types.h"
#include "recorder/storage_checks.h"
#include "recorder_test_support.h"

namespace {

using namespace qvx::recorder;
using qvx::test::recorder::FakeSoundInput;
using qvx::test::recorder::Harness;
using qvx::test::recorder::TempDir;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Kilobytes from /proc/self/status: "VmHWM" (peak resident) or "VmRSS" (resident now).
double status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1));
    }
    return 0;
}

struct Choice {
    std::uint8_t video;
    std::uint8_t audio;
};
Choice choice_of(const benchmark::State& state) {
    return {static_cast<std::uint8_t>(state.range(0)), static_cast<std::uint8_t>(state.range(1))};
}
const char* name_of(Choice c) {
    if (c.video == VIDEO_NONE) return c.audio == AUDIO_NONE ? "none+pcm" : "none+adpcm";
    if (c.video == VIDEO_XVID) return c.audio == AUDIO_NONE ? "xvid+pcm" : "xvid+adpcm";
    return c.audio == AUDIO_NONE ? "div3+pcm" : "div3+adpcm";
}

// A picture clock that gives every camera frame its own slot, 50 ms after the one before: the
// recording then takes every frame, as fast as camera and recorder manage, which is what the
// per-frame costs and the unpaced runs measure. (With the wall clock a camera faster than 20
// frames a second has its extra frames dropped.) Read on the recording thread only.
std::function<std::uint64_t()> frame_by_frame_clock() {
    auto next = std::make_shared<std::uint64_t>(0);
    return [next] { return (*next)++ * 50; };
}

// One recording of `frames` frames; the sound is paced by the sound card (real time), and the
// pictures by the wall clock, or the sound is handed over as fast as the recording takes it
// and every frame is recorded.
struct Outcome {
    RecordingReport report;
    double wall_seconds = 0;
    double process_cpu = 0;
    std::uint64_t file_bytes = 0;
    std::uint64_t frames_read = 0;
};

Outcome record(Choice choice, std::uint64_t frames, FakeSoundInput::Pace pace,
               const std::string& sim) {
    TempDir dir;
    const std::string path = dir.file("bench.avi");
    EngineOptions options;
    options.make_sound_input = FakeSoundInput::factory(pace);
    if (pace == FakeSoundInput::Pace::AS_NEEDED) options.picture_clock = frame_by_frame_clock();
    Harness h(sim, std::move(options));
    h.state().video_compression.store(choice.video);
    h.state().audio_compression.store(choice.audio);
    h.state().stamp_time_on.store(1);
    h.state().caption_on.store(1);
    h.state().set_caption("Lecture 3");
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    h.start_recording(path);
    h.wait_delivered(frames, 3'600'000);
    h.stop();
    Outcome out;
    out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.process_cpu = process_cpu_seconds() - cpu0;
    out.report = h.engine().last_recording();
    out.frames_read = h.engine().frames_read();
    out.file_bytes = std::filesystem::file_size(path);
    return out;
}

// Processor time per recorded frame, per choice, and the file's size per minute.
void BM_RecordingCpu(benchmark::State& state) {
    const Choice choice = choice_of(state);
    constexpr std::uint64_t FRAMES = 200;  // ten seconds of video
    Outcome out;
    for (auto _ : state) out = record(choice, FRAMES, FakeSoundInput::Pace::AS_NEEDED, "");
    const double frames = static_cast<double>(out.report.frames_delivered);
    const double per_frame_ms = out.report.cpu_seconds / frames * 1e3;
    const double minutes = frames / FRAME_RATE / 60.0;
    const double kb_per_minute = static_cast<double>(out.file_bytes) / 1024.0 / minutes;
    const double estimate_per_minute =
        static_cast<double>(compute_estimate(choice.video, choice.audio, 1).kilobytes);
    state.counters["cpu_ms_per_frame"] = per_frame_ms;
    state.counters["core_share"] = per_frame_ms / 50.0;
    state.counters["file_kb_per_min"] = kb_per_minute;
    state.counters["estimate_kb_per_min"] = estimate_per_minute;
    state.counters["size_vs_estimate"] = kb_per_minute / estimate_per_minute;
    state.SetLabel(name_of(choice));
}

// The pace sustained from the simulated camera at its USB timing, with a sound card that hands
// out a buffer every 50 ms: every frame should come at 20 a second, and the whole process
// (camera model included) should stay under a fifth of one core for Xvid with ADPCM.
void BM_FramePace(benchmark::State& state) {
    const Choice choice = choice_of(state);
    constexpr std::uint64_t FRAMES = 400;  // twenty seconds
    Outcome out;
    for (auto _ : state) out = record(choice, FRAMES, FakeSoundInput::Pace::REAL_TIME, "");
    const double frames = static_cast<double>(out.report.frames_delivered);
    state.counters["frames_per_s"] = frames / out.report.wall_seconds;
    state.counters["expected_frames"] = out.report.wall_seconds * FRAME_RATE;
    state.counters["sound_dropped"] = static_cast<double>(out.report.sound_dropped);
    // Pictures written twice for a frame that came late, camera frames left out for coming
    // early: the pacing that keeps picture time with wall time.
    state.counters["pictures_repeated"] = static_cast<double>(out.report.pictures_repeated);
    state.counters["frames_dropped"] = static_cast<double>(out.report.frames_dropped);
    state.counters["recording_core_share"] = out.report.cpu_seconds / out.report.wall_seconds;
    state.counters["process_core_share"] = out.process_cpu / out.wall_seconds;
    state.SetLabel(name_of(choice));
}

// The fastest pace camera and recorder manage when nothing waits for the sound card.
void BM_UnpacedPace(benchmark::State& state) {
    const Choice choice = choice_of(state);
    Outcome out;
    for (auto _ : state) out = record(choice, 400, FakeSoundInput::Pace::AS_NEEDED, "");
    state.counters["frames_per_s"] =
        static_cast<double>(out.report.frames_delivered) / out.report.wall_seconds;
    state.counters["frames_read_per_s"] = static_cast<double>(out.frames_read) / out.wall_seconds;
    state.SetLabel(name_of(choice));
}

// Ten minutes of Xvid with ADPCM (12,000 frames, recorded faster than real time from a camera
// without bus timing): the resident memory after the first minute, at five and at ten minutes.
void BM_MemoryOverTenMinutes(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        EngineOptions options;
        options.make_sound_input = FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED);
        options.picture_clock = frame_by_frame_clock();
        Harness h("throughput=unlimited", std::move(options));
        h.state().video_compression.store(VIDEO_XVID);
        h.state().audio_compression.store(AUDIO_ADPCM);
        h.state().stamp_time_on.store(1);
        h.start_recording(dir.file("ten_minutes.avi"));
        const std::uint64_t minute = 20 * 60;
        h.wait_delivered(minute, 3'600'000);
        const double after_one = status_kb("VmRSS:");
        const double peak_one = status_kb("VmHWM:");
        h.wait_delivered(5 * minute, 3'600'000);
        const double after_five = status_kb("VmRSS:");
        h.wait_delivered(10 * minute, 3'600'000);
        const double after_ten = status_kb("VmRSS:");
        const double peak_ten = status_kb("VmHWM:");
        h.stop();
        state.counters["rss_1min_mb"] = after_one / 1024;
        state.counters["rss_5min_mb"] = after_five / 1024;
        state.counters["rss_10min_mb"] = after_ten / 1024;
        state.counters["peak_1min_mb"] = peak_one / 1024;
        state.counters["peak_10min_mb"] = peak_ten / 1024;
        state.counters["peak_growth_mb"] = (peak_ten - peak_one) / 1024;
        state.counters["file_mb"] =
            static_cast<double>(std::filesystem::file_size(dir.file("ten_minutes.avi"))) / 1e6;
    }
}

void choices(benchmark::internal::Benchmark* b) {
    for (int video : {VIDEO_NONE, VIDEO_XVID, VIDEO_MPEG4_LOW}) {
        for (int audio : {AUDIO_NONE, AUDIO_ADPCM}) b->Args({video, audio});
    }
}

BENCHMARK(BM_RecordingCpu)->Apply(choices)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FramePace)
    ->Args({VIDEO_XVID, AUDIO_ADPCM})
    ->Args({VIDEO_NONE, AUDIO_NONE})
    ->Args({VIDEO_MPEG4_LOW, AUDIO_ADPCM})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_UnpacedPace)
    ->Args({VIDEO_XVID, AUDIO_ADPCM})
    ->Args({VIDEO_NONE, AUDIO_NONE})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryOverTenMinutes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qvx::test::recorder::ensure_qt_application();
    qvx::test::recorder::warm_up_camera();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
