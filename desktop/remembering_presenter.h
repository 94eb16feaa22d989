#pragma once

#include "desktop/message_presenter.h"
#include "desktop/program_exit.h"

namespace qvx::desktop {

// Shows each box through another presenter and remembers it, so that a program that ends on a
// failure can say on standard error what its last box said. Window thread only, as every
// presenter.
class RememberingPresenter : public MessagePresenter {
  public:
    RememberingPresenter(MessagePresenter& shown_by, EndingMessage& ending)
        : shown_by_(shown_by), ending_(ending) {}
    void present(const Message& message, QWidget* owner) override {
        ending_.remember(message.caption, message.text);
        shown_by_.present(message, owner);
    }

  private:
    MessagePresenter& shown_by_;
    EndingMessage& ending_;
};

}  // namespace qvx::desktop
