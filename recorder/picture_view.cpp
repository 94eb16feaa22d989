#include "recorder/picture_view.h"

#include <QPainter>

#include "recorder/recorder_types.h"

namespace qvx::recorder {

PictureView::PictureView(QWidget* parent)
    : QWidget(parent), latest_(FRAME_WIDTH, FRAME_HEIGHT, QImage::Format_RGB32) {
    latest_.fill(Qt::black);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::present(const std::uint8_t* picture) {
    {
        std::lock_guard lock(mutex_);
        // Bottom-up rows into a top-down image, so the camera's picture shows upright, and in
        // the screen's own pixel format, so the dialog thread paints it without converting.
        for (int y = 0; y < FRAME_HEIGHT; ++y) {
            const std::uint8_t* src =
                picture + static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * PICTURE_ROW_BYTES;
            auto* dst = reinterpret_cast<QRgb*>(latest_.scanLine(y));
            for (int x = 0; x < FRAME_WIDTH; ++x, src += 3) dst[x] = qRgb(src[2], src[1], src[0]);
        }
    }
    presented_.fetch_add(1);
    if (update_pending_.exchange(true)) return;
    gui_post_.post([this] {
        update_pending_.store(false);
        update();
    });
}

QImage PictureView::snapshot() const {
    std::lock_guard lock(mutex_);
    return latest_.copy();
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::lock_guard lock(mutex_);
    painter.drawImage(QRect(0, 0, FRAME_WIDTH, FRAME_HEIGHT), latest_);
}

}  // namespace qvx::recorder
