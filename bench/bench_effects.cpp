// The bitmap layer at live-view size: what a frame of each library effect costs, from filling
// the bitmap out of the converted picture to the effect itself, at 1024 x 768 (and the smaller
// views). The reference is the fill alone (a copy of the picture, which every library-effect
// frame pays), printed as a ratio per effect; the live view has about 40 ms per frame at
// 25 frames per second, and the goal is a few milliseconds at 1024 x 768.

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/fastest_times.h"
#include "pipeline/bitmap.h"
#include "pipeline/convert.h"
#include "pipeline/dib_header.h"
#include "pipeline/library_effect.h"

namespace {

using namespace qvx::pipeline;

struct FrameSize {
    int width;
    int height;
};
constexpr FrameSize SIZES[] = {{1024, 768}, {512, 384}, {256, 192}};
constexpr int REPETITIONS = 5;

std::string size_name(const FrameSize& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// A converted document page as the renderer hands it over: header plus bottom-up pixels.
std::vector<std::uint8_t> document_dib(const FrameSize& s) {
    // Two bytes per pixel: each group of four bytes carries two neighbouring pixels that share
    // their chromas. The fixed seed below gives every run the same page.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.width) * s.height * 2);
    std::mt19937 random(42);
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        // Index of the group's first pixel. At width 1024, i = 2052 gives pixel 1026, so x = 2 and
        // y = 1.
        const std::size_t pixel = i / 2;
        const int x = static_cast<int>(pixel % static_cast<std::size_t>(s.width));
        const int y = static_cast<int>(pixel / static_cast<std::size_t>(s.width));
        // Text lines are 12 rows high in every 24, with strokes of two 6-pixel cells in five,
        // shifted by one cell per line. At y = 30, x = 0 gives (0 + 1) % 5 = 1, ink; x = 6 gives
        // 2, paper. Both pixels of a group get the same answer.
        const bool ink = (y % 24) >= 6 && (y % 24) < 18 && ((x / 6 + y / 24) % 5) < 2;
        frame[i] = static_cast<std::uint8_t>(127 + random() % 3);
        frame[i + 1] = static_cast<std::uint8_t>(ink ? 40 : 212 + random() % 7);
        frame[i + 2] = static_cast<std::uint8_t>(127 + random() % 3);
        frame[i + 3] = static_cast<std::uint8_t>(ink ? 40 : 212 + random() % 7);
    }
    const auto header = encode_bitmap_info_header(make_bitmap_info_header(s.width, s.height));
    // Three bytes per pixel with no row padding, which holds because the widths in SIZES are
    // multiples of four: 256 * 3 = 768 is already a multiple of the four bytes that DIB rows are
    // aligned to.
    std::vector<std::uint8_t> dib(header.size() + static_cast<std::size_t>(s.width) * s.height * 3);
    std::copy(header.begin(), header.end(), dib.begin());
    convert_color(dib.data() + header.size(), frame.data(), frame.size());
    return dib;
}

// A null `apply` marks a paint benchmark, which main times differently from an effect.
struct Effect {
    const char* name;
    void (*apply)(Bitmap&);
};

// The names matter to main: "fill_only" is looked up as the reference of the ratios, and "half" in
// a paint entry's name selects the half-size target rectangle.
const Effect EFFECTS[] = {
    {"fill_only", [](Bitmap&) {}},
    {"detect_edges_70_25_0",
     [](Bitmap& b) { apply_library_effect(b, LIBRARY_EFFECT_EDGE, 180, 8); }},
    {"emboss_1_500", [](Bitmap& b) { apply_library_effect(b, LIBRARY_EFFECT_EMBOSS, 180, 8); }},
    {"sharpen_8", [](Bitmap& b) { apply_library_effect(b, LIBRARY_EFFECT_SHARPEN, 180, 8); }},
    {"sharpen_16", [](Bitmap& b) { apply_library_effect(b, LIBRARY_EFFECT_SHARPEN, 180, 16); }},
    {"rotate_90", [](Bitmap& b) { b.rotate(9000); }},
    {"rotate_15", [](Bitmap& b) { apply_library_effect(b, LIBRARY_EFFECT_ROTATE, 195, 8); }},
    {"rotate_180", [](Bitmap& b) { b.rotate(18000); }},
    {"paint_1to1_rgb32", nullptr},
    {"paint_half_rgb32", nullptr},
};

}  // namespace

int main(int argc, char** argv) {
    for (const FrameSize& s : SIZES) {
        for (const Effect& e : EFFECTS) {
            const std::string name = std::string(e.name) + "/" + size_name(s);
            // The body runs later, inside run_benchmarks, so it keeps its own copies of the size
            // and the effect.
            benchmark::RegisterBenchmark(
                name.c_str(),
                [s, e](benchmark::State& state) {
                    // Building the page and its conversion stay outside the timed loop.
                    const std::vector<std::uint8_t> dib = document_dib(s);
                    Bitmap bitmap;
                    QImage target(s.width, s.height, QImage::Format_RGB32);
                    const bool paint = e.apply == nullptr;
                    const bool half =
                        paint && std::string(e.name).find("half") != std::string::npos;
                    // Paint entries fill once, before timing, so their figures hold the painting
                    // alone and their ratio compares it with a fill they do not include.
                    if (paint) bitmap.fill_from_dib(dib);
                    for (auto _ : state) {
                        if (paint) {
                            bitmap.paint(target, half ? QRect(0, 0, s.width / 2, s.height / 2)
                                                      : QRect(0, 0, s.width, s.height));
                        } else {
                            // Effects change the bitmap in place, so each iteration starts again
                            // from the same picture. The fill and the release are both timed, for
                            // "fill_only" too.
                            bitmap.fill_from_dib(dib);
                            e.apply(bitmap);
                            bitmap.free();
                        }
                        benchmark::ClobberMemory();
                    }
                })
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.05)
                ->Repetitions(REPETITIONS)
                ->ComputeStatistics("min", qvx::bench::fastest_of);
        }
    }
    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter)) return 1;

    std::printf("\nLibrary effects per frame (fill + effect; fastest of %d runs)\n", REPETITIONS);
    for (const FrameSize& s : SIZES) {
        const std::string size = size_name(s);
        // Without the reference there is no ratio, so the whole size is skipped. Checking with
        // count first also keeps operator[] from inserting a zero entry.
        if (reporter.times.count("fill_only/" + size) == 0) continue;  // filtered out
        const double fill = reporter.times["fill_only/" + size];
        std::printf("\n%s: fill alone %.3f ms\n", size.c_str(), fill);
        std::printf("  %-24s %10s %12s\n", "operation", "ms", "this/fill");
        for (const Effect& e : EFFECTS) {
            const auto it = reporter.times.find(std::string(e.name) + "/" + size);
            if (it == reporter.times.end()) continue;
            // A fill of 0.5 ms and an effect entry of 2 ms print 4.00x, the fill's own share
            // included; "fill_only" itself prints 1.00x.
            std::printf("  %-24s %10.3f %11.2fx\n", e.name, it->second,
                        fill > 0 ? it->second / fill : 0.0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
