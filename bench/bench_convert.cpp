// Converter speed against references measured in the same run, at the three frame sizes and on
// four contents:
// - libyuv's fastest path from UYVY to 24-bit RGB, UYVYToARGB then ARGBToRGB24, fed the same
//   bytes (our groups are Cr, Y, Cb, Y where UYVY is U, Y0, V, Y1: the colours differ, the work
//   does not), a speed reference only;
// - the memory floor: one pass that reads the whole frame and writes the whole picture and does
//   nothing else, with the widest vectors the processor has;
// - for the histogram converters, the plain way: the AVX2 colour (or grey) conversion of a row
//   followed by a per-pixel count of that row's lumas (four tables used in turn);
// - and counting alone, with no conversion, by pixel and by pair: on random content, the least
//   that any histogram converter on one core can take (see count_pixels_alone).
// Goals: convert_color at least 1.9x faster than libyuv and within 2.5x of the floor at
// 1024 x 768; each histogram variant within 2.0x of convert_color on every content at
// 1024 x 768 and 512 x 384, and no slower than the plain way. The tables printed at the end
// give every ratio; nothing here fails on a missed goal. Where counting alone already takes
// more than twice convert_color, the 2.0x goal is out of one core's reach.
//
// Contents: "page", a synthetic document page (paper with sensor noise, dark text strokes, a
// colour photograph patch); "sim", the simulated camera's own page, whose paper is one flat
// luma; "photo", a smooth photograph of every brightness with a fine grain (neighbours alike,
// no luma much more frequent than another); "random", every byte random, the worst case for
// counting (no two neighbours alike, every luma equally likely), which stands for noise or a fine
// texture filling the view. The colour conversion does the same work on all four; the histogram
// counting meets runs of equal luma on the first two, near pairs on the third and neither on
// the last.

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cmath>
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
#include "sim/picture.h"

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

// The simulated camera's page at the frame size, rows bottom-up as the high-speed stream sends
// them.
std::vector<std::uint8_t> simulated_frame(const FrameSize& s) {
    qvx::sim::FrameRecipe recipe;
    recipe.width = s.width;
    recipe.height = s.height;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.width) * s.height * 2);
    qvx::sim::RenderScratch scratch;
    qvx::sim::render_frame(recipe, frame, scratch);
    return frame;
}

std::vector<std::uint8_t> random_frame(const FrameSize& s) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.width) * s.height * 2);
    std::mt19937 random(7);
    for (std::uint8_t& b : frame) b = static_cast<std::uint8_t>(random());
    return frame;
}

// Lumas and chromas of two slow waves across the picture, plus a grain of +-8.
std::vector<std::uint8_t> photo_frame(const FrameSize& s) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(s.width) * s.height * 2);
    std::mt19937 random(5);
    const auto wave = [](double x, double y, double middle, double size) {
        return middle + size * (0.6 * std::sin(x * 0.013 + y * 0.007) +
                                0.4 * std::sin(x * 0.041 - y * 0.029));
    };
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
    std::uint8_t* p = frame.data();
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x, p += 2) {
            const double grain = static_cast<double>(random() % 17) - 8.0;
            const double fx = x * 1024.0 / s.width;
            const double fy = y * 768.0 / s.height;
            p[0] = byte(wave(fy, fx, 128, 40));  // Cr and Cb in turn, slower than the lumas
            p[1] = byte(wave(fx, fy, 128, 100) + grain);
        }
    }
    return frame;
}

enum Content { CONTENT_PAGE, CONTENT_SIM, CONTENT_PHOTO, CONTENT_RANDOM };
constexpr Content CONTENTS[] = {CONTENT_PAGE, CONTENT_SIM, CONTENT_PHOTO, CONTENT_RANDOM};
const char* content_name(Content c) {
    switch (c) {
        case CONTENT_PAGE:
            return "page";
        case CONTENT_SIM:
            return "sim";
        case CONTENT_PHOTO:
            return "photo";
        case CONTENT_RANDOM:
            break;
    }
    return "random";
}

