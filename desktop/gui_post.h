#pragma once

#include <QEvent>
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace qvx::desktop {

// Runs work on the thread that owns this object (the window thread), posted from any thread.
// The work runs from that thread's event loop, whoever runs it (the program's own, a modal
// box's, or the one of the application that loaded us); work still queued when the object is
// destroyed is dropped, never run.
//
// The work travels through our own mutex-guarded queue and Qt only carries a bare wake-up event.
// A functor handed to QMetaObject::invokeMethod would instead cross threads inside Qt's event
// queue, whose futex-based locks ThreadSanitizer cannot see, so every captured value would look
// like a race and real races in what the work touches could hide among them.
class GuiPost : public QObject {
  public:
    explicit GuiPost(QObject* parent = nullptr) : QObject(parent) {}

    // Any thread. Work posted by one thread runs in the order it was posted.
    void post(std::function<void()> work);

  protected:
    bool event(QEvent* event) override;

  private:
    static QEvent::Type drain_event_type();
    void wake();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool wake_posted_ = false;
};

}  // namespace qvx::desktop
