#pragma once

#include <functional>
#include <memory>

#include "twain/box_presenter.h"
#include "twain/scan_picture.h"

// The seam between the data source's state machine and what the user sees: the front owns the
// camera and the still, the source owns the TWAIN states, the capabilities and the transfers.
// The view panel (the viewer's windows inside the application) is one front; the headless
// front, which grabs one still without any window, is the other.
namespace qvx::twain {

// What the data source offers its front. Thread-safe: a front calls it from any of its threads
// (camera threads, the GUI thread) and must hold none of its own locks that the application's
// thread could wait for, because each call may run the application's callback before it returns.
class ScanSink {
  public:
    virtual ~ScanSink() = default;

    // The scan action: publishes `still` for the transfers (the source keeps it alive until the
    // transfer has read it, so the front may drop or change its own copy at once), sets the
    // capability values of a scan (CAP_FEEDERENABLED FALSE, resolutions and scalings 100, US
    // letter, RGB, 24 bits), clears scan_idle, enters state 6 and sends MSG_XFERREADY. Refused
    // (false, nothing sent, nothing changed) while the source is not enabled (states 3 and 4),
    // while an earlier still still waits for the application (scan_idle false), or for a still
    // that is not complete.
    virtual bool deliver_scan(std::shared_ptr<const ScanPicture> still) = 0;
    // Asks the application to close the source (MSG_CLOSEDSREQ): the user left the panel, or the
    // camera link failed. Changes no state. Sent only while an application has the source open.
    virtual void request_close() = 0;
    // True while no scanned still waits for the application. A front keeps its scan keys
    // disabled while it is false; ScanFront::scan_released() tells it when it turns true again.
    virtual bool scan_idle() const = 0;
};

struct EnableRequest {
    bool show_ui = true;     // TW_USERINTERFACE.ShowUI
    void* parent = nullptr;  // TW_USERINTERFACE.hParent: owner of the panel and its boxes
};

// A front of the data source. Every call comes on the thread that called DS_Entry (the
// application's), with no lock of the data source held, so a front may call its ScanSink from
// inside these calls.
class ScanFront {
  public:
    virtual ~ScanFront() = default;

    // MSG_ENABLEDS: creates the panel and starts the camera; the panel is shown with show_ui,
    // and stays hidden without it, in which case the front grabs one still of the half view by
    // itself and delivers it. Returns promptly: opening the camera and grabbing happen on the
    // front's own threads, and their failures end in request_close(). False when the panel
    // cannot be created at all (the source then answers TWCC_LOWMEMORY and stays in state 4).
    // Called again only after disable().
    virtual bool enable(const EnableRequest& request) = 0;
    // MSG_DISABLEDS, and MSG_CLOSEDS of a source still enabled: destroys the panel, stops the
    // camera threads and waits for them (at most the panel's own shutdown waits), and lets go of
    // the camera and of the single-instance lock. When it returns no thread of the front calls the
    // sink any more, with one exception: called from inside the front's own notification (the
    // application disabling the source from its callback) it cannot wait for the thread it runs on,
    // which then ends as soon as the callback has returned.
    virtual void disable() = 0;
    // MSG_ENDXFER and DAT_PENDINGXFERS / MSG_RESET: scan_idle is true again, the panel enables its
    // scan keys for the next scan.
    virtual void scan_released() = 0;
    // MSG_PROCESSEVENT: true when `event` is one of the panel's (the source answers
    // TWRC_DSEVENT). On Linux the application's events never are the panel's.
    virtual bool process_event(void* event) {
        (void)event;
        return false;
    }
};

// Makes the data source's front on the first MSG_ENABLEDS. The sink and the presenter outlive
// the front.
using ScanFrontFactory =
    std::function<std::unique_ptr<ScanFront>(ScanSink& sink, BoxPresenter& boxes)>;

}  // namespace qvx::twain
