#include "pipeline/bitmap.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace qvx::pipeline {
namespace {

bool size_acceptable(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > BITMAP_MAX_SIDE || height > BITMAP_MAX_SIDE) {
        return false;
    }
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 <=
           BITMAP_MAX_BYTES;
}

// Nearest-pixel stepping: destination index i of `count` maps to source index
// floor((2i + 1) * source / (2 * count)), the source pixel under the destination pixel's centre,
// without a division per pixel.
class NearestStep {
  public:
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
        if (rest_ >= divisor_) {
            rest_ -= divisor_;
            ++index_;
        }
    }

  private:
    std::int64_t step_, divisor_, index_ = 0, rest_ = 0, whole_ = 0, part_ = 0;
};

enum class TargetLayout { BGR24, RGB24, XRGB32, OTHER };

TargetLayout layout_of(const QImage& image) {
    switch (image.format()) {
        case QImage::Format_BGR888:
            return TargetLayout::BGR24;
        case QImage::Format_RGB888:
            return TargetLayout::RGB24;
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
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

Bitmap::Bitmap() = default;
Bitmap::~Bitmap() = default;
Bitmap::Bitmap(Bitmap&& other) noexcept {
    *this = std::move(other);
}

// The moved-from bitmap is empty and owns no memory.
Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    if (this == &other) return *this;
    pixels_ = std::move(other.pixels_);
    capacity_ = std::exchange(other.capacity_, 0);
    work_ = std::move(other.work_);
    work_capacity_ = std::exchange(other.work_capacity_, 0);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    orientation_ = std::exchange(other.orientation_, BITMAP_TOP_LEFT);
    x_pels_per_meter_ = std::exchange(other.x_pels_per_meter_, 0);
    y_pels_per_meter_ = std::exchange(other.y_pels_per_meter_, 0);
    return *this;
}

bool Bitmap::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    try {
        pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        capacity_ = bytes;
        return true;
    } catch (const std::bad_alloc&) {
        pixels_.reset();
        capacity_ = 0;
        return false;
    }
}

bool Bitmap::reserve_work(std::size_t bytes) {
    if (bytes <= work_capacity_) return true;
    try {
        work_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        work_capacity_ = bytes;
        return true;
    } catch (const std::bad_alloc&) {
        work_.reset();
        work_capacity_ = 0;
        return false;
    }
}

int Bitmap::create(int width, int height, int bits_per_pixel) {
    free();
    if (bits_per_pixel != 24 || !size_acceptable(width, height)) return BITMAP_CREATE_FAILED;
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    if (!reserve(bytes)) return BITMAP_CREATE_FAILED;
    std::memset(pixels_.get(), 0, bytes);
    width_ = width;
    height_ = height;
    orientation_ = BITMAP_TOP_LEFT;
    return BITMAP_SUCCESS;
}

int Bitmap::fill(const BitmapInfoHeader& header, std::span<const std::uint8_t> pixels) {
    free();
    if (header.size != BITMAP_INFO_HEADER_SIZE || header.planes != 1 || header.bit_count != 24 ||
        header.compression != BITMAP_COMPRESSION_RGB || header.clr_used != 0) {
        return BITMAP_ERROR_INVALID_HEADER;
    }
    const std::int64_t width = header.width;
    const std::int64_t height =
        header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
    if (!size_acceptable(width, height)) return BITMAP_ERROR_INVALID_HEADER;
    const std::size_t source_stride = dib_row_stride(static_cast<std::int32_t>(width));
    const std::size_t needed = source_stride * static_cast<std::size_t>(height);
    if (header.size_image != 0 && header.size_image < needed) return BITMAP_ERROR_INVALID_HEADER;
    if (pixels.size() < needed) return BITMAP_ERROR_SHORT_DATA;

    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    if (!reserve(row_bytes * static_cast<std::size_t>(height))) return BITMAP_ERROR_NO_MEMORY;
    if (source_stride == row_bytes) {
        std::memcpy(pixels_.get(), pixels.data(), needed);
    } else {
        for (std::int64_t y = 0; y < height; ++y) {
            std::memcpy(pixels_.get() + static_cast<std::size_t>(y) * row_bytes,
                        pixels.data() + static_cast<std::size_t>(y) * source_stride, row_bytes);
        }
    }
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    orientation_ = header.height > 0 ? BITMAP_BOTTOM_LEFT : BITMAP_TOP_LEFT;
    x_pels_per_meter_ = header.x_pels_per_meter;
    y_pels_per_meter_ = header.y_pels_per_meter;
    return BITMAP_SUCCESS;
}

