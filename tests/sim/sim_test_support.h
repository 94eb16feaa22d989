#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "sim/scene.h"

namespace qvx::sim::testing {

// Runs a test in fast system time and restores real time afterwards.
struct TimeDivisor {
    explicit TimeDivisor(std::uint32_t divisor) { platform::set_time_divisor(divisor); }
    ~TimeDivisor() { platform::set_time_divisor(1); }
    TimeDivisor(const TimeDivisor&) = delete;
    TimeDivisor& operator=(const TimeDivisor&) = delete;
};

constexpr std::uint32_t word(std::uint16_t function, std::uint16_t argument) {
    return (static_cast<std::uint32_t>(function) << 16) | argument;
}

// The viewer's colour decoding, written out again here so the test does not trust the
// simulator's encoder: BT.601 full range in 8.8 fixed point, floor shift, clamp.
inline Rgb decode_pixel(std::span<const std::uint8_t> frame, int width, int height, int x, int y,
                        bool bottom_up) {
    const int row = bottom_up ? height - 1 - y : y;
    const std::uint8_t* g = frame.data() + (static_cast<std::size_t>(row) * width + (x & ~1)) * 2;
    const int cr = g[0] - 128;
    const int cb = g[2] - 128;
    const int luma = (x & 1) ? g[3] : g[1];
    auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    return {clamp((256 * luma + 359 * cr) >> 8), clamp((256 * luma - (183 * cr + 88 * cb)) >> 8),
            clamp((256 * luma + 454 * cb) >> 8)};
}

inline int luma_at(std::span<const std::uint8_t> frame, int width, int height, int x, int y,
                   bool bottom_up) {
    const int row = bottom_up ? height - 1 - y : y;
    const std::uint8_t* g = frame.data() + (static_cast<std::size_t>(row) * width + (x & ~1)) * 2;
    return (x & 1) ? g[3] : g[1];
}

// Mean luma and its variance over a rectangle of the frame (in frame pixels).
struct LumaStats {
    double mean = 0;
    double variance = 0;
};

inline LumaStats luma_stats(std::span<const std::uint8_t> frame, int width, int height, int x0,
                            int y0, int w, int h, bool bottom_up) {
    double sum = 0;
    double sum2 = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const double v = luma_at(frame, width, height, x, y, bottom_up);
            sum += v;
            sum2 += v * v;
        }
    }
    const double n = static_cast<double>(w) * h;
    return {sum / n, sum2 / n - (sum / n) * (sum / n)};
}

// Where a point of the page appears in a frame of the wide view (zoom at its wide end, no
// rotation): the whole scene fills the frame.
inline int frame_x(int scene_x, int width) {
    return scene_x * width / SCENE_WIDTH;
}
inline int frame_y(int scene_y, int height) {
    return scene_y * height / SCENE_HEIGHT;
}

}  // namespace qvx::sim::testing
