/*
 * Owns one Bitmap on the heap and takes a picture through it: create makes it, fill loads the
 * pixels, apply runs an effect on them and paint draws the result. Before create the pointer is
 * null; fill then reports failure and painting does nothing, but bitmap() dereferences it
 * unchecked by contract. Status codes become a bool in create and fill and are discarded in apply
 * and paint.
 */
#include "pipeline/render/library_bitmap.h"

#include <cstring>
#include <span>

#include "pipeline/bitmap.h"
#include "pipeline/dib_header.h"
#include "pipeline/library_effect.h"

namespace qvx::render {

LibraryBitmap::LibraryBitmap() = default;
// Defined here because unique_ptr needs the complete Bitmap type to delete it, and the header only
// forward-declares that class.
LibraryBitmap::~LibraryBitmap() = default;

bool LibraryBitmap::create(int width, int height) {
    bitmap_ = std::make_unique<pipeline::Bitmap>();
    return bitmap_->create(width, height, 24) == pipeline::BITMAP_SUCCESS;
}

bool LibraryBitmap::fill(const std::uint8_t* pixels, int width, int height, int pixels_per_metre) {
    if (!bitmap_) return false;
    const pipeline::BitmapInfoHeader header =
        pipeline::make_bitmap_info_header(width, height, pixels_per_metre);
    // The span takes its length from this product, so the caller's pixels must cover stride times
    // height bytes.
    const std::size_t bytes = pipeline::dib_row_stride(width) * static_cast<std::size_t>(height);
    return bitmap_->fill(header, std::span<const std::uint8_t>(pixels, bytes)) ==
           pipeline::BITMAP_SUCCESS;
}

void LibraryBitmap::apply(pipeline::LibraryEffect effect,
                          const pipeline::EffectSettings& settings) {
    if (!bitmap_ || effect == pipeline::LIBRARY_EFFECT_NONE) return;
    (void)pipeline::apply_library_effect(*bitmap_, effect,
                                         settings.rotation.load(std::memory_order_relaxed),
                                         settings.sharpness.load(std::memory_order_relaxed));
}

QSize LibraryBitmap::painted_size() const {
    if (!bitmap_) return QSize();
    // With swapped sides a 640 x 480 bitmap reports 480 x 640.
    if (pipeline::orientation_swaps_sides(bitmap_->orientation())) {
        return QSize(bitmap_->height(), bitmap_->width());
    }
    return QSize(bitmap_->width(), bitmap_->height());
}

void LibraryBitmap::paint(QImage& target, const QRect& rect) const {
    if (bitmap_) (void)bitmap_->paint(target, rect);
}

void LibraryBitmap::free_pixels() {
    if (bitmap_) bitmap_->free();
}

const pipeline::Bitmap& LibraryBitmap::bitmap() const {
    return *bitmap_;
}

QImage LibraryBitmap::picture_of(const pipeline::Bitmap& bitmap) {
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_BGR888);
    const std::size_t row_bytes = static_cast<std::size_t>(bitmap.width()) * 3;
    // Goes row by row because QImage aligns rows to 4 bytes: 5 pixels fill 15 bytes of a 16-byte
    // row.
    for (int y = 0; y < bitmap.height(); ++y)
        std::memcpy(image.scanLine(y), bitmap.row(y), row_bytes);
    return image;
}

}  // namespace qvx::render
