#include "desktop/gui_post.h"

#include <QCoreApplication>

#include "platform/race_annotations.h"

namespace qvx::desktop {

QEvent::Type GuiPost::drain_event_type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void GuiPost::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (wake_posted_) return;
        wake_posted_ = true;
    }
    wake();
}

void GuiPost::wake() {
    auto* event = new QEvent(drain_event_type());
    platform::handing_over(this);
    QCoreApplication::postEvent(this, event);  // Qt owns and deletes the event
}

bool GuiPost::event(QEvent* event) {
    platform::taken_over(this);
    if (event->type() != drain_event_type()) return QObject::event(event);
    // One piece of work per wake-up, with the next wake-up posted before it runs: work that opens
    // a modal box runs a nested event loop, which then carries on with the rest of the queue.
    std::function<void()> work;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            wake_posted_ = false;
            return true;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
        more = !queue_.empty();
        wake_posted_ = more;
    }
    if (more) wake();
    work();
    return true;
}

}  // namespace qvx::desktop
