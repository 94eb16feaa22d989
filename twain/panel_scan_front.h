#pragma once

#include <memory>
#include <string>

#include "platform/instance_lock.h"
#include "twain/box_presenter.h"
#include "twain/headless_scan_front.h"
#include "twain/panel_gui.h"
#include "twain/scan_front.h"
#include "twain/view_panel.h"

namespace qvx::twain {

struct PanelFrontOptions {
    // The camera: "usb", "sim:OPTIONS"; empty for QVX_CAMERA, else the real camera.
    std::string camera;
    std::string lock_name = platform::InstanceLock::DEFAULT_NAME;
    // The GUI the panel runs on, shared with the source's message boxes; a slot of its own when
    // null, which ends the GUI when the front goes.
    std::shared_ptr<PanelGuiSlot> gui;
    // The screen's size and work area for the panel; empty: the primary screen's.
    std::optional<QSize> screen_size;
    std::optional<QSize> work_area;
};

// The data source's front: the view panel for MSG_ENABLEDS with a user interface, the headless
// front without one. Without a user interface nothing is shown, so no window, no display and no
// GUI thread are needed for it: the headless front grabs one still of the half view, as the hidden
// panel would show it, and delivers it, with the same lock, camera and messages.
//
// Threads. enable(), disable() and scan_released() come on the application's thread. The panel
// lives on its GUI thread (PanelGui: the application's when it is a Qt widgets application, else
// one of the source's own), which these calls reach by posting work; enable() returns without
// waiting for the panel's start, disable() waits for its end (the end's own waits included) unless
// it cannot:
// - called on the GUI thread itself while the panel's start runs below it (the application
//   handles events in a nested loop of ours), the end follows as soon as that start returns;
// - called from inside one of the panel's own notifications (the application disables the source
//   from its callback, on the GUI thread after Exit or on a frozen-picture thread after a scan),
//   the end is posted to the GUI thread and runs once the callback has returned.
// Either way the panel's sink is shut when disable() returns: no thread of the panel calls the data
// source after it.
class PanelScanFront : public ScanFront {
  public:
    PanelScanFront(ScanSink& sink, BoxPresenter& boxes, PanelFrontOptions options = {});
    // Disables a panel still up (and ends the GUI when its slot was the front's own).
    ~PanelScanFront() override;
    PanelScanFront(const PanelScanFront&) = delete;
    PanelScanFront& operator=(const PanelScanFront&) = delete;

    bool enable(const EnableRequest& request) override;
    void disable() override;
    void scan_released() override;

  private:
    class Notifying;
    class Session;

    void disable_panel();

    ScanSink& sink_;
    const PanelFrontOptions options_;
    std::shared_ptr<PanelGuiSlot> gui_slot_;
    std::shared_ptr<Notifying> notifying_;  // shared with the sessions
    HeadlessScanFront headless_;
    enum class Active { NONE, HEADLESS, PANEL } active_ = Active::NONE;
    std::shared_ptr<PanelGui> gui_;
    std::shared_ptr<Session> session_;  // the panel of the last enable with a user interface
};

}  // namespace qvx::twain
