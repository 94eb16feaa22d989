/*
 * Turns a frame into RGB32 row by row, reusing the display image's memory while its size and
 * format still match.
 */
#include "pipeline/render/display_copy.h"

#include "pipeline/render/display_copy_rows.h"

namespace qvx::render {

void copy_to_display(const QImage& frame, QImage& display) {
    if (frame.format() != QImage::Format_BGR888) {
        display = frame.convertToFormat(QImage::Format_RGB32);
        return;
    }
    if (display.size() != frame.size() || display.format() != QImage::Format_RGB32) {
        display = QImage(frame.size(), QImage::Format_RGB32);
        // A failed allocation leaves a null image, which has no rows to write to.
        if (display.isNull()) return;
    }
    const int width = frame.width();
    for (int y = 0; y < frame.height(); ++y) {
        expand_bgr_row(display.scanLine(y), frame.constScanLine(y), width);
    }
}

}  // namespace qvx::render
