/*
 * Paints the luma histogram, with or without a threshold line, onto an image or through a painter.
 * The public overloads lead to one routine, draw_graph, which works out the rectangles and hands
 * each to a fill callback; the callback either writes pixels into the image or calls the painter.
 * Keeping the geometry in that one place is what makes both routes cover the same pixels. An
 * optional threshold travels as a pointer, null meaning no line.
 */
#include "pipeline/histogram_graph.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstring>

namespace qvx::pipeline {
namespace {

const QColor BLACK(0, 0, 0);
const QColor WHITE(255, 255, 255);
const QColor BAR(255, 192, 0);
const QColor THRESHOLD(255, 0, 0);

// Looks at all the counters, including lumas that get no bar, so a peak at luma 0 still lowers the
// bars that are drawn.
std::uint32_t largest_count(const Histogram& histogram) {
    return *std::max_element(histogram.begin(), histogram.end());
}

// Requires a nonzero `largest`, which both callers check first. With count at most `largest` the
// result stays within 0..128: 50 of 200 gives 32, while 1 of 1000 rounds down to 0 and draws
// nothing.
int bar_height(std::uint32_t count, std::uint32_t largest) {
    // 64 bits: a count times 128 overflows 32 bits beyond 33.5 million pixels.
    return static_cast<int>(std::uint64_t{count} * GRAPH_HEIGHT / largest);
}

// Draws the graph through `fill(QRect, QColor)`, in target coordinates.
template <typename Fill>
void draw_graph(Fill&& fill, const Histogram& histogram, const int* threshold, int left, int top) {
    const int ox = left + GRAPH_OFFSET_X;
    const int oy = top + GRAPH_OFFSET_Y;
    // A vertical line of `width` at x from the base up `length` pixels (end point excluded).
    const auto vertical = [&](int x, int length, int width, const QColor& color) {
        if (length <= 0) return;
        // The + 1 makes the base row the lowest one covered: a length of 3 fills rows oy - 2 to
        // oy.
        fill(QRect(ox + x - width / 2, oy - length + 1, width, length), color);
    };
    const auto horizontal = [&](int y, int x_end, const QColor& color) {
        fill(QRect(ox, oy + y, x_end, 1), color);
    };

    vertical(0, GRAPH_HEIGHT, 1, BLACK);
    vertical(GRAPH_WIDTH, GRAPH_HEIGHT, 1, BLACK);

    const std::uint32_t largest = largest_count(histogram);
    if (largest != 0) {
        // Neighbouring bars overlap by one column: luma 16 covers columns 2 and 3, luma 17 columns
        // 3 and 4. A shared column therefore shows the taller of the two.
        for (int luma = GRAPH_FIRST_BAR; luma <= GRAPH_LAST_BAR; ++luma) {
            vertical(luma - GRAPH_BAR_SHIFT,
                     bar_height(histogram[static_cast<std::size_t>(luma)], largest), 2, BAR);
        }
    }

    if (threshold != nullptr) {
        // May fall outside the graph's sides, as no range is enforced here: a threshold of 0 gives
        // x = -13 and 255 gives 242.
        const int x = *threshold - GRAPH_BAR_SHIFT;
        for (int start = 0; start < GRAPH_HEIGHT; start += GRAPH_DASH_ON + GRAPH_DASH_OFF) {
            // Shortens the last dash so that it ends at the top. Dashes start at 0, 24, 48, 72, 96
            // and 120, and the one at 120 has only 8 pixels left instead of 18.
            const int length = std::min(GRAPH_DASH_ON, GRAPH_HEIGHT - start);
            fill(QRect(ox + x - 1, oy - start - length + 1, 2, length), THRESHOLD);
        }
    }

    // Drawn last, so the base line covers the lowest row of the bars and the threshold line; a bar
    // of height 1 disappears under it. The top line lies one row above the tallest bar.
    horizontal(0, GRAPH_WIDTH, WHITE);
    horizontal(-GRAPH_HEIGHT, GRAPH_WIDTH + 1, WHITE);
}

// Must agree with fill_image, which treats a format that is not one of the two 24-bit ones as
// 32-bit pixels. A format added here has to fit one of its two branches.
bool writes_directly(const QImage& image) {
    switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB888:
        case QImage::Format_BGR888:
            return true;
        default:
            return false;
    }
}

// Fills a rectangle of an image of one of the formats above, clipped to the image.
void fill_image(QImage& image, QRect rect, const QColor& color) {
    // The clipping has to precede the pointer arithmetic below, which does no bounds check. A
    // graph partly outside a small picture is cut off, and a rectangle wholly outside becomes
    // empty.
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) return;
    const QImage::Format format = image.format();
    const auto r = static_cast<std::uint8_t>(color.red());
    const auto g = static_cast<std::uint8_t>(color.green());
    const auto b = static_cast<std::uint8_t>(color.blue());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        // Fetched anew for each row, because rows may be padded and do not necessarily follow one
        // another directly. This non-const call also detaches the image from copies sharing its
        // pixels.
        std::uint8_t* line = image.scanLine(y);
        if (format == QImage::Format_RGB888 || format == QImage::Format_BGR888) {
            // The format names give the byte order in memory, so only the outer two channels trade
            // places; the bar color is stored as 255, 192, 0 in RGB888 and 0, 192, 255 in BGR888.
            const std::uint8_t first = format == QImage::Format_RGB888 ? r : b;
            const std::uint8_t last = format == QImage::Format_RGB888 ? b : r;
            std::uint8_t* p = line + 3 * rect.left();
            for (int x = rect.left(); x <= rect.right(); ++x, p += 3) {
                p[0] = first;
                p[1] = g;
                p[2] = last;
            }
        } else {
            const QRgb value = qRgb(r, g, b);  // opaque, so premultiplied or not is the same
            auto* p = reinterpret_cast<QRgb*>(line) + rect.left();
            std::fill(p, p + rect.width(), value);
        }
    }
}

