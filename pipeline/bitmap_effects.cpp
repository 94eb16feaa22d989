// The bitmap layer's effects: rotation, edge detection, emboss and sharpening.
//
// The three 3 x 3 effects read a padded copy of the picture (one pixel of repeated edge on every
// side, kept in the bitmap's work memory) and write the picture, one row at a time. Their row
// loops work on the bytes of a row directly: the same channel of the left and right neighbours
// is 3 bytes away, the pixel above or below one padded row away, so the loops have no branches
// and the compiler turns them into vector code. This file is built with -O3 for that (see
// CMakeLists.txt), and the row kernels also come in an AVX2 clone chosen at load time.
//
// Rotation maps each destination pixel back into the source and mixes its four neighbours with
// 6-bit weights. The destination is walked in 32 x 32 tiles so that the source pixels a tile
// reads stay close together at any angle; in each tile row the pixels whose neighbours all lie
// inside the picture are found by solving the two linear bounds, so only the few pixels at the
// picture's edge take the careful path. Quarter turns copy pixels exactly.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "pipeline/bitmap.h"
#include "pipeline/bitmap_detail.h"
#include "platform/sanitizer_build.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !QVX_ADDRESS_SANITIZER && \
    !QVX_THREAD_SANITIZER
#define QVX_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QVX_ROW_KERNEL
#endif

namespace qvx::pipeline {
namespace {

std::uint8_t clamp_byte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// out[i] = clamp(c + (level * (4c - up - down - left - right) + 8) >> 4) for `bytes` bytes; `c`
// points at the padded row's first real byte, `stride` is the padded row length.
QVX_ROW_KERNEL void sharpen_row(std::uint8_t* out, const std::uint8_t* c, std::size_t stride,
                                std::size_t bytes, int level) {
    const std::uint8_t* up = c - stride;
    const std::uint8_t* down = c + stride;
    // The neighbours as rows of their own: c[i - 3] with an unsigned i of 0 would wrap around
    // the address space and back, which C++ leaves undefined.
    const std::uint8_t* left = c - 3;
    const std::uint8_t* right = c + 3;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int centre = c[i];
        const int laplace = 4 * centre - up[i] - down[i] - left[i] - right[i];
        out[i] = clamp_byte(centre + ((level * laplace + 8) >> 4));
    }
}

// `floor4` and `limit4` are 4 * threshold and 4 * span: sums beyond the limit are white anyway,
// and clamping them first keeps the product within 32 bits.
QVX_ROW_KERNEL void edge_row(std::uint8_t* out, const std::uint8_t* b, std::size_t stride,
                             std::size_t bytes, int floor4, int limit4, int scale, int invert) {
    const std::uint8_t* a = b - stride;
    const std::uint8_t* c = b + stride;
    // Left and right neighbours as rows of their own, as in sharpen_row.
    const std::uint8_t* al = a - 3;
    const std::uint8_t* bl = b - 3;
    const std::uint8_t* cl = c - 3;
    const std::uint8_t* ar = a + 3;
    const std::uint8_t* br = b + 3;
    const std::uint8_t* cr = c + 3;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int gx = (ar[i] + 2 * br[i] + cr[i]) - (al[i] + 2 * bl[i] + cl[i]);
        const int gy = (cl[i] + 2 * c[i] + cr[i]) - (al[i] + 2 * a[i] + ar[i]);
        const int above = std::clamp(std::abs(gx) + std::abs(gy) - floor4, 0, limit4);
        const int level = std::min((above * scale) >> 16, 255);
        out[i] = static_cast<std::uint8_t>(level ^ invert);
    }
}

QVX_ROW_KERNEL void emboss_row(std::uint8_t* out, const std::uint8_t* away,
                               const std::uint8_t* towards, std::size_t bytes, int scale) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const int difference = away[i] - towards[i];
        out[i] = clamp_byte(128 + ((difference * scale + 32768) >> 16));
    }
}

