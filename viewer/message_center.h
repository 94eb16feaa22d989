#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/link_host.h"
#include "viewer/gui_post.h"

namespace qvx::viewer {

struct Message {
    std::string caption;
    std::string text;
    link::MessageIcon icon = link::MessageIcon::WARNING;
    bool owned = true;  // owned by the main window (else a box without owner)
};

// Shows one message box and returns when it was answered. Window thread only.
class MessagePresenter {
  public:
    virtual ~MessagePresenter() = default;
    virtual void present(const Message& message, QWidget* owner) = 0;
};

// A QMessageBox with the message's caption, text and icon and an OK key; with
// QVX_MESSAGE_AUTOCLOSE=MS it answers itself after MS milliseconds.
class BoxPresenter : public MessagePresenter {
  public:
    void present(const Message& message, QWidget* owner) override;
};

// The viewer's side of the camera link's host, and the one road by which every message box of
// the viewer is shown. Every box is also written to QVX_MESSAGE_LOG.
//
// Threading: callable from any thread. On the window thread a box is shown at once and the
// call returns when it was answered. From another thread the box is queued for the window
// thread and the call returns at once, so that no stream or command worker ever waits for a
// person; boxes and close requests are then handled in the order they were made, one at a
// time, so that a close asked for after a message takes effect when that message was answered.
class MessageCenter : public QObject, public link::LinkHost {
    Q_OBJECT
  public:
    explicit MessageCenter(std::unique_ptr<MessagePresenter> presenter = nullptr);
    ~MessageCenter() override;

    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override;
    void request_close() override;
    // A box without owner (the start-up and image messages).
    void show_unowned(const std::string& caption, const std::string& text, link::MessageIcon icon);

    void set_owner(QWidget* owner) { owner_ = owner; }
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

  private:
    struct Item {
        bool close = false;
        Message message;
    };
    void submit(Item item);
    void pump();

    std::unique_ptr<MessagePresenter> presenter_;
    QPointer<QWidget> owner_;
    std::function<void()> close_handler_;
    std::mutex mutex_;
    std::deque<Item> queue_;
    bool pumping_ = false;  // window thread only
    // Declared last: destroyed first, so no posted work reaches a half-destroyed object.
    GuiPost gui_post_;
};

}  // namespace qvx::viewer
