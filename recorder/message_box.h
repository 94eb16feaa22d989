#pragma once

#include <string>

#include "link/link_host.h"

class QWidget;

namespace qvx::recorder {

// The one way the recorder shows a message box. The program's presenter is a QMessageBox; a
// test's records (caption, text, icon) and answers at once. Dialog thread only; returns when the
// box has been answered.
class MessagePresenter {
  public:
    virtual ~MessagePresenter() = default;
    virtual void present(QWidget* owner, const std::string& caption, const std::string& text,
                         link::MessageIcon icon) = 0;
};

// QMessageBox with the caption, text and icon, an OK button. Honours QVX_MESSAGE_LOG (every box
// appended to that file as caption, tab, text) and QVX_MESSAGE_AUTOCLOSE=MS (each box closes
// after MS milliseconds with its default answer), so that the program can run unattended.
class QtMessagePresenter : public MessagePresenter {
  public:
    void present(QWidget* owner, const std::string& caption, const std::string& text,
                 link::MessageIcon icon) override;
};

}  // namespace qvx::recorder