// Sine and cosine of a whole number of hundredths of a degree, exact at multiples of 90.
void sin_cos(int hundredths, double& s, double& c) {
    switch (hundredths) {
        case 0:
            s = 0;
            c = 1;
            return;
        case 9000:
            s = 1;
            c = 0;
            return;
        case 18000:
        case -18000:
            s = 0;
            c = -1;
            return;
        case -9000:
            s = -1;
            c = 0;
            return;
        default:
            break;
    }
    const double radians = hundredths / 100.0 * std::numbers::pi / 180.0;
    s = std::sin(radians);
    c = std::cos(radians);
}

constexpr int ROTATION_TILE = 32;

// The position in the source that a destination pixel centre shows, as u = source x - 0.5 and
// v = source y - 0.5 in 16.16 fixed point (so integer u, v are source pixel centres): the
// destination centre d shows centre + R(-angle) (d - centre), R turning clockwise on screen.
struct RotationMap {
    RotationMap(double s, double c, int width, int height)
        : sine(s),
          cosine(c),
          cx(width / 2.0),
          cy(height / 2.0),
          du(fixed(c)),
          dv(fixed(-s)),
          u_limit(std::int64_t{width - 1} * 65536),
          v_limit(std::int64_t{height - 1} * 65536) {}

    static std::int64_t fixed(double v) { return std::llround(v * 65536.0); }
    std::int64_t u(int x, int y) const {
        return fixed(cx - 0.5 + cosine * (x + 0.5 - cx) + sine * (y + 0.5 - cy));
    }
    std::int64_t v(int x, int y) const {
        return fixed(cy - 0.5 - sine * (x + 0.5 - cx) + cosine * (y + 0.5 - cy));
    }
    double sine, cosine, cx, cy;
    std::int64_t du, dv, u_limit, v_limit;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Narrows [first, end) to the steps i at which lo <= position + i * step < hi.
void narrow_to(int& first, int& end, std::int64_t position, std::int64_t step, std::int64_t lo,
               std::int64_t hi) {
    std::int64_t a = 0;
    std::int64_t b = end;
    if (step == 0) {
        if (position < lo || position >= hi) b = 0;
    } else if (step > 0) {
        a = -floor_div(position - lo, step);  // ceil((lo - position) / step)
        b = -floor_div(position - hi, step);  // ceil((hi - position) / step)
    } else {
        a = floor_div(position - hi, -step) + 1;
        b = floor_div(position - lo, -step) + 1;
    }
    first = static_cast<int>(std::clamp<std::int64_t>(std::max<std::int64_t>(a, first), 0, end));
    end = static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(b, end), first, end));
}

// Bilinear weights have 6 bits (1/64 pixel): the products then fit the vector version's
// 16-bit lanes, and the scalar and vector versions give the same bytes.
int weight(std::int64_t position) {
    return static_cast<int>((position >> 10) & 63);
}

std::uint8_t mix(int p00, int p01, int p10, int p11, int fx, int fy) {
    const int top = p00 * (64 - fx) + p01 * fx;
    const int bottom = p10 * (64 - fx) + p11 * fx;
    return static_cast<std::uint8_t>((top * (64 - fy) + bottom * fy + 2048) >> 12);
}

// Quarter turns land on source pixel centres: a copy.
void rotate_span_exact(std::uint8_t* out, const std::uint8_t* source, std::size_t line,
                       std::int64_t u, std::int64_t v, std::int64_t du, std::int64_t dv,
                       int count) {
    for (int i = 0; i < count; ++i, u += du, v += dv, out += 3) {
        std::memcpy(out, source + static_cast<std::size_t>(v >> 16) * line + 3 * (u >> 16), 3);
    }
}

