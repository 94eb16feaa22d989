// The recorder against the FFmpeg command line doing the same work, whole processes measured
// the same way in the same run: the processor time (user and system) of each process from its
// start to its end, and its real time.
//
// The same work: 512 x 384 pictures of the simulated camera's page, a time stamp and a caption
// drawn white on black at the top left, Xvid or div3 video and Microsoft ADPCM sound of a 1 kHz
// tone, into an AVI file. The command line is built here from the settings the recorder opens
// its encoders with (recorder/encoder_settings.h): encoder, four-character code, bit rate,
// key-frame interval, no B-frames, one thread; the page is the camera's frame as UYVY, the tone
// a PCM file, both read in a loop, and the two overlays are drawtext filters in the recorder's
// font at its size, one for the stamp (the local time) and one for the caption.
//
// - Paced: 400 pictures at 20 a second. The recorder's sound comes at the pace of a sound card
//   and its pictures follow the wall clock, the camera at its bus timing; FFmpeg reads both
//   inputs at their native rate (-re).
// - Unpaced: 200 pictures as fast as each goes. The recorder's camera has no bus timing, its
//   sound is there when asked for and each frame gets its own picture slot; FFmpeg reads as fast
//   as it can.
//
// The recorder runs as a child process of this program (the same program, started with
// --record-child): the recording engine on the simulated camera, as the benchmarks and tests
// drive it, with no dialog and no preview. Goal: the recorder's processor time at most 1.0x the
// command line's, paced and unpaced, on both codecs. The table at the end gives every figure and
// ratio (the median of the repetitions, 3 unless given, and the fastest); nothing fails on a
// missed goal.
//
//   build/bench/bench_recorder_ffmpeg [--benchmark_repetitions=N]   # about five minutes

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFont>
#include <QFontMetrics>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/fastest_times.h"
#include "recorder/compressor_list.h"
#include "recorder/encoder_settings.h"
#include "recorder/frame_feed.h"
#include "recorder/media_type.h"
#include "recorder/recorder_types.h"
#include "recorder_test_support.h"

extern char** environ;

namespace {

using namespace qvx::recorder;
using qvx::test::recorder::FakeSoundInput;
using qvx::test::recorder::Harness;
using qvx::test::recorder::TempDir;

constexpr const char* CAPTION = "Lecture 3";
constexpr int PACED_FRAMES = 400;
constexpr int UNPACED_FRAMES = 200;

struct Scenario {
    const char* name;  // "xvid+adpcm/paced"
    std::uint8_t video;
    bool paced;
    int frames;
};
constexpr Scenario SCENARIOS[] = {
    {"xvid+adpcm/paced", VIDEO_XVID, true, PACED_FRAMES},
    {"div3+adpcm/paced", VIDEO_MPEG4_LOW, true, PACED_FRAMES},
    {"xvid+adpcm/unpaced", VIDEO_XVID, false, UNPACED_FRAMES},
    {"div3+adpcm/unpaced", VIDEO_MPEG4_LOW, false, UNPACED_FRAMES},
};

// --- The recorder, in the child process ---------------------------------------------------------

std::function<std::uint64_t()> frame_by_frame_clock() {
    auto next = std::make_shared<std::uint64_t>(0);
    return [next] { return (*next)++ * 50; };
}

int record_child(std::uint8_t video, bool paced, int frames, const std::string& path) {
    qvx::test::recorder::ensure_qt_application();
    EngineOptions options;
    options.make_sound_input = FakeSoundInput::factory(paced ? FakeSoundInput::Pace::REAL_TIME
                                                             : FakeSoundInput::Pace::AS_NEEDED);
    if (!paced) options.picture_clock = frame_by_frame_clock();
    Harness h(paced ? "" : "throughput=unlimited", std::move(options));
    h.state().video_compression.store(video);
    h.state().audio_compression.store(AUDIO_ADPCM);
    h.state().stamp_time_on.store(1);
    h.state().caption_on.store(1);
    h.state().set_caption(CAPTION);
    h.start_recording(path);
    // Waits as a program would, not polling: about half the time the pictures still to come
    // take, then closer as the last ones come, so that the recording is stopped within a
    // millisecond of its last picture.
    const auto target = static_cast<std::uint64_t>(frames);
    const std::uint64_t frame_ms = paced ? 50 : 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (;;) {
        const std::uint64_t delivered = h.engine().frames_delivered();
        if (delivered >= target || h.engine().last_recording().finished ||
            std::chrono::steady_clock::now() > deadline) {
            break;
        }
        const std::uint64_t wait = std::max<std::uint64_t>(1, (target - delivered) * frame_ms / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    const bool done = h.engine().frames_delivered() >= target;
    h.stop();
    const RecordingReport report = h.engine().last_recording();
    if (!done || report.failure_code != 0) {
        std::fprintf(stderr, "the recording ended early (code %d)\n", report.failure_code);
        return 1;
    }
    return 0;
}

// --- The command line ---------------------------------------------------------------------------

// The inputs FFmpeg reads: the camera's frame as UYVY (top row first) and a second of the tone.
struct Inputs {
    std::string page;
    std::string tone;
};

Inputs write_inputs(const TempDir& dir) {
    const std::vector<std::uint8_t> frame = qvx::test::recorder::reference_frame();
    std::vector<std::uint8_t> uyvy(frame.size());
    const std::size_t row = static_cast<std::size_t>(FRAME_WIDTH) * 2;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        const std::uint8_t* in =
            frame.data() + row * static_cast<std::size_t>(FRAME_HEIGHT - 1 - y);
        std::uint8_t* out = uyvy.data() + row * static_cast<std::size_t>(y);
        for (std::size_t g = 0; g < row; g += 4) {  // Cr, Y, Cb, Y to U, Y, V, Y
            out[g] = in[g + 2];
            out[g + 1] = in[g + 1];
            out[g + 2] = in[g];
            out[g + 3] = in[g + 3];
        }
    }
    std::vector<std::int16_t> tone(static_cast<std::size_t>(SOUND_RATE) * SOUND_CHANNELS);
    for (std::size_t i = 0; i < tone.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(
            8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i / 2) / SOUND_RATE));
        tone[i] = tone[i + 1] = v;
    }
    Inputs in{dir.file("page.uyvy"), dir.file("tone.pcm")};
    std::ofstream(in.page, std::ios::binary)
        .write(reinterpret_cast<const char*>(uyvy.data()),
               static_cast<std::streamsize>(uyvy.size()));
    std::ofstream(in.tone, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()),
               static_cast<std::streamsize>(tone.size() * sizeof(std::int16_t)));
    return in;
}

