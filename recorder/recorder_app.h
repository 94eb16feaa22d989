#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "link/camera_link.h"
#include "recorder/main_dialog.h"
#include "recorder/recorder_engine.h"

namespace qvx::recorder {

// The camera link is made before any window, with this as its host; the dialog attaches its
// own host while it exists. Before and after, a report goes only to QVX_MESSAGE_LOG (and the
// standard error stream): there is no window to own a box. Thread-safe.
class HostRelay : public RecorderHost {
  public:
    void attach(RecorderHost* target);
    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override;
    void request_close() override;
    void show_uncompressed_video() override;

  private:
    RecorderHost* target();

    std::mutex mutex_;
    RecorderHost* target_ =
        nullptr;  // attached before the dialog's threads start, detached after they ended
};

// The application object: runs the dialog modally and ends the program when it closes.
class CZozIRUApp {
  public:
    CZozIRUApp(link::CameraLink& link, HostRelay& relay, DialogServices services);
    // Start-up checks, the dialog's loop, destroy. EXIT_SUCCESS when it was closed by the user,
    // EXIT_FAILURE when a failure (shown in its message box) closed it.
    int run();

  private:
    link::CameraLink& link_;
    HostRelay& relay_;
    DialogServices services_;
};

}  // namespace qvx::recorder
