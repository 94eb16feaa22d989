#pragma once

// The luma histogram graph painted over the live picture.
//
// Geometry, in the graph's coordinates: the origin is the picture's top-left corner plus
// (8, 160), y grows downwards, the base line is y = 0 and the top y = -128. Drawn in this order:
//   1. black sides, 1 px: (0, 0) to (0, -128) and (240, 0) to (240, -128);
//   2. one bar per luma 16..252 in RGB(255, 192, 0), 2 px wide, at x = luma - 13 (3..239), from
//      (x, 0) to (x, -(count * 128 / largest)), integer division, `largest` being the largest of
//      all 256 counters (no bars when all are zero);
//   3. draw_histogram_threshold only: a dashed red line, 2 px, at x = threshold - 13 from (x, 0)
//      to (x, -128), so that it stands on the bar of the threshold's own luma;
//   4. white lines, 1 px: base (0, 0) to (240, 0), top (0, -128) to (241, -128).
//
// Which pixels a line covers follows the GDI pens the graph was designed with, by one rule:
// - a line does not include its end point: from (x, 0) to (x, -h) covers rows 0, -1 .. -(h - 1),
//   so a bar of height 0 draws nothing, and from (0, 0) to (240, 0) covers columns 0..239;
// - a pen of width w on a vertical line at x covers columns x - w/2 .. x - w/2 + w - 1: a 2-px
//   pen covers x - 1 and x, a 1-px pen x. Bars therefore never touch the sides at 0 and 240.
// - the dashes are 18 px on and 6 px off, counted from the line's start at the base; the gaps
//   leave what lies beneath.
// Nothing is antialiased; pixels outside the target are clipped.

#include <cstdint>

#include "pipeline/convert.h"

class QImage;
class QPainter;

namespace qvx::pipeline {

inline constexpr int GRAPH_OFFSET_X = 8;
inline constexpr int GRAPH_OFFSET_Y = 160;
inline constexpr int GRAPH_WIDTH = 240;   // x of the right side
inline constexpr int GRAPH_HEIGHT = 128;  // bars reach at most y = -128
inline constexpr int GRAPH_FIRST_BAR = 16;
inline constexpr int GRAPH_LAST_BAR = 252;
inline constexpr int GRAPH_BAR_SHIFT = 13;  // bar x = luma - 13
inline constexpr int GRAPH_DASH_ON = 18;
inline constexpr int GRAPH_DASH_OFF = 6;

// (left, top) is the top-left corner of the live picture in the target. The QImage overloads
// write the pixels directly for 32-bit RGB and 24-bit BGR/RGB images and paint through a
// QPainter otherwise; the QPainter overloads fill rectangles in the painter's coordinates and
// expect no transformation. Both give the same pixels.
void draw_histogram(QImage& image, const Histogram& histogram, int left, int top);
void draw_histogram(QPainter& painter, const Histogram& histogram, int left, int top);
void draw_histogram_threshold(QImage& image, const Histogram& histogram, std::uint8_t threshold,
                              int left, int top);
void draw_histogram_threshold(QPainter& painter, const Histogram& histogram, std::uint8_t threshold,
                              int left, int top);

// The height of the bar of `luma` (0..128) as the graph draws it.
int histogram_bar_height(const Histogram& histogram, int luma);

}  // namespace qvx::pipeline
