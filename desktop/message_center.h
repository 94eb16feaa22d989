#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/gui_post.h"
#include "desktop/message_presenter.h"
#include "link/link_host.h"

namespace qvx::desktop {

// The one road by which a program's message boxes are shown, and its side of the camera link's
// host. Every box is also written to QVX_MESSAGE_LOG when it is asked for. One per window that
// owns boxes; nothing in it is process-wide, so that a program inside another application's
// process can hold its own.
//
// Threading: callable from any thread; it belongs to the thread that made it (the window
// thread). On the window thread a box is shown at once and the call returns when it was
// answered. From another thread the box is queued for the window thread and the call returns at
// once, so that no stream or command worker ever waits for a person; queued boxes, close
// requests and turns (run_in_turn) are then handled in the order they were made, one at a time,
// so that a close asked for after a message takes effect when that message was answered. What
// comes in while a box is open waits until it was answered.
class MessageCenter : public QObject, public link::LinkHost {
    Q_OBJECT
  public:
    // Shows the boxes through `presenter`; null: real boxes (BoxPresenter).
    explicit MessageCenter(std::unique_ptr<MessagePresenter> presenter = nullptr);
    // Shows the boxes through a presenter that outlives this object.
    explicit MessageCenter(MessagePresenter& presenter);
    ~MessageCenter() override;

    // A box owned by the owner window.
    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override;
    // A box without owner.
    void show_unowned_message(const std::string& caption, const std::string& text,
                              link::MessageIcon icon) override;
    // Runs the close handler in its turn.
    void request_close() override;
    // Runs `work` on the window thread in its turn among the boxes and close requests (at once
    // when called there with nothing open).
    void run_in_turn(std::function<void()> work);
    // Window thread: handles whatever is queued now, for the end of a program whose event loop
    // no longer runs. Does nothing while a box is open (its caller goes on with the queue).
    void flush();

    // The window that owns the boxes; it may go away (the boxes then have no owner).
    void set_owner(QWidget* owner) { owner_ = owner; }
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

  private:
    struct Item {
        enum class Kind : std::uint8_t { MESSAGE, CLOSE, WORK } kind = Kind::MESSAGE;
        Message message;
        std::function<void()> work;
    };
    void submit(Item item);
    void present(const Message& message);
    void handle(Item& item);
    void pump();

    std::unique_ptr<MessagePresenter> own_presenter_;
    MessagePresenter& presenter_;
    QPointer<QWidget> owner_;
    std::function<void()> close_handler_;
    std::mutex mutex_;
    std::deque<Item> queue_;  // guarded by mutex_
    bool busy_ = false;       // window thread only: a box is open or the queue is being handled
    // Declared last: destroyed first, so no posted work reaches a half-destroyed object.
    GuiPost gui_post_;
};

}  // namespace qvx::desktop
