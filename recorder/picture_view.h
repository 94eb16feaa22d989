#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "desktop/gui_post.h"
#include "recorder/frame_feed.h"

namespace qvx::recorder {

// The live picture, 512 x 384 at the dialog's origin (control 1004). The consumer threads hand
// it pictures through PictureSink; it copies each and has the dialog thread repaint it, one
// repaint for however many pictures came meanwhile.
class PictureView : public QWidget, public PictureSink {
  public:
    explicit PictureView(QWidget* parent);
    // Any thread.
    void present(const std::uint8_t* bottom_up_picture) override;
    std::uint64_t presented() const { return presented_.load(); }
    // A copy of the newest picture, top row first (Format_RGB32).
    QImage snapshot() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    mutable std::mutex mutex_;
    QImage latest_;  // Format_RGB32, top-down; allocated once; guarded by mutex_
    std::atomic<bool> update_pending_{false};
    std::atomic<std::uint64_t> presented_{0};
    // Declared last: destroyed first, so no posted repaint reaches a half-destroyed view.
    desktop::GuiPost gui_post_;
};

}  // namespace qvx::recorder
