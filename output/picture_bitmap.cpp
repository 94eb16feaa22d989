/*
 * Copies a converted picture into a 24-bit library bitmap whose size comes from the view mode. The
 * bitmap is created first; then the picture is checked against that size, its rows are put in
 * bottom-up order, and they are handed over with a matching header. The result tells whether
 * creating or filling failed.
 */
#include "output/picture_bitmap.h"

#include <QImage>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "output/still_save.h"
#include "pipeline/bitmap.h"
#include "pipeline/dib_header.h"

namespace qvx::output {
namespace {

// The picture's rows bottom-up, as a device-independent bitmap of positive height holds them.
std::vector<std::uint8_t> bottom_up_rows(const QImage& picture) {
    const int height = picture.height();
    const std::size_t stride = pipeline::dib_row_stride(picture.width());
    // Rows of a device-independent bitmap are padded to a multiple of four bytes. Only the pixel
    // bytes are copied, and the padding keeps the zeros it was created with.
    const std::size_t used = static_cast<std::size_t>(picture.width()) * 3;
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // Row 0 goes to the end of the buffer: with 768 rows it lands in row 767.
        std::memcpy(rows.data() + static_cast<std::size_t>(height - 1 - y) * stride,
                    picture.constScanLine(y), used);
    }
    return rows;
}

}  // namespace

PictureBitmapResult make_picture_bitmap(pipeline::Bitmap& bitmap, const QImage& picture,
                                        link::ViewMode view_mode) {
    const std::optional<PictureSize> size = picture_size_for(view_mode);
    if (!size || bitmap.create(size->width, size->height, 24) != pipeline::BITMAP_SUCCESS) {
        return PictureBitmapResult::CREATE_FAILED;
    }
    // A picture of another size or layout than the view mode says cannot fill the bitmap.
    const bool fits = picture.format() == QImage::Format_BGR888 && picture.width() == size->width &&
                      picture.height() == size->height;
    // From here on a failure leaves `bitmap` created but without the picture.
    if (!fits) return PictureBitmapResult::FILL_FAILED;
    try {
        const std::vector<std::uint8_t> rows = bottom_up_rows(picture);
        if (bitmap.fill(pipeline::make_bitmap_info_header(size->width, size->height), rows) !=
            pipeline::BITMAP_SUCCESS) {
            return PictureBitmapResult::FILL_FAILED;
        }
    } catch (const std::bad_alloc&) {
        return PictureBitmapResult::FILL_FAILED;
    }
    return PictureBitmapResult::DONE;
}

}  // namespace qvx::output
