// The bitmap layer's painting and printing: everything of Bitmap that needs Qt, apart from the
// picture and its effects (bitmap.cpp, bitmap_effects.cpp), so that code which never paints can
// use those without Qt.

#include <QImage>
#include <QPainter>
#include <QRect>
#include <cstdint>
#include <cstring>

#include "pipeline/bitmap.h"

namespace qvx::pipeline {
namespace {

// Nearest-pixel stepping: destination index i of `count` maps to source index
// floor((2i + 1) * source / (2 * count)), the source pixel under the destination pixel's centre,
// without a division per pixel.
class NearestStep {
  public:
    // Splits the advance per index, source / count, into a whole part and a remainder over 2 *
    // count, so next() only adds and compares. With source 5 and count 3, divisor_ is 6 and the
    // first index 0 with rest_ 5; whole_ is 1 and part_ 4, which gives the indices 0, 2, 4.
    // `count` must not be 0, since it is divided by here; paint() turns away empty destinations
    // first.
    NearestStep(int source, int count, int first)
        : step_(2 * static_cast<std::int64_t>(source)),
          divisor_(2 * static_cast<std::int64_t>(count)) {
        const std::int64_t n = (2 * static_cast<std::int64_t>(first) + 1) * source;
        index_ = n / divisor_;
        rest_ = n % divisor_;
        whole_ = step_ / divisor_;
        part_ = step_ % divisor_;
    }
    int index() const { return static_cast<int>(index_); }
    void next() {
        index_ += whole_;
        rest_ += part_;
        // rest_ and part_ are both below divisor_, so their sum is below twice that and one
        // subtraction brings rest_ back into range.
        if (rest_ >= divisor_) {
            rest_ -= divisor_;
            ++index_;
        }
    }

