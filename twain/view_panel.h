#pragma once

#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/instance_lock.h"
#include "twain/scan_front.h"

namespace qvx::desktop {
class GuiPost;
}
namespace qvx::viewer {
class Viewer;
}

namespace qvx::twain {

class PanelMessages;

struct ViewPanelSetup {
    // The camera: "usb", "sim:OPTIONS"; empty for QVX_CAMERA, else the real camera.
    std::string camera;
    std::string lock_name = platform::InstanceLock::DEFAULT_NAME;
    // The screen's size and work area; empty: the primary screen's.
    std::optional<QSize> screen_size;
    std::optional<QSize> work_area;
};

// One view panel: the viewer's own windows and threads, as the data source's front profile adapts
// them, from MSG_ENABLEDS with a user interface to MSG_DISABLEDS.
//
// GUI thread only: made, started, told and torn down there. Its sink is the data source's (through
// the front's gate); the panel calls it from the GUI thread (close requests) and from the
// frozen-picture threads (the scan action).
class ViewPanel {
  public:
    ViewPanel(ScanSink& sink, ViewPanelSetup setup);
    // Tears the panel down if that has not happened yet.
    ~ViewPanel();
    ViewPanel(const ViewPanel&) = delete;
    ViewPanel& operator=(const ViewPanel&) = delete;

    // The panel's initialisation: the single-instance lock, the camera, the splash, the windows,
    // the bus speed and title, the live stream in the half view. A failure has shown its message
    // and ends in one close request; the panel then stays, empty, until it is torn down.
    void start();
    // MSG_ENDXFER or MSG_RESET: the scan keys come back.
    void scan_released();
    // MSG_DISABLEDS: the windows go out of sight and the camera threads end, with the waits of the
    // panel's end. Never from inside one of the panel's own nested event loops (its start's
    // readiness wait, a message box of its own), which this call may be running in: those are cut
    // short (the device dropped, the boxes answered), and the end follows once they have returned.
    // `done` runs once the panel is gone.
    void tear_down(std::function<void()> done);
    bool torn_down() const { return !viewer_; }

    viewer::Viewer* viewer() { return viewer_.get(); }

    // The waits of the panel's end (system milliseconds).
    static constexpr std::uint32_t END_PAUSE_MS = 200;
    static constexpr std::uint32_t STREAM_STOP_WAIT_HIGH_SPEED_MS = 500;
    static constexpr std::uint32_t STREAM_STOP_WAIT_FULL_SPEED_MS = 3000;
    static constexpr std::uint32_t FULL_SPEED_END_PAUSE_MS = 1000;

  private:
    class Boxes;

    void close_request();
    // The end, when no nested loop of the panel's is below on the stack; else nothing yet.
    void finish_when_unwound();
    void finish_tear_down();

    ScanSink& sink_;
    std::unique_ptr<viewer::Viewer> viewer_;
    PanelMessages* relay_ = nullptr;  // owned by the viewer
    Boxes* boxes_ = nullptr;          // owned by the viewer's message centre
    int close_requests_ = 0;
    bool starting_ = false;
    int boxes_open_ = 0;
    bool leaving_ = false;
    std::function<void()> done_;
    // Declared last: destroyed first, so no posted end reaches a half-destroyed panel.
    std::unique_ptr<desktop::GuiPost> post_;
};

}  // namespace qvx::twain
