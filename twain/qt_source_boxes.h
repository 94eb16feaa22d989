#pragma once

#include <memory>

#include "twain/box_presenter.h"
#include "twain/panel_gui.h"

namespace qvx::twain {

// The data source's own message boxes (the state machine's and the transfers' TWN boxes) as Qt
// message boxes, wherever a Qt GUI is there to show them: the application's, when it is a Qt
// widgets application, or the view panel's GUI thread while the source has one. The box is shown
// on that GUI thread, owned by the application's window when TW_USERINTERFACE.hParent is one of
// the application's own Qt windows, and the call returns once it was answered
// (QVX_MESSAGE_AUTOCLOSE answers it by itself). Without a GUI the box is written to standard error
// instead. Either way it goes to QVX_MESSAGE_LOG. Any thread.
class QtSourceBoxes : public BoxPresenter {
  public:
    explicit QtSourceBoxes(std::shared_ptr<PanelGuiSlot> gui) : gui_(std::move(gui)) {}
    void show(const SourceBox& box) override;

  private:
    std::shared_ptr<PanelGuiSlot> gui_;
    LogBoxPresenter log_;
};

}  // namespace qvx::twain
