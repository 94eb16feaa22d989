/*
 * Brings message boxes and close requests from any thread into one queue and works them off on the
 * window thread. The public calls wrap their data in an Item for submit, which logs a message,
 * queues the item under the mutex and then runs pump, directly or through a post. pump takes items
 * from the front one at a time and hands them to the presenter or the close handler.
 */
#include "viewer/message_center.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "link/message_log.h"

namespace qvx::viewer {

void BoxPresenter::present(const Message& message, QWidget* owner) {
    QMessageBox::Icon icon = QMessageBox::Warning;
    switch (message.icon) {
        case link::MessageIcon::WARNING:
            icon = QMessageBox::Warning;
            break;
        case link::MessageIcon::ERROR:
            icon = QMessageBox::Critical;
            break;
        case link::MessageIcon::INFORMATION:
            icon = QMessageBox::Information;
            break;
        case link::MessageIcon::QUESTION:
            icon = QMessageBox::Question;
            break;
    }
    QMessageBox box(icon, QString::fromStdString(message.caption),
                    QString::fromStdString(message.text), QMessageBox::Ok,
                    message.owned ? owner : nullptr);
    bool ok = false;
    const int autoclose_ms = qEnvironmentVariableIntValue("QVX_MESSAGE_AUTOCLOSE", &ok);
    // An unset or non-numeric variable leaves ok false and the box waits for an answer; 0 answers
    // it as soon as its event loop runs. The box is the timer's context, so a box answered earlier
    // takes the pending timer with it.
    if (ok && autoclose_ms >= 0) QTimer::singleShot(autoclose_ms, &box, [&box] { box.accept(); });
    box.exec();
}

MessageCenter::MessageCenter(std::unique_ptr<MessagePresenter> presenter)
    : presenter_(presenter ? std::move(presenter) : std::make_unique<BoxPresenter>()) {}

MessageCenter::~MessageCenter() = default;

void MessageCenter::show_message(const std::string& caption, const std::string& text,
                                 link::MessageIcon icon) {
    submit(Item{false, Message{caption, text, icon, true}});
}

void MessageCenter::show_unowned(const std::string& caption, const std::string& text,
                                 link::MessageIcon icon) {
    submit(Item{false, Message{caption, text, icon, false}});
}

void MessageCenter::request_close() {
    submit(Item{true, {}});
}

void MessageCenter::submit(Item item) {
    if (!item.close) link::append_message_log(item.message.caption, item.message.text);
    const bool on_window_thread = QThread::currentThread() == thread();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
    }
    if (on_window_thread) {
        pump();
    } else {
        gui_post_.post([this] { pump(); });
    }
}

void MessageCenter::pump() {
    // A box runs a nested event loop; whatever arrives meanwhile waits for the outer pump, so
    // the order of boxes and close requests is kept.
    if (pumping_) return;
    pumping_ = true;
    for (;;) {
        Item item;
        {
            // The lock covers only the taking: a box can stay open for long, and a submit from its
            // nested event loop locks this mutex again on the same thread.
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (item.close) {
            if (close_handler_) close_handler_();
        } else {
            // The QPointer yields null once the owner is destroyed, and the box then has no
            // parent.
            presenter_->present(item.message, owner_.data());
        }
    }
    pumping_ = false;
}

}  // namespace qvx::viewer
