/*
 * Maps the effect's mode byte to a converter, a library effect and a histogram graph, and calls
 * the chosen converter. The mappings are independent functions of the mode and keep no state,
 * except that the still mapping is derived from the live one. The resulting converter kind is what
 * run_converter takes to pick the conversion.
 */
#include "pipeline/effect_settings.h"

namespace qvx::pipeline {

// Edge and emboss use the gray picture, rotation and sharpening the color one; library_effect_for
// names the library effect that goes with these four modes.
ConverterKind live_converter_for(std::uint8_t mode) {
    switch (mode) {
        case EFFECT_NORMAL:
        case EFFECT_ROTATE:
        case EFFECT_SHARPNESS:
            return CONVERTER_COLOR;
        case EFFECT_NORMAL_HISTOGRAM:
            return CONVERTER_COLOR_HISTOGRAM;
        case EFFECT_BW:
        case EFFECT_EDGE:
        case EFFECT_EMBOSS:
            return CONVERTER_GRAY;
        case EFFECT_BW_HISTOGRAM:
            return CONVERTER_GRAY_HISTOGRAM;
        case EFFECT_NEGATIVE:
            return CONVERTER_NEGATIVE;
        case EFFECT_BINARIZE:
            return CONVERTER_BINARIZE;
        default:
            return CONVERTER_NONE;
    }
}

ConverterKind still_converter_for(std::uint8_t mode) {
    // Starting from the live mapping means a new mode needs a case here only if it brings another
    // histogram converter. Mode 144 is reduced from CONVERTER_COLOR_HISTOGRAM to CONVERTER_COLOR,
    // while 96 passes through unchanged.
    switch (const ConverterKind kind = live_converter_for(mode)) {
        case CONVERTER_COLOR_HISTOGRAM:
            return CONVERTER_COLOR;
        case CONVERTER_GRAY_HISTOGRAM:
            return CONVERTER_GRAY;
        default:
            return kind;
    }
}

LibraryEffect library_effect_for(std::uint8_t mode) {
    switch (mode) {
        case EFFECT_EDGE:
            return LIBRARY_EFFECT_EDGE;
        case EFFECT_EMBOSS:
            return LIBRARY_EFFECT_EMBOSS;
        case EFFECT_ROTATE:
            return LIBRARY_EFFECT_ROTATE;
        case EFFECT_SHARPNESS:
            return LIBRARY_EFFECT_SHARPEN;
        default:
            return LIBRARY_EFFECT_NONE;
    }
}

HistogramGraph graph_for(std::uint8_t mode) {
    // Needs its own test: 96 is 0x60, which lacks the 0x10 bit and would otherwise end at
    // GRAPH_NONE.
    if (mode == EFFECT_BINARIZE) return GRAPH_THRESHOLD;
    // Only the bit is looked at, so an unlisted mode such as 16 also gives GRAPH_PLAIN, although
    // its converter is CONVERTER_NONE.
    if ((mode & EFFECT_HISTOGRAM_BIT) != 0) return GRAPH_PLAIN;
    return GRAPH_NONE;
}

void run_converter(ConverterKind kind, std::uint8_t* out, const std::uint8_t* frame,
                   std::size_t length, Histogram& histogram, std::uint8_t threshold) {
    // Without a default case, a compiler that checks enum switches can point out a kind that has
    // no branch. A value outside the enum does nothing.
    switch (kind) {
        case CONVERTER_NONE:
            return;
        case CONVERTER_COLOR:
            convert_color(out, frame, length);
            return;
        case CONVERTER_COLOR_HISTOGRAM:
            convert_color_histogram(out, frame, length, histogram);
            return;
        case CONVERTER_NEGATIVE:
            convert_negative(out, frame, length);
            return;
        case CONVERTER_GRAY:
            convert_gray(out, frame, length);
            return;
        case CONVERTER_GRAY_HISTOGRAM:
            convert_gray_histogram(out, frame, length, histogram);
            return;
        case CONVERTER_BINARIZE:
            convert_binarize(out, frame, length, histogram, threshold);
            return;
    }
}

}  // namespace qvx::pipeline