const media::Compressor* find_compressor(const std::vector<media::Compressor>& list,
                                         std::string_view name) {
    for (const media::Compressor& c : list) {
        if (media::same_identifier(c.display_name, name)) return &c;
    }
    return nullptr;
}

std::string four_cc_text(std::uint32_t tag) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(tag >> (8 * i));
    return s;
}

// The recorder's font and its pixel size, and where its caption starts after the stamp and the
// two blanks.
struct Overlay {
    int pixel_size = 14;
    int caption_x = 0;
};

Overlay overlay_geometry() {
    Overlay o;
    auto made = OverlaySurface::make(nullptr);
    if (made.surface) o.pixel_size = made.surface->font_pixel_size();
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(o.pixel_size);
    o.caption_x = QFontMetrics(font).horizontalAdvance(QStringLiteral("2010.09.07 14:05:09  "));
    return o;
}

// The argument vector of the FFmpeg command line for a scenario; empty when an encoder the
// recorder would use is not installed.
std::vector<std::string> ffmpeg_command(const Scenario& s, const Inputs& in, const Overlay& o,
                                        const std::string& output) {
    const media::EncoderCatalog catalog;
    const auto videos = media::installed_video_compressors(catalog);
    const auto sounds = media::installed_audio_compressors(catalog);
    const media::Compressor* video =
        find_compressor(videos, s.video == VIDEO_XVID ? media::CODEC_XVID : media::CODEC_DIV3);
    const media::Compressor* sound = find_compressor(sounds, media::CODEC_MS_ADPCM);
    if (!video || !sound) return {};
    const media::VideoEncoderSettings v = media::video_encoder_settings(*video, FRAME_RATE);
    const media::SoundEncoderSettings a = media::sound_encoder_settings(*sound);
    const std::string size = std::to_string(v.width) + "x" + std::to_string(v.height);
    const std::string text_style = "drawtext=font=Arial:fontsize=" + std::to_string(o.pixel_size) +
                                   ":fontcolor=white:box=1:boxcolor=black:boxborderw=0:y=0:";
    const std::string filters =
        text_style + "x=0:text='%{localtime\\:%Y.%m.%d %H\\\\\\:%M\\\\\\:%S}'," + text_style +
        "x=" + std::to_string(o.caption_x) + ":text='" + CAPTION + "'";
    std::vector<std::string> args = {"ffmpeg",    "-hide_banner", "-nostdin",
                                     "-loglevel", "error",        "-y"};
    if (s.paced) args.push_back("-re");
    args.insert(args.end(),
                {"-f", "rawvideo", "-pixel_format", "uyvy422", "-video_size", size, "-framerate",
                 std::to_string(v.frame_rate), "-stream_loop", "-1", "-i", in.page});
    if (s.paced) args.push_back("-re");
    args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(a.sample_rate), "-ac",
                             std::to_string(a.channels), "-stream_loop", "-1", "-i", in.tone});
    const double seconds = static_cast<double>(s.frames) / v.frame_rate;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    args.insert(args.end(), {"-filter:v", filters,
                             "-frames:v", std::to_string(s.frames),
                             "-t",        duration,
                             "-c:v",      v.encoder,
                             "-pix_fmt",  v.pixel_format,
                             "-b:v",      std::to_string(v.bit_rate),
                             "-g",        std::to_string(v.gop_size),
                             "-bf",       std::to_string(v.max_b_frames),
                             "-vtag",     four_cc_text(v.codec_tag),
                             "-c:a",      a.encoder,
                             "-ar",       std::to_string(a.sample_rate),
                             "-ac",       std::to_string(a.channels),
                             "-threads",  std::to_string(v.thread_count),
                             "-f",        "avi",
                             output});
    return args;
}

