// The quick save of a full-size frozen picture, from the request (the frozen-picture thread's
// save_bitmap call) to the file closed, flushed and renamed into place, beside libjpeg-turbo
// encoding the same picture from RGB into memory with the same settings in the same run (the
// reference). Two saves: the picture without an effect, which is encoded from the camera's
// YCbCr frame it was converted from, and the same picture as if it had an effect, encoded from
// the bitmap's RGB as every save was before. The ratios say what each costs over the bare
// encoder: the encode, the file write and the flushes that make the file survive a power cut.
// Goal: the save without an effect at most 1.2x the reference.
//
//   build/bench/bench_quick_save [--benchmark_repetitions=N]
//
// A third figure goes through the running viewer on the simulated camera: from the F2 key to
// the file in place, which adds the freeze (a newly read frame of the camera, 45 ms apart at
// its 22 frames per second) and the frozen-picture thread's own steps to the save.
//
// The files go to a fresh folder under the system's temporary folder, so the figures are
// those of that file system.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/fastest_times.h"
#include "desktop/message_center.h"
#include "pipeline/bitmap.h"
#include "pipeline/convert.h"
#include "pipeline/dib_header.h"
#include "pipeline/jpeg_encoder.h"
#include "sim/picture.h"
#include "viewer/main_window.h"
#include "viewer/settings_store.h"
#include "viewer/still_output_actions.h"
#include "viewer/viewer.h"

// Last: jpeglib.h needs FILE and size_t declared first, and its FAR macro would clash with the
// viewer's key names.
#include <jpeglib.h>

namespace {

using qvx::pipeline::Bitmap;

constexpr int WIDTH = 1024;
constexpr int HEIGHT = 768;
constexpr int REPETITIONS = 5;

// The simulated camera's full-size frame (rows bottom-up, as the high-speed stream sends them)
// and the bitmap the frozen-picture thread fills from it: convert_color, then the rows in the
// camera's order, which a bitmap takes as bottom-up.
struct FrozenPicture {
    std::vector<std::uint8_t> frame;
    Bitmap bitmap;
    qvx::pipeline::CameraFrame camera() const { return {frame.data(), WIDTH, HEIGHT, true}; }
};

FrozenPicture frozen_page() {
    FrozenPicture p;
    qvx::sim::FrameRecipe recipe;
    recipe.width = WIDTH;
    recipe.height = HEIGHT;
    p.frame.resize(static_cast<std::size_t>(WIDTH) * HEIGHT * 2);
    qvx::sim::RenderScratch scratch;
    qvx::sim::render_frame(recipe, p.frame, scratch);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(WIDTH) * HEIGHT * 3);
    qvx::pipeline::convert_color(rows.data(), p.frame.data(), p.frame.size());
    auto header = qvx::pipeline::make_bitmap_info_header(WIDTH, HEIGHT);
    header.x_pels_per_meter = header.y_pels_per_meter = qvx::pipeline::BITMAP_PELS_PER_METER_72DPI;
    p.bitmap.fill(header, rows);
    return p;
}

// Counts the message boxes; a quick save that shows one has failed.
class CountingPresenter : public qvx::desktop::MessagePresenter {
  public:
    explicit CountingPresenter(int& count) : count_(count) {}
    void present(const qvx::desktop::Message&, QWidget*) override { ++count_; }

  private:
    int& count_;
};

void libjpeg_encode(benchmark::State& state) {
    const FrozenPicture page = frozen_page();
    const Bitmap& bitmap = page.bitmap;
    std::vector<const std::uint8_t*> rows(HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) rows[static_cast<std::size_t>(y)] = bitmap.row(y);
    const int quality = qvx::pipeline::jpeg_quality_for_factor(qvx::pipeline::JPEG_BEST_FACTOR);
    std::size_t bytes = 0;
    for (auto _ : state) {
        jpeg_compress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = WIDTH;
        info.image_height = HEIGHT;
        info.input_components = 3;
        info.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        for (int c = 0; c < info.num_components; ++c) {  // full colour, as the save keeps it
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            auto row = const_cast<JSAMPROW>(rows[info.next_scanline]);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        bytes = size;
        std::free(buffer);
        benchmark::ClobberMemory();
    }
    state.counters["file_kib"] = static_cast<double>(bytes) / 1024.0;
}

// camera: whether the frozen-picture thread hands the camera's frame along (no effect).
void quick_save(benchmark::State& state, bool camera) {
    const FrozenPicture page = frozen_page();
    const Bitmap& bitmap = page.bitmap;
    const qvx::pipeline::CameraFrame frame = page.camera();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("qvx-bench-quick-save-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);  // the quick save makes only the last level
    int shown = 0;
    qvx::desktop::MessageCenter messages(std::make_unique<CountingPresenter>(shown));
    auto still =
        qvx::viewer::make_still_output({messages,
                                        [] { return static_cast<QWidget*>(nullptr); },
                                        {},
                                        [folder] { return (folder / "QuickCap").string(); },
                                        {},
                                        {}});
    for (auto _ : state) {
        if (still->save_bitmap(bitmap, qvx::link::VIEW_FULL, true, camera ? &frame : nullptr) !=
            1) {
            break;
        }
    }
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "QuickCap", error)) {
        bytes = entry.file_size();
    }
    std::filesystem::remove_all(folder, error);
    if (shown != 0) state.SkipWithError("the quick save failed (a message box was shown)");
    state.counters["file_kib"] = static_cast<double>(bytes) / 1024.0;
}