void draw_on_painter(QPainter& painter, const Histogram& histogram, const int* threshold, int left,
                     int top) {
    // The save and restore pair gives the caller back its own render hint and composition mode.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    draw_graph([&](const QRect& rect, const QColor& color) { painter.fillRect(rect, color); },
               histogram, threshold, left, top);
    painter.restore();
}

void draw_on_image(QImage& image, const Histogram& histogram, const int* threshold, int left,
                   int top) {
    // A null image has no pixels to write and cannot be opened by a painter, so it is left alone.
    if (image.isNull()) return;
    if (writes_directly(image)) {
        draw_graph([&](const QRect& rect, const QColor& color) { fill_image(image, rect, color); },
                   histogram, threshold, left, top);
        return;
    }
    QPainter painter(&image);
    draw_on_painter(painter, histogram, threshold, left, top);
}

}  // namespace

int histogram_bar_height(const Histogram& histogram, int luma) {
    const std::uint32_t largest = largest_count(histogram);
    // Tests `largest` before dividing by it and `luma` before using it as an index. Lumas outside
    // 16..252 still report a height, although draw_graph gives them no bar.
    if (largest == 0 || luma < 0 || luma > 255) return 0;
    return bar_height(histogram[static_cast<std::size_t>(luma)], largest);
}

void draw_histogram(QImage& image, const Histogram& histogram, int left, int top) {
    draw_on_image(image, histogram, nullptr, left, top);
}

void draw_histogram(QPainter& painter, const Histogram& histogram, int left, int top) {
    draw_on_painter(painter, histogram, nullptr, left, top);
}

void draw_histogram_threshold(QImage& image, const Histogram& histogram, std::uint8_t threshold,
                              int left, int top) {
    // Widened into a local because the shared routine takes a pointer to int; it is only read
    // during the call, so the local lives long enough.
    const int t = threshold;
    draw_on_image(image, histogram, &t, left, top);
}

void draw_histogram_threshold(QPainter& painter, const Histogram& histogram, std::uint8_t threshold,
                              int left, int top) {
    const int t = threshold;
    draw_on_painter(painter, histogram, &t, left, top);
}

}  // namespace qvx::pipeline