// Every pixel of the span reads four source pixels inside the picture.
void rotate_span_inside(std::uint8_t* out, const std::uint8_t* source, std::size_t line,
                        std::int64_t u, std::int64_t v, std::int64_t du, std::int64_t dv,
                        int count) {
    for (int i = 0; i < count; ++i, u += du, v += dv, out += 3) {
        const std::uint8_t* p = source + static_cast<std::size_t>(v >> 16) * line + 3 * (u >> 16);
        const int fx = weight(u);
        const int fy = weight(v);
        for (int k = 0; k < 3; ++k) {
            out[k] = mix(p[k], p[k + 3], p[line + k], p[line + 3 + k], fx, fy);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte weights (64 - f, f) eight times, and word weights (64 - f, f) four times, for f 0..63.
struct alignas(16) WeightTables {
    std::uint8_t horizontal[64][16];
    std::uint8_t vertical[64][16];
};

constexpr WeightTables make_weight_tables() {
    WeightTables t{};
    for (int f = 0; f < 64; ++f) {
        for (int i = 0; i < 16; i += 2) {
            t.horizontal[f][i] = static_cast<std::uint8_t>(64 - f);
            t.horizontal[f][i + 1] = static_cast<std::uint8_t>(f);
        }
        for (int i = 0; i < 16; i += 4) {
            t.vertical[f][i] = static_cast<std::uint8_t>(64 - f);
            t.vertical[f][i + 1] = 0;
            t.vertical[f][i + 2] = static_cast<std::uint8_t>(f);
            t.vertical[f][i + 3] = 0;
        }
    }
    return t;
}

constexpr WeightTables WEIGHTS = make_weight_tables();

__attribute__((target("avx2"), always_inline)) inline __m256i load_pair(const std::uint8_t* low,
                                                                        const std::uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

struct MixConstants {
    __m256i pair_bytes, pair_words, round;
};

// Two pixels, one per lane, as 32-bit blue, green, red (and a fourth, unused) channel; fx and fy
// are byte offsets of weight table rows.
__attribute__((target("avx2"), always_inline)) inline __m256i mix_two(const std::uint8_t* top0,
                                                                      const std::uint8_t* top1,
                                                                      int fx0, int fx1, int fy0,
                                                                      int fy1, std::size_t line,
                                                                      const MixConstants& k) {
    const __m256i taps = _mm256_shuffle_epi8(
        _mm256_unpacklo_epi64(load_pair(top0, top1), load_pair(top0 + line, top1 + line)),
        k.pair_bytes);
    const std::uint8_t* horizontal = &WEIGHTS.horizontal[0][0];
    const std::uint8_t* vertical = &WEIGHTS.vertical[0][0];
    const __m256i rows = _mm256_maddubs_epi16(taps, load_pair(horizontal + fx0, horizontal + fx1));
    const __m256i sums = _mm256_madd_epi16(_mm256_shuffle_epi8(rows, k.pair_words),
                                           load_pair(vertical + fy0, vertical + fy1));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, k.round), 12);
}

// The same as rotate_span_inside, two pixels per 256-bit vector, one per lane. A lane takes 16
// bytes from the pixel's top-left neighbour and 16 from the one below it (both reach the right
// neighbour, the rest is dropped), then:
//   pshufb      -> B00 B01 G00 G01 R00 R01 0 0 | B10 B11 G10 G11 R10 R11 0 0
//   pmaddubsw   by (64 - fx, fx)  -> top and bottom mixes of the three channels as words
//   pshufb      -> top and bottom of each channel side by side
//   pmaddwd     by (64 - fy, fy)  -> the three channels as 32-bit sums over 4096
// Loads, not gathers (slow on many cores) and not lane inserts of registers (which compete
// for the one shuffle port): the weights come from small tables. The work memory has slack after
// the picture for the bytes read beyond the neighbours.
__attribute__((target("avx2"))) void rotate_span_inside_avx2(std::uint8_t* out,
                                                             const std::uint8_t* source,
                                                             std::size_t line, std::int64_t u,
                                                             std::int64_t v, std::int64_t du,
                                                             std::int64_t dv, int count) {
    MixConstants k;
    k.pair_bytes = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1, 0, 3, 1,
                                    4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1);
    k.pair_words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                    9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    k.round = _mm256_set1_epi32(2048);
    const __m256i drop_fourth =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Positions of 8 pixels at a time, as 32-bit lanes (16.16 positions inside a picture of at
    // most 32768 pixels a side fit): byte offsets of the top-left neighbours and table rows.
    const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i uu =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)),
                         _mm256_mullo_epi32(step, _mm256_set1_epi32(static_cast<int>(du))));
    __m256i vv =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(v)),
                         _mm256_mullo_epi32(step, _mm256_set1_epi32(static_cast<int>(dv))));
    const __m256i du8 = _mm256_set1_epi32(static_cast<int>(8 * du));
    const __m256i dv8 = _mm256_set1_epi32(static_cast<int>(8 * dv));
    const __m256i lines = _mm256_set1_epi32(static_cast<int>(line));
    const __m256i row_mask = _mm256_set1_epi32(63 << 4);
    alignas(32) std::int32_t offset[8];
    alignas(32) std::int32_t fx[8];
    alignas(32) std::int32_t fy[8];
    int i = 0;
    for (; i + 4 <= count; i += 4, out += 12) {
        const int j = i & 7;
        if (j == 0) {
            const __m256i x0 = _mm256_srai_epi32(uu, 16);
            const __m256i y0 = _mm256_srai_epi32(vv, 16);
            _mm256_store_si256(reinterpret_cast<__m256i*>(offset),
                               _mm256_add_epi32(_mm256_mullo_epi32(y0, lines),
                                                _mm256_add_epi32(x0, _mm256_add_epi32(x0, x0))));
            // Table rows are 16 bytes: (position >> 10 & 63) * 16.
            _mm256_store_si256(reinterpret_cast<__m256i*>(fx),
                               _mm256_and_si256(_mm256_srai_epi32(uu, 6), row_mask));
            _mm256_store_si256(reinterpret_cast<__m256i*>(fy),
                               _mm256_and_si256(_mm256_srai_epi32(vv, 6), row_mask));
            uu = _mm256_add_epi32(uu, du8);
            vv = _mm256_add_epi32(vv, dv8);
        }
        const std::uint8_t* top[4];
        for (int t = 0; t < 4; ++t) top[t] = source + offset[j + t];
        // Lanes: pixels 0 | 2 and 1 | 3; packing puts 0, 1 into lane 0 and 2, 3 into lane 1,
        // and the shuffle leaves each lane's two pixels in its first 6 bytes.
        const __m256i packed = _mm256_packs_epi32(
            mix_two(top[0], top[2], fx[j], fx[j + 2], fy[j], fy[j + 2], line, k),
            mix_two(top[1], top[3], fx[j + 1], fx[j + 3], fy[j + 1], fy[j + 3], line, k));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(packed, packed), drop_fourth);
        const __m128i first = _mm256_castsi256_si128(bytes);
        const __m128i second = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), first);
        if (i + 4 < count) {
            // 8 bytes: the 2 beyond belong to the next pixel of this span, written next.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), second);
        } else {
            const std::uint64_t last = static_cast<std::uint64_t>(_mm_cvtsi128_si64(second));
            std::memcpy(out + 6, &last, 6);
        }
    }
    rotate_span_inside(out, source, line, u + i * du, v + i * dv, du, dv, count - i);
}

