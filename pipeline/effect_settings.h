#pragma once

// The live view's effect: the mode byte and its parameters, written by the image processing
// dialog on the GUI thread and read by the render threads once per frame without a lock. Each
// field is its own atomic (relaxed is enough: a frame may mix an old and a new value of
// different fields, the next frame is consistent), and the mode is read anew for each of the
// three choices it makes (converter, library effect, graph).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pipeline/convert.h"

namespace qvx::pipeline {

// Values of the mode byte. A mode outside this list converts nothing.
enum EffectMode : std::uint8_t {
    EFFECT_EDGE = 1,
    EFFECT_EMBOSS = 2,
    EFFECT_ROTATE = 3,
    EFFECT_SHARPNESS = 4,
    EFFECT_NEGATIVE = 32,           // 0x20
    EFFECT_BW = 64,                 // 0x40
    EFFECT_BW_HISTOGRAM = 80,       // 0x50
    EFFECT_BINARIZE = 96,           // 0x60
    EFFECT_NORMAL = 128,            // 0x80
    EFFECT_NORMAL_HISTOGRAM = 144,  // 0x90
};

// The graph bit; set only together with EFFECT_NORMAL and EFFECT_BW.
inline constexpr std::uint8_t EFFECT_HISTOGRAM_BIT = 0x10;

inline constexpr std::uint8_t EFFECT_INITIAL_THRESHOLD = 128;
inline constexpr std::int32_t EFFECT_INITIAL_ROTATION = 180;
inline constexpr std::int32_t EFFECT_INITIAL_SHARPNESS = 8;

struct EffectSettings {
    std::atomic<std::uint8_t> mode{EFFECT_NORMAL};
    // Binarisation threshold; the dialog sets 16..251.
    std::atomic<std::uint8_t> threshold{EFFECT_INITIAL_THRESHOLD};
    // Rotation angle in degrees plus 180; the dialog sets 0..360.
    std::atomic<std::int32_t> rotation{EFFECT_INITIAL_ROTATION};
    // Sharpening level 0..16.
    std::atomic<std::int32_t> sharpness{EFFECT_INITIAL_SHARPNESS};
};

enum ConverterKind : std::uint8_t {
    CONVERTER_NONE,
    CONVERTER_COLOR,
    CONVERTER_COLOR_HISTOGRAM,
    CONVERTER_NEGATIVE,
    CONVERTER_GRAY,
    CONVERTER_GRAY_HISTOGRAM,
    CONVERTER_BINARIZE,
};

enum LibraryEffect : std::uint8_t {
    LIBRARY_EFFECT_NONE,
    LIBRARY_EFFECT_EDGE,     // detect_edges(70, 25, 0)
    LIBRARY_EFFECT_EMBOSS,   // emboss(1, 500)
    LIBRARY_EFFECT_ROTATE,   // rotate((rotation - 180) * 100)
    LIBRARY_EFFECT_SHARPEN,  // sharpen(sharpness)
};

enum HistogramGraph : std::uint8_t {
    GRAPH_NONE,
    GRAPH_PLAIN,      // draw_histogram
    GRAPH_THRESHOLD,  // draw_histogram_threshold
};

// The converter of the live renderers: the histogram converters for 144, 80 and 96.
ConverterKind live_converter_for(std::uint8_t mode);
// The converter of a renderer that paints no graph (the frozen picture): convert_color for 144,
// convert_gray for 80, convert_binarize (whose histogram is then unused) for 96.
ConverterKind still_converter_for(std::uint8_t mode);
LibraryEffect library_effect_for(std::uint8_t mode);
// GRAPH_THRESHOLD for EFFECT_BINARIZE, else GRAPH_PLAIN for any mode with EFFECT_HISTOGRAM_BIT.
HistogramGraph graph_for(std::uint8_t mode);

// The rotation field as the angle for Bitmap::rotate, in hundredths of a degree.
constexpr std::int32_t rotation_hundredths(std::int32_t rotation) {
    return (rotation - EFFECT_INITIAL_ROTATION) * 100;
}

// Runs the converter `kind` (nothing for CONVERTER_NONE). The histogram is written only by the
// histogram converters and by convert_binarize; the threshold is used only by the latter.
void run_converter(ConverterKind kind, std::uint8_t* out, const std::uint8_t* frame,
                   std::size_t length, Histogram& histogram, std::uint8_t threshold);

}  // namespace qvx::pipeline
