/*
 * Converts the bitmap, and the camera frame if one is passed, into pictures, then hands both to
 * record(), which blocks the caller while the output is held.
 */
#include "stream/stream_test_support.h"

#include "pipeline/convert.h"
#include "pipeline/render/library_bitmap.h"

namespace qvx::test {

int RecordingStillOutput::save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode view,
                                      bool quick, const pipeline::CameraFrame* camera) {
    QImage picture = render::LibraryBitmap::picture_of(bitmap);
    // Read before the picture is moved from.
    const QSize size = picture.size();
    Call call{"save_bitmap", size, view, quick, std::move(picture), false, {}};
    if (camera != nullptr) {
        call.camera = true;
        call.camera_picture = QImage(camera->width, camera->height, QImage::Format_BGR888);
        // Rows are two bytes per pixel without padding: width 640 gives 1280.
        const std::size_t row_in = static_cast<std::size_t>(camera->width) * 2;
        for (int y = 0; y < camera->height; ++y) {
            // Bottom-up frames are flipped to come out upright: at height 480, y = 0 reads row
            // 479.
            const int from = camera->bottom_up ? camera->height - 1 - y : y;
            pipeline::convert_color(call.camera_picture.scanLine(y),
                                    camera->groups + row_in * static_cast<std::size_t>(from),
                                    row_in);
        }
    }
    record(std::move(call));
    return 1;
}

}  // namespace qvx::test
