#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The synthetic document that lies on the simulated camera's stage: a page with a title, lines
// of text, a colour chart, a grey ramp, a ruler and a focus target, drawn once at a resolution
// well above the largest frame so that the zoom has detail to magnify.
namespace qvx::sim {

inline constexpr int SCENE_WIDTH = 2048;
inline constexpr int SCENE_HEIGHT = 1536;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// A packed RGB picture, rows top to bottom.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3) {}
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * width * 3;
    }
    Rgb at(int x, int y) const {
        const std::uint8_t* p = row(y) + x * 3;
        return {p[0], p[1], p[2]};
    }
};

// A rectangle of the page in scene pixels, with the colour it is filled with.
struct ScenePatch {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    Rgb colour;
};

// The colour chart's patches (saturated, all different) and the grey ramp's steps, so that
// tests can find them in a decoded frame.
std::span<const ScenePatch> colour_chart();
std::span<const ScenePatch> grey_ramp();
inline constexpr Rgb SCENE_STAGE{70, 72, 78};
inline constexpr Rgb SCENE_PAPER{246, 246, 240};

// The page at SCENE_WIDTH x SCENE_HEIGHT and a chain of half-size copies (level 1 is
// 1024 x 768, and so on), each the 2 x 2 average of the one before, so that a wide view of a
// small frame samples a level close to its own scale instead of aliasing the text.
class Scene {
  public:
    // Built on first use, shared by every firmware of the process, never changed afterwards.
    static const Scene& instance();

    int level_count() const { return static_cast<int>(levels_.size()); }
    const RgbImage& level(int index) const { return levels_[static_cast<std::size_t>(index)]; }

  private:
    Scene();
    std::vector<RgbImage> levels_;
};

// Draws text in the built-in 5 x 7 font, each font pixel as a scale x scale block; `x`, `y` is
// the top left of the first character; characters advance by 6 * scale. Lower case is drawn as
// upper case; characters without a glyph as blanks. Clipped to the image.
void draw_text(RgbImage& image, int x, int y, int scale, std::string_view text, Rgb colour);
inline constexpr int FONT_ADVANCE = 6;
inline constexpr int FONT_HEIGHT = 7;

}  // namespace qvx::sim
