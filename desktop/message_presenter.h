#pragma once

#include <optional>
#include <string>

#include "link/link_host.h"

class QWidget;

namespace qvx::desktop {

struct Message {
    std::string caption;
    std::string text;
    link::MessageIcon icon = link::MessageIcon::WARNING;
    bool owned = true;  // owned by the host's window; else a box without owner
};

// Shows one message box and returns when it was answered. Window thread only. `owner` is the
// window that owns the box: the host's window for an owned message, null for the others. Tests
// record the messages instead.
class MessagePresenter {
  public:
    virtual ~MessagePresenter() = default;
    virtual void present(const Message& message, QWidget* owner) = 0;
};

// A QMessageBox with the message's caption, text and icon and an OK key, modal while it is
// shown. With an auto-close time it answers itself (OK) after that many milliseconds.
class BoxPresenter : public MessagePresenter {
  public:
    // The auto-close time of QVX_MESSAGE_AUTOCLOSE, read once, now.
    BoxPresenter();
    explicit BoxPresenter(std::optional<int> autoclose_ms) : autoclose_ms_(autoclose_ms) {}
    void present(const Message& message, QWidget* owner) override;

  private:
    std::optional<int> autoclose_ms_;
};

}  // namespace qvx::desktop
