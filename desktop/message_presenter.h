#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/link_host.h"

class QMessageBox;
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
    ~BoxPresenter() override;
    void present(const Message& message, QWidget* owner) override;
    // Answers every box it has open now (OK), and each one it opens from now on at once: for a
    // front that is going away while a box waits for a person. Window thread.
    void dismiss();

  private:
    std::optional<int> autoclose_ms_;
    std::vector<QMessageBox*> open_;  // innermost last
    bool dismissed_ = false;
};

}  // namespace qvx::desktop
