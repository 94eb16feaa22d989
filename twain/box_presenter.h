#pragma once

#include <string>

namespace qvx::twain {

enum class BoxIcon { NONE, INFORMATION, WARNING, ERROR };

// One message box of the data source: caption, text and icon as the source's tables give
// them, with a single OK button. `owner` is the application's window handle
// (TW_USERINTERFACE.hParent) or null for a box without owner.
struct SourceBox {
    std::string caption;
    std::string text;
    BoxIcon icon = BoxIcon::INFORMATION;
    void* owner = nullptr;

    friend bool operator==(const SourceBox&, const SourceBox&) = default;
};

// Shows the data source's message boxes. show() blocks until the user has closed the box (a
// presenter without a screen returns at once). Called from any thread, never while the data
// source holds its lock; an implementation that needs the GUI thread posts the box there and
// waits for it.
class BoxPresenter {
  public:
    virtual ~BoxPresenter() = default;
    virtual void show(const SourceBox& box) = 0;
};

// The presenter of a source without a window: writes each box as one line to standard error
// ("qvxtwain: CAPTION: TEXT") and appends it to the file named by QVX_MESSAGE_LOG.
class LogBoxPresenter : public BoxPresenter {
  public:
    void show(const SourceBox& box) override;
};

}  // namespace qvx::twain