bool processor_has_avx2() {
    static const bool present = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return present;
}

std::atomic<bool> rotation_vectors_off{false};  // set by tests only
#endif

// Near or beyond the picture's edge: a pixel whose centre maps outside the source is black,
// one within half a pixel of the edge repeats the edge pixels.
void rotate_span_edge(std::uint8_t* out, const std::uint8_t* source, std::size_t line, int width,
                      int height, std::int64_t u, std::int64_t v, std::int64_t du, std::int64_t dv,
                      int count) {
    const std::int64_t u_end = std::int64_t{width} * 65536 - 32768;
    const std::int64_t v_end = std::int64_t{height} * 65536 - 32768;
    for (int i = 0; i < count; ++i, u += du, v += dv, out += 3) {
        if (u < -32768 || u >= u_end || v < -32768 || v >= v_end) {
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        const int x0 = static_cast<int>(u >> 16);
        const int y0 = static_cast<int>(v >> 16);
        const int fx = weight(u);
        const int fy = weight(v);
        const int xa = std::max(x0, 0);
        const int xb = std::min(x0 + 1, width - 1);
        const int ya = std::max(y0, 0);
        const int yb = std::min(y0 + 1, height - 1);
        const std::uint8_t* p00 = source + static_cast<std::size_t>(ya) * line + 3 * xa;
        const std::uint8_t* p01 = source + static_cast<std::size_t>(ya) * line + 3 * xb;
        const std::uint8_t* p10 = source + static_cast<std::size_t>(yb) * line + 3 * xa;
        const std::uint8_t* p11 = source + static_cast<std::size_t>(yb) * line + 3 * xb;
        for (int k = 0; k < 3; ++k) out[k] = mix(p00[k], p01[k], p10[k], p11[k], fx, fy);
    }
}

}  // namespace

