#pragma once

#include <functional>
#include <string>

#include "desktop/message_center.h"
#include "desktop/message_presenter.h"
#include "recorder/recorder_engine.h"

namespace qvx::recorder {

// The dialog's side of RecorderHost: the desktop's message center, owned by the dialog, with
// the radio change of a missing codec carried out in its turn after the box that announces it.
// A worker never waits for the dialog (which may be waiting for it); see desktop::MessageCenter
// for the order of boxes, close requests and turns.
class DialogHost : public RecorderHost {
  public:
    // Made on the dialog thread; `presenter` outlives it.
    explicit DialogHost(desktop::MessagePresenter& presenter) : messages_(presenter) {}

    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override {
        messages_.show_message(caption, text, icon);
    }
    void request_close() override { messages_.request_close(); }
    void show_uncompressed_video() override {
        messages_.run_in_turn([this] {
            if (uncompressed_handler_) uncompressed_handler_();
        });
    }

    // The dialog owns the boxes and answers the close request and the radio change.
    void attach(QWidget* dialog, std::function<void()> close_handler,
                std::function<void()> uncompressed_handler) {
        messages_.set_owner(dialog);
        messages_.set_close_handler(std::move(close_handler));
        uncompressed_handler_ = std::move(uncompressed_handler);
    }
    // Dialog thread: shows what is still queued (the dialog's loop has ended).
    void flush() { messages_.flush(); }

  private:
    desktop::MessageCenter messages_;
    std::function<void()> uncompressed_handler_;
};

}  // namespace qvx::recorder