int Bitmap::fill_from_dib(std::span<const std::uint8_t> dib) {
    const std::optional<BitmapInfoHeader> header = decode_bitmap_info_header(dib);
    if (!header) {
        free();
        return BITMAP_ERROR_INVALID_HEADER;
    }
    return fill(*header, dib.subspan(BITMAP_INFO_HEADER_SIZE));
}

void Bitmap::free() {
    width_ = 0;
    height_ = 0;
    orientation_ = BITMAP_TOP_LEFT;
    x_pels_per_meter_ = 0;
    y_pels_per_meter_ = 0;
}

const std::uint8_t* Bitmap::row(int y) const {
    return pixels_.get() + static_cast<std::size_t>(memory_row(y)) * stride();
}

std::uint8_t* Bitmap::row(int y) {
    return pixels_.get() + static_cast<std::size_t>(memory_row(y)) * stride();
}

BgrPixel Bitmap::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const std::uint8_t* p = row(y) + 3 * static_cast<std::size_t>(x);
    return {p[0], p[1], p[2]};
}

int Bitmap::paint(QImage& target, const QRect& destination) const {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (destination.isEmpty() || target.isNull()) return BITMAP_ERROR_INVALID_ARGUMENT;
    const TargetLayout layout = layout_of(target);
    if (layout == TargetLayout::OTHER) {
        QPainter painter(&target);
        return paint(painter, destination);
    }
    const QRect clip = destination.intersected(target.rect());
    if (clip.isEmpty()) return BITMAP_SUCCESS;
    const bool one_to_one = destination.width() == width_ && destination.height() == height_;
    NearestStep sy(height_, destination.height(), clip.top() - destination.top());
    for (int y = clip.top(); y <= clip.bottom(); ++y, sy.next()) {
        const std::uint8_t* source = row(sy.index());
        std::uint8_t* line = target.scanLine(y);
        const int first = clip.left() - destination.left();
        if (one_to_one) {
            copy_row(line, layout, clip.left(), source + 3 * first, clip.width());
            continue;
        }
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

int Bitmap::paint(QPainter& painter, const QRect& destination) const {
    if (empty()) return BITMAP_ERROR_EMPTY;
    if (destination.isEmpty() || !painter.isActive()) return BITMAP_ERROR_INVALID_ARGUMENT;
    // A view of the pixels, no copy; a bottom-up picture is painted through a vertical flip.
    const QImage view(pixels_.get(), width_, height_, static_cast<qsizetype>(stride()),
                      QImage::Format_BGR888);
    painter.save();
    if (orientation_ == BITMAP_BOTTOM_LEFT) {
        painter.translate(0, 2 * destination.top() + destination.height());
        painter.scale(1, -1);
    }
    painter.drawImage(destination, view);
    painter.restore();
    return BITMAP_SUCCESS;
}

QPainter* Bitmap::print(QPainter& printer, int left, int top, int width, int height) const {
    if (empty() || width <= 0 || height <= 0 || !printer.isActive()) return nullptr;
    printer.save();
    printer.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int result = paint(printer, QRect(left, top, width, height));
    printer.restore();
    return result == BITMAP_SUCCESS ? &printer : nullptr;
}

QImage Bitmap::to_image() const {
    if (empty()) return {};
    QImage image(width_, height_, QImage::Format_RGB888);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* s = row(y);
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
