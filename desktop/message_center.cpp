#include "desktop/message_center.h"

#include <QThread>

#include "desktop/message_log.h"
#include "desktop/program_language.h"

namespace qvx::desktop {

MessageCenter::MessageCenter(std::unique_ptr<MessagePresenter> presenter)
    : own_presenter_(presenter ? std::move(presenter) : std::make_unique<BoxPresenter>()),
      presenter_(*own_presenter_) {}

MessageCenter::MessageCenter(MessagePresenter& presenter) : presenter_(presenter) {}

MessageCenter::~MessageCenter() = default;

void MessageCenter::show_message(const std::string& caption, const std::string& text,
                                 link::MessageIcon icon) {
    submit(Item{Item::Kind::MESSAGE, Message{caption, text, icon, true}, {}});
}

void MessageCenter::show_unowned_message(const std::string& caption, const std::string& text,
                                         link::MessageIcon icon) {
    submit(Item{Item::Kind::MESSAGE, Message{caption, text, icon, false}, {}});
}

void MessageCenter::request_close() {
    submit(Item{Item::Kind::CLOSE, {}, {}});
}

void MessageCenter::run_in_turn(std::function<void()> work) {
    submit(Item{Item::Kind::WORK, {}, std::move(work)});
}

void MessageCenter::flush() {
    pump();
}

void MessageCenter::submit(Item item) {
    if (item.kind == Item::Kind::MESSAGE) {
        // The box, its log line and whatever remembers it say it in the program's language.
        item.message.caption = shown_string(item.message.caption);
        item.message.text = shown_string(item.message.text);
        append_message_log(item.message.caption, item.message.text);
    }
    if (QThread::currentThread() != thread()) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(item));
        }
        gui_post_.post([this] { pump(); });
        return;
    }
    if (item.kind == Item::Kind::MESSAGE) {
        // A box of the window thread's own is shown now, also over another one. What the other
        // threads queued meanwhile follows from the event loop, after the caller went on.
        const bool outer = !busy_;
        busy_ = true;
        present(item.message);
        if (!outer) return;
        busy_ = false;
        bool queued = false;
        {
            std::lock_guard lock(mutex_);
            queued = !queue_.empty();
        }
        if (queued) gui_post_.post([this] { pump(); });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
    }
    pump();
}

void MessageCenter::present(const Message& message) {
    presenter_.present(message, message.owned ? owner_.data() : nullptr);
}

void MessageCenter::handle(Item& item) {
    switch (item.kind) {
        case Item::Kind::MESSAGE:
            present(item.message);
            break;
        case Item::Kind::CLOSE:
            if (close_handler_) close_handler_();
            break;
        case Item::Kind::WORK:
            if (item.work) item.work();
            break;
    }
}

void MessageCenter::pump() {
    // A box runs a nested event loop; whatever arrives meanwhile waits for the outer pump, so
    // the order of boxes and close requests is kept.
    if (busy_) return;
    busy_ = true;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        handle(item);
    }
    busy_ = false;
}

}  // namespace qvx::desktop