namespace detail {

void set_rotation_vectors(bool enabled) {
#if defined(__x86_64__) || defined(__i386__)
    rotation_vectors_off.store(!enabled, std::memory_order_relaxed);
#else
    (void)enabled;
#endif
}

bool rotation_vectors_available() {
#if defined(__x86_64__) || defined(__i386__)
    return processor_has_avx2();
#else
    return false;
#endif
}

}  // namespace detail

std::size_t Bitmap::make_padded_copy() {
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t padded = (w + 2) * 3;
    std::uint8_t* work = work_.get();
    for (int y = -1; y <= height_; ++y) {
        const int source_row = std::clamp(y, 0, height_ - 1);
        const std::uint8_t* s = pixels_.get() + static_cast<std::size_t>(source_row) * stride();
        std::uint8_t* d = work + static_cast<std::size_t>(y + 1) * padded;
        std::memcpy(d, s, 3);
        std::memcpy(d + 3, s, 3 * w);
        std::memcpy(d + 3 + 3 * w, s + 3 * (w - 1), 3);
    }
    return padded;
}

int Bitmap::sharpen(int level) {
    if (empty()) return BITMAP_ERROR_EMPTY;
    level = std::clamp(level, 0, SHARPEN_MAX_LEVEL);
    if (level == 0) return BITMAP_SUCCESS;
    const std::size_t padded_bytes =
        (static_cast<std::size_t>(width_) + 2) * 3 * (static_cast<std::size_t>(height_) + 2);
    if (!reserve_work(padded_bytes)) return BITMAP_ERROR_NO_MEMORY;
    const std::size_t padded = make_padded_copy();
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* centre = work_.get() + static_cast<std::size_t>(y + 1) * padded + 3;
        sharpen_row(pixels_.get() + static_cast<std::size_t>(y) * stride(), centre, padded,
                    stride(), level);
    }
    return BITMAP_SUCCESS;
}

int Bitmap::detect_edges(int span, int threshold, int polarity) {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (span < 1 || span > 1020 || threshold < 0 || threshold > 1020 ||
        (polarity != EDGE_LIGHT_ON_DARK && polarity != EDGE_DARK_ON_LIGHT)) {
        return BITMAP_ERROR_INVALID_ARGUMENT;
    }
    const std::size_t padded_bytes =
        (static_cast<std::size_t>(width_) + 2) * 3 * (static_cast<std::size_t>(height_) + 2);
    if (!reserve_work(padded_bytes)) return BITMAP_ERROR_NO_MEMORY;
    const std::size_t padded = make_padded_copy();
    // |Gx| + |Gy| is 4 times the strength: white from 4 * (threshold + span) on, rounded up so
    // that exactly that sum reaches 255.
    const int scale = (255 * 65536 + 4 * span - 1) / (4 * span);
    const int invert = polarity == EDGE_DARK_ON_LIGHT ? 255 : 0;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* b = work_.get() + static_cast<std::size_t>(y + 1) * padded + 3;
        edge_row(pixels_.get() + static_cast<std::size_t>(y) * stride(), b, padded, stride(),
                 4 * threshold, 4 * span, scale, invert);
    }
    return BITMAP_SUCCESS;
}

int Bitmap::emboss(int direction, int depth) {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (direction < 0 || direction > 7) return BITMAP_ERROR_INVALID_ARGUMENT;
    depth = std::clamp(depth, 0, 1000);
    const std::size_t padded_bytes =
        (static_cast<std::size_t>(width_) + 2) * 3 * (static_cast<std::size_t>(height_) + 2);
    if (!reserve_work(padded_bytes)) return BITMAP_ERROR_NO_MEMORY;
    const std::size_t padded = make_padded_copy();
    // Towards the light, as shown (y down), clockwise from the top.
    static constexpr int DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static constexpr int DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    const int dx = DX[direction];
    const int dy = orientation_ == BITMAP_BOTTOM_LEFT ? -DY[direction] : DY[direction];
    const std::ptrdiff_t towards =
        static_cast<std::ptrdiff_t>(dy) * static_cast<std::ptrdiff_t>(padded) + 3 * dx;
    const int scale = static_cast<int>((static_cast<std::int64_t>(depth) * 65536) / 500);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* centre = work_.get() + static_cast<std::size_t>(y + 1) * padded + 3;
        emboss_row(pixels_.get() + static_cast<std::size_t>(y) * stride(), centre - towards,
                   centre + towards, stride(), scale);
    }
    return BITMAP_SUCCESS;
}

