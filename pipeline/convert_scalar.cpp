// The scalar reference: the formulas written out one pixel at a time. Every vector version is
// tested byte for byte against these.

#include "pipeline/convert_kernels.h"

namespace qvx::pipeline::detail {
namespace {

// The helpers are forced inline so that unoptimised (sanitizer) builds of the tests, which run
// this reference over all 2^24 inputs, stay quick.
#define QVX_INLINE __attribute__((always_inline)) inline

// Takes the full 32-bit result because the colour sums overshoot a byte both ways: y 255 with cb
// 127 gives 480 for blue, y 0 with cb -128 gives -227.
QVX_INLINE std::uint8_t clamp_byte(std::int32_t value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Writes blue, green, red of one pixel. `cr` and `cb` are already offset (-128..127).
QVX_INLINE void put_color(std::uint8_t* out, std::int32_t y, std::int32_t cr, std::int32_t cb) {
    // The shift rounds down, also below zero, so y 0 with cb -1 is -454 >> 8 = -2 before clamping;
    // a division would truncate to -1.
    out[0] = clamp_byte((256 * y + 454 * cb) >> 8);
    // Both chroma products are summed before the one shift. With cr and cb at -1 the sum adds 271,
    // which raises green by 1; shifting 183 and 88 separately would add nothing.
    out[1] = clamp_byte((256 * y - (183 * cr + 88 * cb)) >> 8);
    out[2] = clamp_byte((256 * y + 359 * cr) >> 8);
}

std::int32_t floor16(std::int32_t y) {
    return y < 17 ? 16 : y;
}

void put_gray(std::uint8_t* out, std::uint8_t value) {
    out[0] = value;
    out[1] = value;
    out[2] = value;
}

}  // namespace

// A group is cr, first luma, cb, second luma, and both pixels share its chroma. Lumas go in
// unraised here, so luma 0 with neutral chroma (128) comes out as 0, not 16. Output advances 6
// bytes for every 4 read, so writing over the input would destroy groups not yet read.
void scalar_color_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups) {
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 6) {
        const std::int32_t cr = in[0] - 128;
        const std::int32_t cb = in[2] - 128;
        put_color(out, in[1], cr, cb);
        put_color(out + 3, in[3], cr, cb);
    }
}

void scalar_color_histogram_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups,
                                   std::uint32_t* counts) {
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 6) {
        const std::int32_t cr = in[0] - 128;
        const std::int32_t cb = in[2] - 128;
        const std::int32_t y0 = floor16(in[1]);
        const std::int32_t y1 = floor16(in[3]);
        // The raised luma is both counted and converted, so counts 0..15 get nothing from this
        // kernel and the total grows by two per group.
        ++counts[y0];
        ++counts[y1];
        put_color(out, y0, cr, cb);
        put_color(out + 3, y1, cr, cb);
    }
}

void scalar_negative_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups) {
    scalar_color_groups(out, in, groups);
    // Inverts the finished bytes in place, after clamping, so each is the exact complement of what
    // scalar_color_groups wrote.
    for (std::size_t i = 0; i < groups * 6; ++i) {
        out[i] = static_cast<std::uint8_t>(255 - out[i]);
    }
}

void scalar_gray_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups) {
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 6) {
        put_gray(out, static_cast<std::uint8_t>(floor16(in[1])));
        put_gray(out + 3, static_cast<std::uint8_t>(floor16(in[3])));
    }
}

void scalar_gray_histogram_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups,
                                  std::uint32_t* counts) {
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 6) {
        const std::int32_t y0 = floor16(in[1]);
        const std::int32_t y1 = floor16(in[3]);
        ++counts[y0];
        ++counts[y1];
        put_gray(out, static_cast<std::uint8_t>(y0));
        put_gray(out + 3, static_cast<std::uint8_t>(y1));
    }
}

void scalar_binarize_groups(std::uint8_t* out, const std::uint8_t* in, std::size_t groups,
                            std::uint32_t* counts, std::uint8_t threshold) {
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 6) {
        // Counts the raw luma, so unlike the other histogram kernels this one can fill counts
        // 0..15.
        ++counts[in[1]];
        ++counts[in[3]];
        // The comparison is strict: with threshold 100, luma 100 becomes 16 and 101 becomes 252;
        // threshold 255 turns every pixel to 16.
        put_gray(out, in[1] > threshold ? 252 : 16);
        put_gray(out + 3, in[3] > threshold ? 252 : 16);
    }
}

namespace {

void color(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
    // The division drops an incomplete last group: length 10 converts 2 groups, writes 12 bytes
    // and ignores the last 2 input bytes.
    scalar_color_groups(out, frame, length / 4);
}

void color_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                     Histogram& histogram) {
    // The group kernel only adds, so without this the counts of an earlier frame would remain in
    // the result.
    histogram.fill(0);
    scalar_color_histogram_groups(out, frame, length / 4, histogram.data());
}

void negative(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
    scalar_negative_groups(out, frame, length / 4);
}

void gray(std::uint8_t* out, const std::uint8_t* frame, std::size_t length) {
    scalar_gray_groups(out, frame, length / 4);
}

void gray_histogram(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
                    Histogram& histogram) {
    histogram.fill(0);
    scalar_gray_histogram_groups(out, frame, length / 4, histogram.data());
}

void binarize(std::uint8_t* out, const std::uint8_t* frame, std::size_t length,
              Histogram& histogram, std::uint8_t threshold) {
    histogram.fill(0);
    scalar_binarize_groups(out, frame, length / 4, histogram.data(), threshold);
}

}  // namespace

// Entries are matched by position, and several share a signature (color, negative and gray; the
// two histogram converters), so a swapped pair would still compile.
const ConverterSet SCALAR_CONVERTERS = {
    CONVERT_ISA_SCALAR, "scalar", color, color_histogram, negative, gray, gray_histogram, binarize,
};

}  // namespace qvx::pipeline::detail
