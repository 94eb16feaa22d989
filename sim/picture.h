#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/camera_words.h"
#include "sim/scene.h"

// Turns the camera's picture settings into frame bytes. Everything that changes what a frame
// shows is in a FrameRecipe, and two equal recipes give identical bytes, so the firmware renders
// a frame only when its recipe changed and otherwise serves the bytes it already has.
namespace qvx::sim {

// What one camera picture looks like: the optics and the picture processing at one moment.
struct PictureParams {
    int zoom = ZOOM_WIDE;
    int focus = FOCUS_SHARP;
    int iris = IRIS_DEFAULT;
    int red_gain = GAIN_DEFAULT;
    int blue_gain = GAIN_DEFAULT;
    bool lamp_on = false;
    bool negative = false;
    bool aperture_off = false;
    bool external = false;  // the external video input (colour bars) instead of the stage
    int rotation = 0;       // quarter turns clockwise, 0..3

    bool operator==(const PictureParams&) const = default;
};

enum class DisplayMode : std::uint8_t { LIVE, RECALL, DIVIDED, NINE_WAY };

struct FrameRecipe {
    int width = 512;
    int height = 384;
    // True: the first row sent is the bottom of the picture (what the high-speed renderers of
    // the viewer expect); false: the top.
    bool bottom_up = true;
    DisplayMode display = DisplayMode::LIVE;
    PictureParams live;
    int memory = 0;        // 1..8: the memory that RECALL or DIVIDED shows
    bool shifted = false;  // DIVIDED: the stored picture on the left instead of the right
    // The stored pictures the display shows (the others are left empty so that saving to a
    // memory that is not on screen does not force a new frame). Empty: nothing stored.
    std::array<std::optional<PictureParams>, MEMORY_COUNT> memories;

    bool operator==(const FrameRecipe&) const = default;
};

// Magnification of a zoom position: 1 at ZOOM_WIDE (the whole page), 4 at the end of the
// optical range, 16 at ZOOM_MAX.
double zoom_magnification(int zoom);

// Reusable buffers of the renderer, so that a zoom in progress (a new frame every read) does
// not allocate per frame.
struct RenderScratch {
    RgbImage frame;
    RgbImage view;
    RgbImage coarse;
    RgbImage temp;
    std::vector<std::int32_t> columns;
    std::vector<std::int32_t> rows;
    std::vector<std::uint16_t> line;
};

// Renders the recipe into `out` (recipe.width * recipe.height * 2 bytes, groups Cr, Y, Cb, Y,
// full-range BT.601, the inverse of the viewer's decoding).
void render_frame(const FrameRecipe& recipe, std::span<std::uint8_t> out, RenderScratch& scratch);

// The RGB picture before encoding, rows top to bottom (for tests and for render_frame).
void render_rgb(const FrameRecipe& recipe, RenderScratch& scratch);

// Encodes an RGB picture into frame bytes; two horizontally adjacent pixels share the mean of
// their chroma.
void encode_frame(const RgbImage& rgb, bool bottom_up, std::span<std::uint8_t> out);

}  // namespace qvx::sim