std::vector<std::uint8_t> frame_of(Content c, const FrameSize& s) {
    switch (c) {
        case CONTENT_PAGE:
            return document_frame(s);
        case CONTENT_SIM:
            return simulated_frame(s);
        case CONTENT_PHOTO:
            return photo_frame(s);
        case CONTENT_RANDOM:
            break;
    }
    return random_frame(s);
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
    Buffers(const FrameSize& s, Content c)
        : frame(frame_of(c, s)),
          picture(static_cast<std::size_t>(s.width) * s.height * 3),
          argb(static_cast<std::size_t>(s.width) * s.height * 4) {}
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> argb;
    Histogram histogram{};
    std::vector<std::uint32_t> pairs = std::vector<std::uint32_t>(65536);
};

// Machines shared with other work disturb single runs; the table uses the median of several
// repetitions (--benchmark_repetitions, 7 unless given), run in random order
// (--benchmark_enable_random_interleaving) so that a slow spell does not fall on one benchmark
// only.
constexpr int REPETITIONS = 7;

template <typename Body>
void register_frame_benchmark(const std::string& name, const FrameSize& s, Content content,
                              Body body) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [s, content, body](benchmark::State& state) {
            Buffers b(s, content);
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

// The plain way to a picture and its histogram: the AVX2 conversion of one row, then one
// increment per pixel, the row still in the cache, into four tables of 256 counters used in turn
// (the usual way to keep neighbours of equal luma from waiting for each other) that are summed
// at the end. Written here, apart from the converters' own counting, as what anyone would write
// first.
// Counting alone, without converting: the least any exact histogram of a frame costs on one
// core, measured two ways, each at the pace of one counter increment a cycle that this kind of
// processor keeps up at best:
// - one increment per pixel into four tables of 256 counters used in turn, which stay in the
//   nearest cache;
// - one increment per group into a table of its 65,536 (first luma, second luma) pairs, half as
//   many increments into a table too large for the nearest cache; left unfolded and uncleared
//   here, which only flatters it.
// Where no two neighbours repeat (random content), a histogram converter on one core does at
// least this work and converts besides, so it cannot take less than the faster of the two: where
// that alone is more than twice convert_color, so is every histogram converter. Where lumas
// repeat, runs of one pair can be added at once, and these plain counts are no floor.
void count_pixels_alone(Buffers& b) {
    alignas(64) std::uint32_t counts[4][256] = {};
    const std::uint8_t* in = b.frame.data();
    for (std::size_t i = 0; i + 8 <= b.frame.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, in + i, 8);
        ++counts[0][(w >> 8) & 0xFF];
        ++counts[1][(w >> 24) & 0xFF];
        ++counts[2][(w >> 40) & 0xFF];
        ++counts[3][w >> 56];
    }
    for (std::size_t v = 0; v < 256; ++v) {
        b.histogram[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    }
}

void count_pairs_alone(Buffers& b) {
    const std::uint8_t* in = b.frame.data();
    std::uint32_t* table = b.pairs.data();
    for (std::size_t i = 0; i + 8 <= b.frame.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, in + i, 8);
        ++table[((w >> 8) & 0xFF) | ((w >> 16) & 0xFF00)];
        ++table[((w >> 40) & 0xFF) | ((w >> 48) & 0xFF00)];
    }
    benchmark::DoNotOptimize(table);
}

