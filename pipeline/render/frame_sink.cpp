/*
 * Passes composed frames from the render threads to one consumer by trading slot indices, never
 * pixels. begin_frame claims the writing flag, and publish or abandon must follow to clear it, or
 * later frames are dropped. The three indices stay distinct because each exchange gives one away
 * and takes another back.
 */
#include "pipeline/render/frame_sink.h"

namespace qvx::render {

FrameSink::FrameSink() = default;

ComposedFrame* FrameSink::begin_frame(QSize size) {
    if (writing_.exchange(true, std::memory_order_acquire)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    ComposedFrame& slot = slots_[back_];
    if (slot.image.size() != size || slot.image.format() != QImage::Format_BGR888) {
        // Only when the picture size changes (a new view): never in the steady state.
        slot.image = QImage(size, QImage::Format_BGR888);
        slot.image.fill(Qt::black);
    }
    return &slot;
}

void FrameSink::publish(ComposedFrame* frame, QRect rect, FramePainter painter,
                        link::ViewMode view) {
    if (frame == nullptr) return;
    frame->info.sequence = published_.load(std::memory_order_relaxed) + 1;
    frame->info.painter = painter;
    frame->info.view_mode = view;
    frame->info.rect = rect;
    // Copied first, since after the exchange the slot may already belong to the consumer.
    const FrameInfo info = frame->info;
    // From the initial state this stores 4 (slot 0 with FRESH) and takes back 1 as the next back
    // slot.
    const auto old =
        middle_.exchange(static_cast<std::uint8_t>(back_ | FRESH), std::memory_order_acq_rel);
    back_ = old & INDEX_MASK;
    published_.store(info.sequence, std::memory_order_relaxed);
    writing_.store(false, std::memory_order_release);
    if (auto* listener = listener_.load()) listener->frame_published(info);
}

void FrameSink::abandon(ComposedFrame* frame) {
    if (frame == nullptr) return;
    writing_.store(false, std::memory_order_release);
}

const ComposedFrame* FrameSink::take_newest() {
    if ((middle_.load(std::memory_order_acquire) & FRESH) == 0) return nullptr;
    // front_ goes in without FRESH, so another call returns null until the next publish.
    const auto old = middle_.exchange(front_, std::memory_order_acq_rel);
    front_ = old & INDEX_MASK;
    taken_ = true;
    return &slots_[front_];
}

}  // namespace qvx::render
