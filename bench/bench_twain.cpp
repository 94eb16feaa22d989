// The data source's two waits that an application sees, each beside the time the camera itself
// needs on USB 2.0 (the simulated camera's default timing, 35 MB/s) and a plain copy:
//
//   enable_to_xfer_ready/sim         MSG_ENABLEDS without a user interface to MSG_XFERREADY on
//                                    the simulated camera as the programs find it (three busy
//                                    polls of its start-up, 100 ms apart, before it is ready)
//   enable_to_xfer_ready/ready       the same with a camera ready at the first poll
//   usb2_half_frame                  one bulk read of a 512 x 384 frame from the simulated camera
//   memory_transfer_1024x768         the 37 DAT_IMAGEMEMXFER calls of a full picture with a
//                                    65,535-byte buffer, the first building the picture from the
//                                    template file
//   usb2_full_frame                  one bulk read of a 1024 x 768 frame
//   plain_copy_1024x768              memcpy of the picture's 2,359,296 bytes
//
//   build/bench/bench_twain

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/fastest_times.h"
#include "link/command_set.h"
#include "link/stream_types.h"
#include "pipeline/convert.h"
#include "sim/picture.h"
#include "sim/sim_kit.h"
#include "sim/sim_options.h"
#include "twain/data_source.h"
#include "twain/headless_scan_front.h"