template <bool GRAY>
void plain_with_histogram(const ConverterSet& avx2, Buffers& b, const FrameSize& s) {
    const std::size_t row_in = static_cast<std::size_t>(s.width) * 2;
    const std::size_t row_out = static_cast<std::size_t>(s.width) * 3;
    alignas(64) std::uint32_t counts[4][256] = {};
    for (int y = 0; y < s.height; ++y) {
        const std::uint8_t* in = b.frame.data() + row_in * static_cast<std::size_t>(y);
        std::uint8_t* out = b.picture.data() + row_out * static_cast<std::size_t>(y);
        if (GRAY) {
            avx2.gray(out, in, row_in);
        } else {
            avx2.color(out, in, row_in);
        }
        for (std::size_t i = 0; i + 8 <= row_in; i += 8) {
            ++counts[0][std::max<std::uint8_t>(in[i + 1], 16)];
            ++counts[1][std::max<std::uint8_t>(in[i + 3], 16)];
            ++counts[2][std::max<std::uint8_t>(in[i + 5], 16)];
            ++counts[3][std::max<std::uint8_t>(in[i + 7], 16)];
        }
    }
    for (std::size_t v = 0; v < 256; ++v) {
        b.histogram[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    }
}

void print_table(const std::map<std::string, double>& t) {
    const ConverterSet& active = qvx::pipeline::active_converter_set();
    const auto find = [&](const std::string& name) {
        const auto it = t.find(name);
        return it == t.end() ? 0.0 : it->second;
    };
    std::printf("\nRatios (active version: %s; median time per frame in ms)\n", active.name);
    for (const FrameSize& s : SIZES) {
        const std::string size = size_name(s);
        const double libyuv = find("libyuv_UYVYToARGB_ARGBToRGB24/" + size);
        const double floor = find("memory_floor/" + size);
        for (Content content : CONTENTS) {
            const std::string where = std::string("/") + content_name(content) + "/" + size;
            if (find(std::string("convert_color/") + active.name + where) <= 0.0) continue;
            const double plain_color = find("plain_avx2_color_histogram" + where);
            const double plain_gray = find("plain_avx2_gray_histogram" + where);
            const double pixels_alone = find("count_pixels_alone" + where);
            const double pairs_alone = find("count_pairs_alone" + where);
            const double count_alone = pixels_alone > 0.0 && pairs_alone > 0.0
                                           ? std::min(pixels_alone, pairs_alone)
                                           : std::max(pixels_alone, pairs_alone);
            std::printf(
                "\n%s, %s: libyuv %.4f ms, memory floor %.4f ms, plain AVX2 + histogram "
                "%.4f ms (colour) %.4f ms (grey)\n",
                size.c_str(), content_name(content), libyuv, floor, plain_color, plain_gray);
            std::printf("  counting alone: %.4f ms by pixel, %.4f ms by pair\n", pixels_alone,
                        pairs_alone);
            std::printf("  %-26s %-7s %9s %12s %12s %12s %12s\n", "converter", "version", "ms",
                        "libyuv/this", "this/floor", "this/color", "this/plain");
            for (int isa = 0; isa < qvx::pipeline::CONVERT_ISA_COUNT; ++isa) {
                const ConverterSet* set =
                    qvx::pipeline::converter_set(static_cast<qvx::pipeline::ConvertIsa>(isa));
                if (set == nullptr) continue;
                const double color = find(std::string("convert_color/") + set->name + where);
                for (const Converter& c : CONVERTERS) {
                    const double ms = find(std::string(c.name) + "/" + set->name + where);
                    if (ms <= 0.0) continue;
                    const std::string name = c.name;
                    const double plain =
                        name == "convert_color_histogram" ? plain_color
                        : name == "convert_gray_histogram" || name == "convert_binarize"
                            ? plain_gray
                            : 0.0;
                    std::printf("  %-26s %-7s %9.4f %11.2fx %11.2fx %11.2fx", c.name, set->name, ms,
                                libyuv / ms, ms / floor, ms / color);
                    if (plain > 0.0) {
                        std::printf(" %11.2fx\n", ms / plain);
                    } else {
                        std::printf(" %12s\n", "");
                    }
                }
            }
            const double color = find(std::string("convert_color/") + active.name + where);
            if (content == CONTENT_PAGE && libyuv > 0.0 && floor > 0.0) {
                std::printf(
                    "  goals for %s: libyuv/color %.2fx (goal >= 1.9x), color/floor %.2fx "
                    "(goal <= 2.5x)\n",
                    active.name, libyuv / color, color / floor);
            }
            std::printf("  goals for %s:", active.name);
            for (const char* h :
                 {"convert_color_histogram", "convert_gray_histogram", "convert_binarize"}) {
                const double ms = find(std::string(h) + "/" + active.name + where);
                const double plain =
                    std::string(h) == "convert_color_histogram" ? plain_color : plain_gray;
                std::printf(" %s/color %.2fx", h, ms / color);
                if (plain > 0.0) std::printf(" /plain %.2fx", ms / plain);
                std::printf(";");
            }
            std::printf(" (goals <= 2.0x and <= 1.0x)\n");
            if (count_alone > 0.0 && color > 0.0) {
                // Only where no two neighbours repeat is counting alone a floor: on the pages
                // the converters add runs of one pair at once, which the plain counts cannot.
                std::printf("  counting alone/color %.2fx%s\n", count_alone / color,
                            content == CONTENT_RANDOM
                                ? ": no histogram converter on one core can do better here"
                                : "");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ConverterSet* avx2 = qvx::pipeline::converter_set(qvx::pipeline::CONVERT_ISA_AVX2);
    for (const FrameSize& s : SIZES) {
        const std::string size = size_name(s);
        register_frame_benchmark("memory_floor/" + size, s, CONTENT_PAGE,
                                 [](Buffers& b, const FrameSize&) {
                                     floor_pass(b.picture.data(), b.frame.data(), b.frame.size());
                                 });
        register_frame_benchmark("libyuv_UYVYToARGB_ARGBToRGB24/" + size, s, CONTENT_PAGE,
                                 [](Buffers& b, const FrameSize& fs) {
                                     libyuv::UYVYToARGB(b.frame.data(), fs.width * 2, b.argb.data(),
                                                        fs.width * 4, fs.width, fs.height);
                                     libyuv::ARGBToRGB24(b.argb.data(), fs.width * 4,
                                                         b.picture.data(), fs.width * 3, fs.width,
                                                         fs.height);
                                 });
        for (Content content : CONTENTS) {
            const std::string where = std::string("/") + content_name(content) + "/" + size;
            register_frame_benchmark("count_pixels_alone" + where, s, content,
                                     [](Buffers& b, const FrameSize&) { count_pixels_alone(b); });
            register_frame_benchmark("count_pairs_alone" + where, s, content,
                                     [](Buffers& b, const FrameSize&) { count_pairs_alone(b); });
            if (avx2 != nullptr) {
                register_frame_benchmark("plain_avx2_color_histogram" + where, s, content,
                                         [avx2](Buffers& b, const FrameSize& fs) {
                                             plain_with_histogram<false>(*avx2, b, fs);
                                         });
                register_frame_benchmark("plain_avx2_gray_histogram" + where, s, content,
                                         [avx2](Buffers& b, const FrameSize& fs) {
                                             plain_with_histogram<true>(*avx2, b, fs);
                                         });
            }
            for (int isa = 0; isa < qvx::pipeline::CONVERT_ISA_COUNT; ++isa) {
                const ConverterSet* set =
                    qvx::pipeline::converter_set(static_cast<qvx::pipeline::ConvertIsa>(isa));
                if (set == nullptr) continue;
                for (const Converter& c : CONVERTERS) {
                    register_frame_benchmark(
                        std::string(c.name) + "/" + set->name + where, s, content,
                        [set, run = c.run](Buffers& b, const FrameSize&) { run(*set, b); });
                }
            }
        }
    }
    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter, REPETITIONS)) return 1;
    print_table(reporter.medians);
    benchmark::Shutdown();
    return 0;
}