  private:
    std::int64_t step_, divisor_, index_ = 0, rest_ = 0, whole_ = 0, part_ = 0;
};

// The pixel layouts that paint() writes directly; OTHER sends it through QPainter instead.
enum class TargetLayout { BGR24, RGB24, XRGB32, OTHER };

TargetLayout layout_of(const QImage& image) {
    switch (image.format()) {
        case QImage::Format_BGR888:
            return TargetLayout::BGR24;
        case QImage::Format_RGB888:
            return TargetLayout::RGB24;
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        // One layout serves all three 32-bit formats because the pixels are written with alpha
        // 255, where plain and premultiplied values are the same.
        case QImage::Format_ARGB32_Premultiplied:
            return TargetLayout::XRGB32;
        default:
            return TargetLayout::OTHER;
    }
}

// One row at 1:1 into a target row, starting at pixel `left`.
void copy_row(std::uint8_t* line, TargetLayout layout, int left, const std::uint8_t* s, int count) {
    switch (layout) {
        case TargetLayout::BGR24:
            // Source pixels are stored blue, green, red, so this layout needs no reordering.
            std::memcpy(line + 3 * left, s, 3 * static_cast<std::size_t>(count));
            return;
        case TargetLayout::RGB24: {
            std::uint8_t* d = line + 3 * left;
            for (int x = 0; x < count; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            return;
        }
        case TargetLayout::XRGB32: {
            auto* d = reinterpret_cast<QRgb*>(line) + left;
            for (int x = 0; x < count; ++x, s += 3) {
                d[x] = 0xFF000000u | std::uint32_t{s[2]} << 16 | std::uint32_t{s[1]} << 8 | s[0];
            }
            return;
        }
        case TargetLayout::OTHER:
            return;
    }
}

}  // namespace

int Bitmap::paint(QImage& target, const QRect& destination) const {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (destination.isEmpty() || target.isNull()) return BITMAP_ERROR_INVALID_ARGUMENT;
    const TargetLayout layout = layout_of(target);
    if (layout == TargetLayout::OTHER) {
        // If QPainter cannot paint on this format, the painter stays inactive and the overload
        // returns BITMAP_ERROR_INVALID_ARGUMENT.
        QPainter painter(&target);
        return paint(painter, destination);
    }
    const QRect clip = destination.intersected(target.rect());
    // A destination wholly outside the target counts as success with nothing drawn.
    if (clip.isEmpty()) return BITMAP_SUCCESS;
    // Compares the whole destination, not the clipped part: clipping changes where copying starts,
    // not the scale.
    const bool one_to_one = destination.width() == width_ && destination.height() == height_;
    // Starts at the first visible row, so a clipped picture shows the same pixels as an unclipped
    // one: with destination top -10 and clip top 0, stepping begins at index 10.
    NearestStep sy(height_, destination.height(), clip.top() - destination.top());
    // QRect::bottom() is the last row inside the rectangle, hence <=.
    for (int y = clip.top(); y <= clip.bottom(); ++y, sy.next()) {
        const std::uint8_t* source = row(sy.index());
        std::uint8_t* line = target.scanLine(y);
        const int first = clip.left() - destination.left();
        if (one_to_one) {
            copy_row(line, layout, clip.left(), source + 3 * first, clip.width());
            continue;
        }
        // Columns start afresh on each row, from the same clipped offset.
        NearestStep sx(width_, destination.width(), first);
        if (layout == TargetLayout::XRGB32) {
            auto* p = reinterpret_cast<QRgb*>(line) + clip.left();
            for (int x = 0; x < clip.width(); ++x, sx.next()) {
                const std::uint8_t* s = source + 3 * sx.index();
                p[x] = qRgb(s[2], s[1], s[0]);
            }
        } else {
            const bool rgb = layout == TargetLayout::RGB24;
            std::uint8_t* p = line + 3 * clip.left();
            for (int x = 0; x < clip.width(); ++x, sx.next(), p += 3) {
                const std::uint8_t* s = source + 3 * sx.index();
                p[0] = rgb ? s[2] : s[0];
                p[1] = s[1];
                p[2] = rgb ? s[0] : s[2];
            }
        }
    }
    return BITMAP_SUCCESS;
}

// Scaling quality follows the render hints the caller has set on the painter; print() relies on
// this.
int Bitmap::paint(QPainter& painter, const QRect& destination) const {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (destination.isEmpty() || !painter.isActive()) return BITMAP_ERROR_INVALID_ARGUMENT;
    // A view of the pixels, no copy; a bottom-up picture is painted through a vertical flip.
    const QImage view(pixels_.get(), width_, height_, static_cast<qsizetype>(stride()),
                      QImage::Format_BGR888);
    painter.save();
    if (orientation_ == BITMAP_BOTTOM_LEFT) {
        // Together with the scale this maps y to 2 * top + height - y, which mirrors the
        // destination onto itself: with top 10 and height 20, 10 becomes 30 and 30 becomes 10. The
        // translation has to come first, as the later scale applies to the coordinates before it.
        painter.translate(0, 2 * destination.top() + destination.height());
        painter.scale(1, -1);
    }
    painter.drawImage(destination, view);
    painter.restore();
    return BITMAP_SUCCESS;
}

// Returns the caller's own painter as the sign of success, or nullptr on failure; no ownership
// passes. The save and restore keep the smoothing hint from outlasting the call.
QPainter* Bitmap::print(QPainter& printer, int left, int top, int width, int height) const {
    if (empty() || width <= 0 || height <= 0 || !printer.isActive()) return nullptr;
    printer.save();
    printer.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int result = paint(printer, QRect(left, top, width, height));
    printer.restore();
    return result == BITMAP_SUCCESS ? &printer : nullptr;
}

// The result has its own pixels, so later changes to the bitmap do not show in it. An empty bitmap
// gives a null image.
QImage Bitmap::to_image() const {
    if (empty()) return {};
    QImage image(width_, height_, QImage::Format_RGB888);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = row(y);
        // Fetched per row because QImage pads its rows to 4 bytes: 3 pixels take 9 bytes, but the
        // next row starts at 12.
        std::uint8_t* d = image.scanLine(y);
        for (int x = 0; x < width_; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return image;
}

}  // namespace qvx::pipeline