std::filesystem::path bench_folder(const char* what) {
    return std::filesystem::temp_directory_path() /
           ("qvx-bench-" + std::string(what) + "-" + std::to_string(::getpid()));
}

// F2 in the viewer's half view with AlwaysFull, so that the picture is 1024 x 768 as above.
void quick_save_from_f2(benchmark::State& state) {
    const std::filesystem::path home = bench_folder("viewer-home");
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(home.string()));
    qvx::viewer::ViewerSettings settings = qvx::viewer::default_viewer_settings();
    settings.quick_cap = (home / "QuickCap").string();
    settings.always_full = true;
    if (!qvx::viewer::store_viewer_settings(settings)) {
        state.SkipWithError("the settings could not be stored");
        return;
    }
    int shown = 0;
    qvx::viewer::ViewerOptions options;
    options.camera = "sim";
    options.screen_size = QSize(1280, 1024);
    options.work_area = QSize(1280, 1024);
    options.presenter = std::make_unique<CountingPresenter>(shown);
    options.lock_name = "qvx-bench-quick-save";
    options.screen_saver = std::make_unique<qvx::platform::ScreenSaver>();
    options.settings = settings;
    qvx::viewer::Viewer v(std::move(options));
    if (!v.start() || !QTest::qWaitFor([&] { return v.context().live.load(); }, 10'000)) {
        state.SkipWithError("the viewer did not start");
        return;
    }
    QTest::qWait(500);
    QWidget* view = v.main_window()->view();
    const std::filesystem::path folder = home / "QuickCap";
    const auto saved_file = [&]() -> bool {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".jpg") return true;
        }
        return false;
    };
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QTest::keyClick(view, Qt::Key_F2);
        // The file appears by a rename once it is complete; the check every millisecond keeps the
        // window thread free for the dialogs and boxes the save may need.
        const bool done = QTest::qWaitFor(saved_file, 10'000);
        const auto end = std::chrono::steady_clock::now();
        if (!done) {
            state.SkipWithError("no file after F2");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        // Back to live before the next press, as a user would be.
        (void)QTest::qWaitFor(
            [&] { return v.context().live.load() && !v.view_context().quick_save_busy.load(); },
            10'000);
        QTest::qWait(100);
    }
    v.exit_program();
    std::error_code error;
    std::filesystem::remove_all(home, error);
    if (shown != 0) state.SkipWithError("the quick save failed (a message box was shown)");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("libjpeg_encode_1024x768", &libjpeg_encode)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->UseRealTime()
        ->ComputeStatistics("min", qvx::bench::fastest_of);
    for (const bool camera : {true, false}) {
        benchmark::RegisterBenchmark(
            camera ? "quick_save_1024x768" : "quick_save_with_effect_1024x768",
            [camera](benchmark::State& state) { quick_save(state, camera); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->UseRealTime()
            ->ComputeStatistics("min", qvx::bench::fastest_of);
    }
    benchmark::RegisterBenchmark("quick_save_from_f2_1024x768", &quick_save_from_f2)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20)
        ->UseManualTime()
        ->Repetitions(1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Processor time beside real time: the saves wait for the disk's flushes, which a busy disk
    // makes long, while the processor time is the encode and the write alone.
    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter, REPETITIONS)) return 1;

    const auto of = [](const std::map<std::string, double>& figures, const char* name) {
        const auto it = figures.find(name);
        return it == figures.end() ? 0.0 : it->second;
    };
    const char* const reference = "libjpeg_encode_1024x768";
    const double encode = of(reporter.medians, reference);
    const double encode_cpu = of(reporter.cpu_medians, reference);
    if (encode > 0 && encode_cpu > 0) {
        std::printf(
            "\nQuick save of 1024 x 768 (median of the repetitions, fastest in brackets; real "
            "time, then processor time)\n");
        std::printf(
            "  libjpeg-turbo encode from RGB alone   %8.3f ms (%8.3f)          %8.3f ms (the "
            "reference)\n",
            encode, of(reporter.times, reference), encode_cpu);
        for (const auto& [name, label] :
             {std::pair{"quick_save_1024x768", "quick save, no effect (from YCbCr) "},
              std::pair{"quick_save_with_effect_1024x768",
                        "quick save, with an effect (RGB)   "}}) {
            const double save = of(reporter.medians, name);
            const double fastest = of(reporter.times, name);
            const double cpu = of(reporter.cpu_medians, name);
            if (save <= 0) continue;
            std::printf("  %s   %8.3f ms %6.2fx (%5.2fx)   %8.3f ms %6.2fx\n", label, save,
                        save / encode, fastest / of(reporter.times, reference), cpu,
                        cpu / encode_cpu);
        }
        std::printf("  goal: the quick save without an effect <= 1.2x the reference, real time\n");
        if (const double f2 = of(reporter.medians, "quick_save_from_f2_1024x768"); f2 > 0) {
            std::printf("  F2 to the file in place               %8.3f ms  %6.2fx (mean of 20)\n",
                        f2, f2 / encode);
        }
    }
    benchmark::Shutdown();
    return 0;
}
