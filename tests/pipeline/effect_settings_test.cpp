/*
 * Pins down how an effect mode byte steers the pipeline: its numeric values, the converters,
 * library effect and histogram graph chosen for it, and the settings in force at the start. The
 * choices are checked from one table, including bytes that name no mode. The last test runs each
 * converter kind on a single four-byte group and looks at both the pixels and the histogram, so it
 * shows which kinds count and which leave the histogram alone.
 */
#include "pipeline/effect_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qvx::pipeline {
namespace {

TEST(EffectSettings, StartsWithTheInitialValues) {
    const EffectSettings settings;
    EXPECT_EQ(settings.mode.load(), 128);
    EXPECT_EQ(settings.threshold.load(), 128);
    EXPECT_EQ(settings.rotation.load(), 180);
    EXPECT_EQ(settings.sharpness.load(), 8);
    EXPECT_EQ(settings.mode.load(), EFFECT_NORMAL);
}

// The histogram bit is 0x10: 0x80 becomes 0x90 and 0x40 becomes 0x50. Binarize, 0x60, has a graph
// of its own without carrying that bit.
TEST(EffectMode, ValuesAndHistogramBit) {
    EXPECT_EQ(EFFECT_NORMAL, 0x80);
    EXPECT_EQ(EFFECT_NORMAL_HISTOGRAM, 0x90);
    EXPECT_EQ(EFFECT_BW, 0x40);
    EXPECT_EQ(EFFECT_BW_HISTOGRAM, 0x50);
    EXPECT_EQ(EFFECT_NEGATIVE, 0x20);
    EXPECT_EQ(EFFECT_BINARIZE, 0x60);
    EXPECT_EQ(EFFECT_EDGE, 1);
    EXPECT_EQ(EFFECT_EMBOSS, 2);
    EXPECT_EQ(EFFECT_ROTATE, 3);
    EXPECT_EQ(EFFECT_SHARPNESS, 4);
    EXPECT_EQ(EFFECT_NORMAL | EFFECT_HISTOGRAM_BIT, EFFECT_NORMAL_HISTOGRAM);
    EXPECT_EQ(EFFECT_BW | EFFECT_HISTOGRAM_BIT, EFFECT_BW_HISTOGRAM);
}

struct ModeRow {
    std::uint8_t mode;
    ConverterKind live;
    ConverterKind still;
    LibraryEffect effect;
    HistogramGraph graph;
};

// Live and still differ only in the two histogram modes, where the still takes the same picture
// without counting. 0x70 is binarize plus the bit, yet it gets the plain graph and no converter,
// so the threshold graph belongs to exactly 0x60.
const ModeRow MODE_TABLE[] = {
    {EFFECT_NORMAL, CONVERTER_COLOR, CONVERTER_COLOR, LIBRARY_EFFECT_NONE, GRAPH_NONE},
    {EFFECT_NORMAL_HISTOGRAM, CONVERTER_COLOR_HISTOGRAM, CONVERTER_COLOR, LIBRARY_EFFECT_NONE,
     GRAPH_PLAIN},
    {EFFECT_BW, CONVERTER_GRAY, CONVERTER_GRAY, LIBRARY_EFFECT_NONE, GRAPH_NONE},
    {EFFECT_BW_HISTOGRAM, CONVERTER_GRAY_HISTOGRAM, CONVERTER_GRAY, LIBRARY_EFFECT_NONE,
     GRAPH_PLAIN},
    {EFFECT_NEGATIVE, CONVERTER_NEGATIVE, CONVERTER_NEGATIVE, LIBRARY_EFFECT_NONE, GRAPH_NONE},
    {EFFECT_BINARIZE, CONVERTER_BINARIZE, CONVERTER_BINARIZE, LIBRARY_EFFECT_NONE, GRAPH_THRESHOLD},
    {EFFECT_EDGE, CONVERTER_GRAY, CONVERTER_GRAY, LIBRARY_EFFECT_EDGE, GRAPH_NONE},
    {EFFECT_EMBOSS, CONVERTER_GRAY, CONVERTER_GRAY, LIBRARY_EFFECT_EMBOSS, GRAPH_NONE},
    {EFFECT_ROTATE, CONVERTER_COLOR, CONVERTER_COLOR, LIBRARY_EFFECT_ROTATE, GRAPH_NONE},
    {EFFECT_SHARPNESS, CONVERTER_COLOR, CONVERTER_COLOR, LIBRARY_EFFECT_SHARPEN, GRAPH_NONE},
    // Outside the table: nothing converted, no effect; the graph follows the bit alone.
    {0, CONVERTER_NONE, CONVERTER_NONE, LIBRARY_EFFECT_NONE, GRAPH_NONE},
    {5, CONVERTER_NONE, CONVERTER_NONE, LIBRARY_EFFECT_NONE, GRAPH_NONE},
    {0x10, CONVERTER_NONE, CONVERTER_NONE, LIBRARY_EFFECT_NONE, GRAPH_PLAIN},
    {0x70, CONVERTER_NONE, CONVERTER_NONE, LIBRARY_EFFECT_NONE, GRAPH_PLAIN},
    {0xFF, CONVERTER_NONE, CONVERTER_NONE, LIBRARY_EFFECT_NONE, GRAPH_PLAIN},
};

TEST(EffectMode, SelectsConverterEffectAndGraph) {
    for (const ModeRow& row : MODE_TABLE) {
        // The cast makes a failure print the mode as a number; a std::uint8_t would be streamed as
        // a character.
        EXPECT_EQ(live_converter_for(row.mode), row.live) << int(row.mode);
        EXPECT_EQ(still_converter_for(row.mode), row.still) << int(row.mode);
        EXPECT_EQ(library_effect_for(row.mode), row.effect) << int(row.mode);
        EXPECT_EQ(graph_for(row.mode), row.graph) << int(row.mode);
    }
}

// The field is centred on 180, meaning no turn, and the result is (field - 180) * 100: 270 gives
// 9000.
TEST(EffectMode, RotationFieldToHundredths) {
    EXPECT_EQ(rotation_hundredths(180), 0);
    EXPECT_EQ(rotation_hundredths(0), -18000);
    EXPECT_EQ(rotation_hundredths(360), 18000);
    EXPECT_EQ(rotation_hundredths(270), 9000);
}

TEST(RunConverter, RunsTheChosenConverter) {
    // Both chroma bytes are the neutral 128, so the lumas 200 and 5 come out as two grey pixels of
    // three equal bytes.
    const std::array<std::uint8_t, 4> group = {128, 200, 128, 5};
    struct Row {
        ConverterKind kind;
        std::array<std::uint8_t, 6> expected;
        std::uint32_t count16;
    };
    // Plain colour keeps luma 5, while the counting and grey kinds raise it to 16. A count of 1
    // rather than 100 shows the histogram is cleared before counting. Binarize also clears it but
    // leaves bin 16 at 0, although it writes 16 for the dark pixel.
    const Row rows[] = {
        {CONVERTER_COLOR, {200, 200, 200, 5, 5, 5}, 99},
        {CONVERTER_COLOR_HISTOGRAM, {200, 200, 200, 16, 16, 16}, 1},
        {CONVERTER_NEGATIVE, {55, 55, 55, 250, 250, 250}, 99},
        {CONVERTER_GRAY, {200, 200, 200, 16, 16, 16}, 99},
        {CONVERTER_GRAY_HISTOGRAM, {200, 200, 200, 16, 16, 16}, 1},
        {CONVERTER_BINARIZE, {252, 252, 252, 16, 16, 16}, 0},
        {CONVERTER_NONE, {1, 2, 3, 4, 5, 6}, 99},
    };
    for (const Row& row : rows) {
        // Recognisable contents, so the CONVERTER_NONE row can prove that nothing was written.
        std::array<std::uint8_t, 6> out = {1, 2, 3, 4, 5, 6};
        Histogram histogram{};
        // 99 is a count this two-pixel input cannot produce, so finding it afterwards means the
        // histogram was not touched.
        histogram[16] = 99;
        // The threshold 100 lies between the two lumas, so binarize has to send them to different
        // outputs, 252 and 16.
        run_converter(row.kind, out.data(), group.data(), group.size(), histogram, 100);
        EXPECT_EQ(out, row.expected) << int(row.kind);
        EXPECT_EQ(histogram[16], row.count16) << int(row.kind);
    }
}

}  // namespace
}  // namespace qvx::pipeline