int Bitmap::rotate(int hundredths) {
    if (empty()) return BITMAP_ERROR_EMPTY;
    int angle = hundredths % 36000;
    if (angle > 18000) angle -= 36000;
    if (angle < -18000) angle += 36000;
    if (angle == 0) return BITMAP_SUCCESS;
    // Rows of a bottom-up picture run upwards on screen, which mirrors the sense of rotation.
    if (orientation_ == BITMAP_BOTTOM_LEFT) angle = -angle;

    const std::size_t bytes = stride() * static_cast<std::size_t>(height_);
    // Slack after the copy: the vector path reads one byte beyond each neighbour it gathers.
    if (!reserve_work(bytes + 16)) return BITMAP_ERROR_NO_MEMORY;
    std::memcpy(work_.get(), pixels_.get(), bytes);
    const std::uint8_t* source = work_.get();
    std::uint8_t* target = pixels_.get();
    const std::size_t line = stride();

    if (angle == 18000 || angle == -18000) {
        // Half a turn is the pixel order reversed.
        const std::size_t count = bytes / 3;
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(target + 3 * i, source + 3 * (count - 1 - i), 3);
        }
        return BITMAP_SUCCESS;
    }

    double s = 0;
    double c = 1;
    sin_cos(angle, s, c);
    const RotationMap map(s, c, width_, height_);
    // Quarter turns land on source pixel centres when the sides differ by an even number.
    const bool exact = angle % 9000 == 0 && (width_ - height_) % 2 == 0;
#if defined(__x86_64__) || defined(__i386__)
    const bool vectors =
        processor_has_avx2() && !rotation_vectors_off.load(std::memory_order_relaxed);
#endif
    // Tiles of the destination keep the source pixels that a tile reads within a small area
    // whatever the angle; reading along rows of the destination alone would walk down the
    // source's columns at a quarter turn.
    for (int ty = 0; ty < height_; ty += ROTATION_TILE) {
        const int rows = std::min(ROTATION_TILE, height_ - ty);
        for (int tx = 0; tx < width_; tx += ROTATION_TILE) {
            const int cols = std::min(ROTATION_TILE, width_ - tx);
            for (int y = ty; y < ty + rows; ++y) {
                std::uint8_t* out = target + static_cast<std::size_t>(y) * line + 3 * tx;
                const std::int64_t u = map.u(tx, y);
                const std::int64_t v = map.v(tx, y);
                // The pixels of the span whose four neighbours all lie inside the picture.
                int first = 0;
                int end = cols;
                narrow_to(first, end, u, map.du, 0, map.u_limit);
                narrow_to(first, end, v, map.dv, 0, map.v_limit);
                if (first >= end) {
                    first = end = cols;
                }
                rotate_span_edge(out, source, line, width_, height_, u, v, map.du, map.dv, first);
                const std::int64_t ua = u + first * map.du;
                const std::int64_t va = v + first * map.dv;
                std::uint8_t* middle = out + 3 * first;
                if (exact) {
                    rotate_span_exact(middle, source, line, ua, va, map.du, map.dv, end - first);
                } else {
#if defined(__x86_64__) || defined(__i386__)
                    if (vectors) {
                        rotate_span_inside_avx2(middle, source, line, ua, va, map.du, map.dv,
                                                end - first);
                    } else
#endif
                    {
                        rotate_span_inside(middle, source, line, ua, va, map.du, map.dv,
                                           end - first);
                    }
                }
                rotate_span_edge(out + 3 * end, source, line, width_, height_, u + end * map.du,
                                 v + end * map.dv, map.du, map.dv, cols - end);
            }
        }
    }
    return BITMAP_SUCCESS;
}

}  // namespace qvx::pipeline
