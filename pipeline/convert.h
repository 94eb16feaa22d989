#pragma once

// Raw camera frames to 24-bit pictures.
//
// A raw frame is a run of 4-byte groups (Cr, Y, Cb, Y): two horizontally adjacent pixels that
// share one chroma pair, all bytes unsigned, Cr and Cb offset by 128. A converter is given the
// frame's length in bytes, converts length / 4 groups and ignores the bytes that do not fill a
// group. It writes 3 bytes per pixel (blue, green, red), 6 per group, in the order of the input,
// and nothing else: exactly (length / 4) * 6 bytes of `out` are written. The converters never
// fail and may be called on any thread; `out` and `frame` need no alignment and must not
// overlap. They allocate nothing per frame: the vector versions of the histogram converters
// keep one 256 KiB counting table per thread, allocated on that thread's first frame that uses
// it and freed when the thread ends (they count without it should it be unavailable).
//
// Colour arithmetic, per group with Cr' = Cr - 128 and Cb' = Cb - 128, for each luma Y:
//   B = clamp((256 * Y + 454 * Cb') >> 8)
//   G = clamp((256 * Y - (183 * Cr' + 88 * Cb')) >> 8)
//   R = clamp((256 * Y + 359 * Cr') >> 8)
// (BT.601 full range in 8.8 fixed point; >> is a floor division, clamp limits to 0..255).
//
// Each converter exists as a scalar reference and as SSSE3 and AVX2 versions that give the
// same bytes; the plain entry points below use the best version the processor offers, chosen
// once on first use. converter_set() gives every version by name for tests and benchmarks.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvx::pipeline {

// Luma counters, indexed by luma. The histogram converters clear all 256 counters at the start
// of every frame and then count each pixel once.
using Histogram = std::array<std::uint32_t, 256>;
static_assert(sizeof(Histogram) == 1024);

// Colour by the formulas above, luma as it comes.
void convert_color(std::uint8_t* out, const std::uint8_t* frame, std::size_t length);
// Colour with every luma below 17 raised to 16 first; the raised luma is counted.
void convert_color_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                             Histogram& histogram);
// 255 minus each byte of convert_color.
void convert_negative(std::uint8_t* out, const std::uint8_t* frame, std::size_t length);
// Grey: blue, green and red all take the luma raised to 16 when below 17; chroma is not read.
void convert_gray(std::uint8_t* out, const std::uint8_t* frame, std::size_t length);
// As convert_gray, and each raised luma is counted.
void convert_gray_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                            Histogram& histogram);
// Black and white: 252 where the luma is greater than `threshold`, else 16; every luma is
// counted as it comes (no floor).
void convert_binarize(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                      Histogram& histogram, std::uint8_t threshold);

// Instruction sets a converter version may be built for.
enum ConvertIsa : std::uint8_t {
    CONVERT_ISA_SCALAR = 0,
    CONVERT_ISA_SSSE3 = 1,
    CONVERT_ISA_AVX2 = 2,
};
inline constexpr int CONVERT_ISA_COUNT = 3;

using ConvertFn = void (*)(std::uint8_t* out, const std::uint8_t* frame, std::size_t length);
using ConvertHistogramFn = void (*)(std::uint8_t* out, const std::uint8_t* frame,
                                    std::size_t length, Histogram& histogram);
using ConvertBinarizeFn = void (*)(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                                   Histogram& histogram, std::uint8_t threshold);

// One version of all six converters.
struct ConverterSet {
    ConvertIsa isa;
    const char* name;  // "scalar", "ssse3", "avx2"
    ConvertFn color;
    ConvertHistogramFn color_histogram;
    ConvertFn negative;
    ConvertFn gray;
    ConvertHistogramFn gray_histogram;
    ConvertBinarizeFn binarize;
};

// The version for `isa`, or nullptr when this build has none for it (non-x86 builds have only
// the scalar one) or the processor cannot run it. The scalar set is always there.
const ConverterSet* converter_set(ConvertIsa isa);

// The version the plain entry points use: AVX2 where the processor has it, else SSSE3, else
// scalar.
const ConverterSet& active_converter_set();

}  // namespace qvx::pipeline