namespace {

using namespace qvx;
using namespace qvx::twain;

constexpr int REPETITIONS = 5;
const std::filesystem::path TEMPLATES = QVX_TWAIN_TEMPLATE_DIR;

// Drops each box it is given, so that no run stops to wait for a person.
class Quiet : public BoxPresenter {
  public:
    void show(const SourceBox&) override {}
};

// The application's side of the notifications: waits for MSG_XFERREADY.
class ReadySignal : public SourceManagerLink {
  public:
    // Counts the ready messages instead of setting a flag, so one that arrives before wait() is
    // called is not lost. Other messages wake the waiter too, but they leave the count alone and
    // it goes back to waiting.
    void notify(const TW_IDENTITY&, const TW_IDENTITY&, TW_UINT16 msg) override {
        std::lock_guard lock(mutex_);
        if (msg == MSG_XFERREADY) ++ready_;
        changed_.notify_all();
    }
    // `count` is the total since this object was made, not the number still to come, because
    // ready_ is never reset. False means that 30 seconds passed without reaching it.
    bool wait(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ready_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;
};

// A front that leaves the scans to the benchmark.
class IdleFront : public ScanFront {
  public:
    // Accepting the request without starting a scan leaves deliver_scan() as the benchmark's own
    // way to hand in a picture.
    bool enable(const EnableRequest&) override { return true; }
    void disable() override {}
    void scan_released() override {}
};

struct App {
    TW_IDENTITY id = [] {
        TW_IDENTITY a{};
        a.Id = 1;
        a.ProtocolMajor = 1;
        a.ProtocolMinor = 9;
        return a;
    }();
    TW_UINT16 call(DataSource& s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        // The source gets a pointer to a copy, so whatever it writes there, `id` stays the same
        // for the next call.
        TW_IDENTITY copy = id;
        return s.entry(&copy, dg, dat, msg, data);
    }
    void open(DataSource& s) {
        TW_IDENTITY assigned{};
        assigned.Id = 2;
        call(s, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &assigned);
    }
};

void enable_to_xfer_ready(benchmark::State& state, const std::string& camera) {
    auto signal_owner = std::make_unique<ReadySignal>();
    // The reference is taken before ownership moves into the options, since signal_owner is null
    // afterwards.
    ReadySignal& signal = *signal_owner;
    DataSourceOptions options;
    options.template_folder = TEMPLATES;
    options.source_manager = std::move(signal_owner);
    options.boxes = std::make_unique<Quiet>();
    HeadlessFrontOptions front;
    front.camera = camera;
    front.lock_name = "qvx-bench-twain-" + std::to_string(::getpid());
    options.front_factory = [front](ScanSink& sink, BoxPresenter& boxes) {
        return std::make_unique<HeadlessScanFront>(sink, boxes, front);
    };
    DataSource source(std::move(options));
    App app;
    app.open(source);
    // Runs along with ReadySignal's total: the first iteration waits for 1, the tenth for 10. A
    // timeout ends the loop, so the two do not drift apart.
    int scans = 0;
    for (auto _ : state) {
        TW_USERINTERFACE ui{0, 0, nullptr};
        // The clock covers the MSG_ENABLEDS call and the wait, so work done inside the call and
        // work done on other threads after it both count.
        const auto start = std::chrono::steady_clock::now();
        app.call(source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
        if (!signal.wait(++scans)) {
            state.SkipWithError("no MSG_XFERREADY");
            break;
        }
        // Only this interval is reported, because the benchmark is registered with
        // UseManualTime(). The disabling below is therefore not timed; it has to come before the
        // next MSG_ENABLEDS.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        app.call(source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
}

void usb2_frame(benchmark::State& state, link::FrameFormat frame) {
    sim::SimKit kit(sim::SimOptions{});
    kit.open();
    std::array<std::uint8_t, 4> reply{};
    // The size is chosen once before the loop, so that the timed part is the bulk read alone. The
    // buffer holds exactly one frame of that size.
    kit.control_in(link::CAMERA_REQUEST, link::FN_FRAME_SIZE, frame.size_argument, reply);
    std::vector<std::uint8_t> buffer(frame.bytes);
    for (auto _ : state) {
        if (!kit.bulk_in(buffer)) {
            state.SkipWithError("the read failed");
            break;
        }
    }
}

// Renders a camera frame of 2 bytes a pixel (1,572,864 bytes) and converts it to 3 bytes a pixel
// (2,359,296 bytes). The result is shared and const, so one picture serves all iterations of a
// run.
std::shared_ptr<const ScanPicture> full_still() {
    sim::FrameRecipe recipe;
    recipe.width = 1024;
    recipe.height = 768;
    std::vector<std::uint8_t> frame(1024 * 768 * 2);
    sim::RenderScratch scratch;
    sim::render_frame(recipe, frame, scratch);
    auto still = std::make_shared<ScanPicture>();
    still->width = 1024;
    still->height = 768;
    still->pixels.resize(1024 * 768 * 3);
    pipeline::convert_color(still->pixels.data(), frame.data(), frame.size());
    return still;
}

void memory_transfer(benchmark::State& state) {
    DataSourceOptions options;
    options.template_folder = TEMPLATES;
    options.source_manager = std::make_unique<ReadySignal>();
    options.boxes = std::make_unique<Quiet>();
    options.front_factory = [](ScanSink&, BoxPresenter&) { return std::make_unique<IdleFront>(); };
    DataSource source(std::move(options));
    App app;
    app.open(source);
    TW_USERINTERFACE ui{0, 0, nullptr};
    app.call(source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    const auto still = full_still();
    std::vector<std::uint8_t> buffer(65535);
    for (auto _ : state) {
        state.PauseTiming();
        source.deliver_scan(still);
        state.ResumeTiming();
        TW_UINT16 rc = TWRC_SUCCESS;
        int calls = 0;
        // TWRC_SUCCESS means that more strips follow, and TWRC_XFERDONE marks the last one. A
        // failure ends the loop as well, which is why rc is looked at afterwards.
        while (rc == TWRC_SUCCESS) {
            TW_IMAGEMEMXFER xfer{};
            // The memory belongs to the caller and is given as a plain pointer, so each strip
            // overwrites the one before it in the same buffer.
            xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 65535, buffer.data()};
            rc = app.call(source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
            ++calls;
        }
        benchmark::DoNotOptimize(buffer.data());
        state.PauseTiming();
        TW_PENDINGXFERS pending{};
        app.call(source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        // 36 buffers hold at most 36 x 65,535 = 2,359,260 bytes, 36 short of the picture's
        // 2,359,296, so 37 calls are the fewest possible. With another number, or an end other
        // than TWRC_XFERDONE, the time would not be that of one whole picture.
        if (rc != TWRC_XFERDONE || calls != 37) {
            state.SkipWithError("the memory transfer did not end in 37 calls");
            break;
        }
        state.ResumeTiming();
    }
}

void plain_copy(benchmark::State& state) {
    const auto still = full_still();
    std::vector<std::uint8_t> out(still->pixels.size());
    for (auto _ : state) {
        std::memcpy(out.data(), still->pixels.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so that it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // fastest_of gets one mean per repetition, so "min" is the best of five means over ten
    // iterations each, not the fastest single iteration. Manual time makes the reported real time
    // the one given to SetIterationTime().
    benchmark::RegisterBenchmark("enable_to_xfer_ready/sim", enable_to_xfer_ready,
                                 std::string("sim"))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(10)
        ->Repetitions(REPETITIONS)
        ->ComputeStatistics("min", qvx::bench::fastest_of);
    benchmark::RegisterBenchmark("enable_to_xfer_ready/ready", enable_to_xfer_ready,
                                 std::string("sim:busy=0"))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(10)
        ->Repetitions(REPETITIONS)
        ->ComputeStatistics("min", qvx::bench::fastest_of);
    benchmark::RegisterBenchmark("usb2_half_frame", usb2_frame, link::FRAME_HALF)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(REPETITIONS)
        ->ComputeStatistics("min", qvx::bench::fastest_of);
    benchmark::RegisterBenchmark("usb2_full_frame", usb2_frame, link::FRAME_FULL)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(REPETITIONS)
        ->ComputeStatistics("min", qvx::bench::fastest_of);
    benchmark::RegisterBenchmark("memory_transfer_1024x768", memory_transfer)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(REPETITIONS)
        ->ComputeStatistics("min", qvx::bench::fastest_of);
    benchmark::RegisterBenchmark("plain_copy_1024x768", plain_copy)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(REPETITIONS)
        ->ComputeStatistics("min", qvx::bench::fastest_of);
    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter)) return 1;

    // Names are looked up as registered. A benchmark left out by a filter or ended by an error has
    // no entry and counts as 0, which the checks below use to leave out its ratios.
    const auto time = [&reporter](const char* name) {
        const auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double half = time("usb2_half_frame");
    const double full = time("usb2_full_frame");
    const double copy = time("plain_copy_1024x768");
    const double memory = time("memory_transfer_1024x768");
    std::printf("\nThe data source (fastest of %d runs)\n", REPETITIONS);
    // 393,216 is 512 x 384 x 2 bytes, which take 11.235 ms at 35,000,000 bytes a second.
    std::printf("  one 512 x 384 frame at USB 2.0 (35 MB/s)   %9.3f ms (%.3f ms at the rate)\n",
                half, 393216.0 / 35e6 * 1e3);
    for (const char* name : {"enable_to_xfer_ready/sim", "enable_to_xfer_ready/ready"}) {
        const double t = time(name);
        if (t > 0 && half > 0) {
            std::printf("  %-40s %9.3f ms  %7.2fx the frame\n", name, t, t / half);
        }
    }
    // 1024 x 768 x 2 = 1,572,864 bytes, or 44.939 ms at that rate.
    std::printf("  one 1024 x 768 frame at USB 2.0           %9.3f ms (%.3f ms at the rate)\n",
                full, 1572864.0 / 35e6 * 1e3);
    std::printf("  plain copy of the 2,359,296 bytes          %9.3f ms\n", copy);
    // All three times must be there, since copy and full are divisors.
    if (memory > 0 && copy > 0 && full > 0) {
        std::printf(
            "  memory transfer, 37 strips                 %9.3f ms  %7.2fx the copy, "
            "%5.3fx the frame\n",
            memory, memory / copy, memory / full);
    }
    benchmark::Shutdown();
    return 0;
}
