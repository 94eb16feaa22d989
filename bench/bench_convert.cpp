// Converter speed against two references measured in the same run, at the three frame sizes:
// - libyuv's fastest path from UYVY to 24-bit RGB, UYVYToARGB then ARGBToRGB24, fed the same
//   bytes (our groups are Cr, Y, Cb, Y where UYVY is U, Y0, V, Y1: the colours differ, the work
//   does not), a speed reference only;
// - the memory floor: one pass that reads the whole frame and writes the whole picture and does
//   nothing else, with the widest vectors the processor has.
// Goals: convert_color at least 1.9x faster than libyuv and within 2.5x of the floor at
// 1024 x 768; each histogram variant within 2.5x of convert_color. The table printed at the end
// gives every ratio; nothing here fails on a missed goal.
//
// The frame is a synthetic document page (paper with sensor noise, dark text strokes, a colour
// photograph patch) so that the histogram counting meets the runs of equal luma it meets live.

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "bench/fastest_times.h"
#include "pipeline/convert.h"

namespace {

using qvx::pipeline::ConverterSet;
using qvx::pipeline::Histogram;

struct FrameSize {
    int width;
    int height;
};
constexpr FrameSize SIZES[] = {{1024, 768}, {512, 384}, {256, 192}};

std::string size_name(const FrameSize& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// A page: paper around luma 215, text lines of dark strokes, a colour patch at the right.
std::vector<std::uint8_t> document_frame(const FrameSize& s) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.width) * s.height * 2);
    std::mt19937 random(42);
    std::uint8_t* p = frame.data();
    for (int y = 0; y < s.height; ++y) {
        const bool text_row = (y % 24) >= 6 && (y % 24) < 18;
        for (int x = 0; x < s.width; x += 2, p += 4) {
            const bool photo = x > s.width * 2 / 3 && y > s.height / 4 && y < s.height / 2;
            int luma0 = 212 + static_cast<int>(random() % 7);
            int luma1 = 212 + static_cast<int>(random() % 7);
            int cr = 128 + static_cast<int>(random() % 3) - 1;
            int cb = 127 + static_cast<int>(random() % 3) - 1;
            if (photo) {
                luma0 = static_cast<int>(random() % 256);
                luma1 = (luma0 + static_cast<int>(random() % 32)) % 256;
                cr = static_cast<int>(random() % 256);
                cb = static_cast<int>(random() % 256);
            } else if (text_row && ((x / 6 + y / 24) % 5) < 2) {
                luma0 = 30 + static_cast<int>(random() % 20);
                luma1 = 30 + static_cast<int>(random() % 20);
            }
            p[0] = static_cast<std::uint8_t>(cr);
            p[1] = static_cast<std::uint8_t>(luma0);
            p[2] = static_cast<std::uint8_t>(cb);
            p[3] = static_cast<std::uint8_t>(luma1);
        }
    }
    return frame;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void floor_pass_avx2(std::uint8_t* out, const std::uint8_t* in,
                                                     std::size_t length) {
    for (std::size_t i = 0; i + 64 <= length; i += 64, out += 96) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_xor_si256(a, b));
    }
}

void floor_pass_sse2(std::uint8_t* out, const std::uint8_t* in, std::size_t length) {
    for (std::size_t i = 0; i + 32 <= length; i += 32, out += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_xor_si128(a, b));
    }
}
#endif

void floor_pass(std::uint8_t* out, const std::uint8_t* in, std::size_t length) {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) {
        floor_pass_avx2(out, in, length);
    } else {
        floor_pass_sse2(out, in, length);
    }
#else
    for (std::size_t i = 0; i + 4 <= length; i += 4, out += 6) {
        std::memcpy(out, in + i, 4);
        std::memcpy(out + 4, in + i, 2);
    }
#endif
}

struct Buffers {
    explicit Buffers(const FrameSize& s)
        : frame(document_frame(s)),
          picture(static_cast<std::size_t>(s.width) * s.height * 3),
          argb(static_cast<std::size_t>(s.width) * s.height * 4) {}
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> argb;
    Histogram histogram{};
};

// Machines shared with other work disturb single runs; the table uses the fastest of several
// repetitions, run in random order (--benchmark_enable_random_interleaving) so that a slow
// spell does not fall on one benchmark only.
constexpr int REPETITIONS = 7;

template <typename Body>
void register_frame_benchmark(const std::string& name, const FrameSize& s, Body body) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [s, body](benchmark::State& state) {
            Buffers b(s);
            for (auto _ : state) {
                body(b, s);
                benchmark::DoNotOptimize(b.picture.data());
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                    static_cast<std::int64_t>(b.frame.size()));
        })
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.05)
        ->Repetitions(REPETITIONS)
        ->ComputeStatistics("min", qvx::bench::fastest_of);
}