// --- Running a process
// ----------------------------------------------------------------------------

struct ProcessCost {
    bool ok = false;
    double cpu_seconds = 0;
    double wall_seconds = 0;
};

ProcessCost run_process(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ProcessCost cost;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return cost;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Every run's cost, by "recorder/<scenario>" and "ffmpeg/<scenario>".
std::map<std::string, std::vector<ProcessCost>> runs;

struct Figures {
    double cpu = 0;
    double wall = 0;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median (or, with `fastest`, the smallest) processor and real time of a name's runs.
Figures figures_of(const std::vector<ProcessCost>& costs, bool fastest) {
    std::vector<double> cpu;
    std::vector<double> wall;
    for (const ProcessCost& c : costs) {
        cpu.push_back(c.cpu_seconds);
        wall.push_back(c.wall_seconds);
    }
    if (fastest) {
        return {*std::min_element(cpu.begin(), cpu.end()),
                *std::min_element(wall.begin(), wall.end())};
    }
    return {median_of(cpu), median_of(wall)};
}

void measure(benchmark::State& state, const Scenario& s, bool recorder, const Overlay& overlay) {
    TempDir dir;
    const Inputs inputs = write_inputs(dir);
    const std::string output = dir.file("out.avi");
    std::vector<std::string> args;
    std::string program;
    if (recorder) {
        program = self_path();
        args = {program,
                "--record-child",
                std::to_string(s.video),
                s.paced ? "paced" : "unpaced",
                std::to_string(s.frames),
                output};
    } else {
        program = "ffmpeg";
        args = ffmpeg_command(s, inputs, overlay, output);
        if (args.empty()) {
            state.SkipWithError("an encoder the recorder uses is not installed in FFmpeg");
            return;
        }
    }
    for (auto _ : state) {
        const ProcessCost cost = run_process(program, args);
        if (!cost.ok) {
            state.SkipWithError(recorder ? "the recorder failed"
                                         : "ffmpeg failed (is it installed?)");
            return;
        }
        state.SetIterationTime(cost.wall_seconds);
        state.counters["cpu_s"] = cost.cpu_seconds;
        runs[std::string(recorder ? "recorder/" : "ffmpeg/") + s.name].push_back(cost);
    }
    std::error_code ignored;
    state.counters["file_kb"] =
        static_cast<double>(std::filesystem::file_size(output, ignored)) / 1024.0;
}

void print_table() {
    for (const bool fastest : {false, true}) {
        std::printf("\nRecorder against the ffmpeg command line (whole processes, %s)\n",
                    fastest ? "fastest run" : "median of the runs");
        std::printf("  %-20s %7s %10s %10s %8s %10s %10s %8s\n", "scenario", "frames", "rec cpu s",
                    "ffm cpu s", "cpu x", "rec wall s", "ffm wall s", "wall x");
        for (const Scenario& s : SCENARIOS) {
            const auto r = runs.find(std::string("recorder/") + s.name);
            const auto f = runs.find(std::string("ffmpeg/") + s.name);
            if (r == runs.end() || f == runs.end()) continue;
            const Figures rec = figures_of(r->second, fastest);
            const Figures ffm = figures_of(f->second, fastest);
            std::printf("  %-20s %7d %10.3f %10.3f %7.2fx %10.3f %10.3f %7.2fx\n", s.name, s.frames,
                        rec.cpu, ffm.cpu, rec.cpu / ffm.cpu, rec.wall, ffm.wall,
                        rec.wall / ffm.wall);
        }
    }
    std::printf("  goal: recorder cpu / ffmpeg cpu <= 1.0x in every row\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--record-child") == 0) {
        return record_child(static_cast<std::uint8_t>(std::atoi(argv[2])),
                            std::strcmp(argv[3], "paced") == 0, std::atoi(argv[4]), argv[5]);
    }
    qvx::test::recorder::ensure_qt_application();
    const Overlay overlay = overlay_geometry();
    for (const Scenario& s : SCENARIOS) {
        for (const bool recorder : {true, false}) {
            benchmark::RegisterBenchmark(
                (std::string(recorder ? "recorder/" : "ffmpeg/") + s.name).c_str(),
                [s, recorder, overlay](benchmark::State& state) {
                    measure(state, s, recorder, overlay);
                })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter, 3)) return 1;
    print_table();
    benchmark::Shutdown();
    return 0;
}
