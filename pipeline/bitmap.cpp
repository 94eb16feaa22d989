/*
 * Holds a picture's pixels and geometry, with the memory's lifetime kept apart from the picture's.
 * Both create and fill drop the old picture, check the size, obtain memory and set width and
 * height only at the end, so an early return leaves the bitmap empty. Width 0 is the mark of an
 * empty bitmap, even while a block is still held. Rows stay in the order they arrive, and row()
 * uses the orientation to find the one shown.
 */
#include "pipeline/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace qvx::pipeline {
namespace {

// Takes 64-bit sides so that neither the callers' values nor the product can overflow. Both limits
// matter: 32768 x 32768 passes the side check but needs 3221225472 bytes, over the limit of
// 1073741824; at width 32768 the greatest height is 10922.
bool size_acceptable(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > BITMAP_MAX_SIDE || height > BITMAP_MAX_SIDE) {
        return false;
    }
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 <=
           BITMAP_MAX_BYTES;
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
    // The capacity must leave with its block: if the old value stayed behind, reserve() on the
    // moved-from bitmap would report success with a null pointer.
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

// Only ever grows: a block for 1024 x 768 (2359296 bytes) also serves 512 x 384 (589824 bytes).
// Growing does not carry the old pixels over and leaves the new ones uninitialised, so the picture
// must have been dropped before the call.
bool Bitmap::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    try {
        pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        capacity_ = bytes;
        return true;
    } catch (const std::bad_alloc&) {
        // The old block is still held at this point; it is given up too, and pointer and capacity
        // are reset together.
        pixels_.reset();
        capacity_ = 0;
        return false;
    }
}

// Works like reserve() on a separate block, so growing the work memory leaves the picture intact.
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
    // The block is uninitialised or still holds an earlier picture, so black has to be written.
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
    // Widened before the negation, because the lowest 32-bit height has no positive counterpart.
    // It becomes 2147483648 here and is then refused by the size check.
    const std::int64_t height =
        header.height < 0 ? -static_cast<std::int64_t>(header.height) : header.height;
    if (!size_acceptable(width, height)) return BITMAP_ERROR_INVALID_HEADER;
    const std::size_t source_stride = dib_row_stride(static_cast<std::int32_t>(width));
    const std::size_t needed = source_stride * static_cast<std::size_t>(height);
    // A size_image of 0 means that it is not stated; any other value must cover all padded rows.
    // At 5 x 2 a row has 15 bytes padded to 16, so 32 bytes are needed and 30 are stored.
    if (header.size_image != 0 && header.size_image < needed) return BITMAP_ERROR_INVALID_HEADER;
    if (pixels.size() < needed) return BITMAP_ERROR_SHORT_DATA;

    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    if (!reserve(row_bytes * static_cast<std::size_t>(height))) return BITMAP_ERROR_NO_MEMORY;
    // Widths divisible by 4 have no padding, so the whole picture is one copy; otherwise each row
    // is copied without its padding.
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
        // fill() is not reached on this path, so the old picture has to be dropped here.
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

// There is no range check: y must lie in 0 to height - 1. In a bottom-up 1024 x 768 picture, row 0
// is memory row 767, at byte 767 * 3072 = 2356224.
const std::uint8_t* Bitmap::row(int y) const {
    return pixels_.get() + static_cast<std::size_t>(memory_row(y)) * stride();
}

std::uint8_t* Bitmap::row(int y) {
    return pixels_.get() + static_cast<std::size_t>(memory_row(y)) * stride();
}

BgrPixel Bitmap::pixel(int x, int y) const {
    // Outside the picture the answer is black; an empty bitmap always ends here, since its width
    // is 0.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const std::uint8_t* p = row(y) + 3 * static_cast<std::size_t>(x);
    return {p[0], p[1], p[2]};
}

}  // namespace qvx::pipeline