struct Converter {
    const char* name;
    void (*run)(const ConverterSet&, Buffers&);
};

const Converter CONVERTERS[] = {
    {"convert_color",
     [](const ConverterSet& c, Buffers& b) {
         c.color(b.picture.data(), b.frame.data(), b.frame.size());
     }},
    {"convert_color_histogram",
     [](const ConverterSet& c, Buffers& b) {
         c.color_histogram(b.picture.data(), b.frame.data(), b.frame.size(), b.histogram);
     }},
    {"convert_negative",
     [](const ConverterSet& c, Buffers& b) {
         c.negative(b.picture.data(), b.frame.data(), b.frame.size());
     }},
    {"convert_gray", [](const ConverterSet& c,
                        Buffers& b) { c.gray(b.picture.data(), b.frame.data(), b.frame.size()); }},
    {"convert_gray_histogram",
     [](const ConverterSet& c, Buffers& b) {
         c.gray_histogram(b.picture.data(), b.frame.data(), b.frame.size(), b.histogram);
     }},
    {"convert_binarize",
     [](const ConverterSet& c, Buffers& b) {
         c.binarize(b.picture.data(), b.frame.data(), b.frame.size(), b.histogram, 128);
     }},
};

void print_table(const std::map<std::string, double>& t) {
    const ConverterSet& active = qvx::pipeline::active_converter_set();
    std::printf("\nRatios (active version: %s; time per frame in ms)\n", active.name);
    for (const FrameSize& s : SIZES) {
        const std::string size = size_name(s);
        const auto find = [&](const std::string& name) {
            const auto it = t.find(name + "/" + size);
            return it == t.end() ? 0.0 : it->second;
        };
        const double libyuv = find("libyuv_UYVYToARGB_ARGBToRGB24");
        const double floor = find("memory_floor");
        std::printf("\n%s: libyuv %.4f ms, memory floor %.4f ms\n", size.c_str(), libyuv, floor);
        std::printf("  %-26s %-7s %9s %12s %12s %14s\n", "converter", "version", "ms",
                    "libyuv/this", "this/floor", "this/color");
        for (int isa = 0; isa < qvx::pipeline::CONVERT_ISA_COUNT; ++isa) {
            const ConverterSet* set =
                qvx::pipeline::converter_set(static_cast<qvx::pipeline::ConvertIsa>(isa));
            if (set == nullptr) continue;
            const double color = find(std::string("convert_color/") + set->name);
            for (const Converter& c : CONVERTERS) {
                const double ms = find(std::string(c.name) + "/" + set->name);
                if (ms <= 0.0) continue;
                std::printf("  %-26s %-7s %9.4f %11.2fx %11.2fx %13.2fx\n", c.name, set->name, ms,
                            libyuv / ms, ms / floor, ms / color);
            }
        }
        const double color = find(std::string("convert_color/") + active.name);
        if (color > 0.0 && libyuv > 0.0 && floor > 0.0) {
            std::printf(
                "  goals for %s: libyuv/color %.2fx (goal >= 1.9x), color/floor %.2fx "
                "(goal <= 2.5x)",
                active.name, libyuv / color, color / floor);
            for (const char* h :
                 {"convert_color_histogram", "convert_gray_histogram", "convert_binarize"}) {
                std::printf(", %s/color %.2fx", h,
                            find(std::string(h) + "/" + active.name) / color);
            }
            std::printf(" (goal <= 2.5x)\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const FrameSize& s : SIZES) {
        const std::string size = size_name(s);
        register_frame_benchmark("memory_floor/" + size, s, [](Buffers& b, const FrameSize&) {
            floor_pass(b.picture.data(), b.frame.data(), b.frame.size());
        });
        register_frame_benchmark(
            "libyuv_UYVYToARGB_ARGBToRGB24/" + size, s, [](Buffers& b, const FrameSize& fs) {
                libyuv::UYVYToARGB(b.frame.data(), fs.width * 2, b.argb.data(), fs.width * 4,
                                   fs.width, fs.height);
                libyuv::ARGBToRGB24(b.argb.data(), fs.width * 4, b.picture.data(), fs.width * 3,
                                    fs.width, fs.height);
            });
        for (int isa = 0; isa < qvx::pipeline::CONVERT_ISA_COUNT; ++isa) {
            const ConverterSet* set =
                qvx::pipeline::converter_set(static_cast<qvx::pipeline::ConvertIsa>(isa));
            if (set == nullptr) continue;
            for (const Converter& c : CONVERTERS) {
                register_frame_benchmark(
                    std::string(c.name) + "/" + set->name + "/" + size, s,
                    [set, run = c.run](Buffers& b, const FrameSize&) { run(*set, b); });
            }
        }
    }
    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter)) return 1;
    print_table(reporter.times);
    benchmark::Shutdown();
    return 0;
}
