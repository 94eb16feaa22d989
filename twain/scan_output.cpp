#include "twain/scan_output.h"

#include <QImage>
#include <cstring>
#include <memory>

#include "pipeline/bitmap.h"

namespace qvx::twain {

namespace {

// Copies `height` rows of `width` pixels, taken top row first by `row`, into a still whose rows
// are bottom row first.
template <class RowOf>
std::shared_ptr<const ScanPicture> bottom_up(int width, int height, RowOf row) {
    auto still = std::make_shared<ScanPicture>();
    still->width = width;
    still->height = height;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    still->pixels.resize(row_bytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(still->pixels.data() + row_bytes * static_cast<std::size_t>(height - 1 - y),
                    row(y), row_bytes);
    }
    return still;
}

}  // namespace

int ScanOutput::save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode, bool quick,
                            const pipeline::CameraFrame*) {
    // The panel has no quick save (F2 and Quick do nothing there).
    if (quick || bitmap.empty()) return 0;
    auto still = bottom_up(bitmap.width(), bitmap.height(), [&](int y) { return bitmap.row(y); });
    return sink_.deliver_scan(std::move(still)) ? 1 : 0;
}

int ScanOutput::save_picture(const QImage& picture, link::ViewMode, bool quick) {
    if (quick || picture.isNull() || picture.format() != QImage::Format_BGR888) return 0;
    auto still = bottom_up(picture.width(), picture.height(),
                           [&](int y) { return picture.constScanLine(y); });
    return sink_.deliver_scan(std::move(still)) ? 1 : 0;
}

int ScanOutput::print_picture(const QImage&, link::ViewMode) {
    return 0;
}

}  // namespace qvx::twain
