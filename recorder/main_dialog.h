#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/message_presenter.h"
#include "link/camera_link.h"
#include "platform/instance_lock.h"
#include "recorder/control_ids.h"
#include "recorder/dialog_controls.h"
#include "recorder/dialog_host.h"
#include "recorder/held_keys.h"
#include "recorder/picture_view.h"
#include "recorder/recorder_engine.h"
#include "recorder/recorder_state.h"
#include "recorder/save_dialog.h"
#include "recorder/volume_info.h"

class QTimer;

namespace qvx::recorder {

class LimitTimer;

// What the dialog needs from the program (or from a test).
struct DialogServices {
    desktop::MessagePresenter* presenter = nullptr;  // required
    // The save dialog; nullopt when the user cancels. Null: the recording's own (save_dialog.h).
    std::function<std::optional<std::string>()> choose_file;
    const VolumeInfo* volumes = nullptr;  // null: the system's
    // Seconds since the epoch for the elapsed display; null: the wall clock.
    std::function<std::int64_t()> wall_seconds;
    std::string instance_lock_name = platform::InstanceLock::DEFAULT_NAME;
    EngineOptions engine;  // its sink is the dialog's picture
};

// The recorder's main dialog: the start-up checks, capture, stop, the time limit, the elapsed
// display, the camera keys, cancel and destroy. Its controls are made by dialog_controls.h.
class CZozIRUDlg : public QDialog {
  public:
    CZozIRUDlg(RecorderState& state, link::CameraLink& link, DialogServices services,
               QWidget* parent = nullptr);
    ~CZozIRUDlg() override;
    CZozIRUDlg(const CZozIRUDlg&) = delete;
    CZozIRUDlg& operator=(const CZozIRUDlg&) = delete;

    // The start-up checks, then the preview. On a failure a close request is posted, which
    // ends the dialog as soon as its loop runs.
    void init_dialog();
    // The destroy handler: stops the threads if cancel did not, waits for the recording to be
    // finished, releases the single-instance lock and switches the screen saver on. Runs once.
    void destroy();

    RecorderHost& host() { return host_; }
    RecorderEngine& engine() { return *engine_; }
    PictureView& picture() { return *controls_.picture; }
    QWidget* control(int id) const;
    bool ended() const { return ended_; }
    // It ended on a close request (a failed start or link, after its message), not by Exit.
    bool closed_on_request() const { return closed_on_request_; }

    // Handlers, public so that tests can drive them as the controls do.
    void on_capture();
    void on_stop();
    void on_time_limit();
    void on_elapsed_timer();
    void on_cancel();
    void update_estimate();
    // A close request (posted by a failure, or from a worker).
    void handle_close_request();
    // The video radios show "압축안함" without changing the recorder's own code.
    void show_uncompressed_video();
    void show_about();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void connect_handlers();
    void add_about_menu();
    void restart_preview();
    void start_stream_thread(bool recording);
    void set_options_enabled(bool enabled);
    void show_rec(bool on);
    void present(std::string_view caption, std::string_view text, link::MessageIcon icon);
    std::optional<std::string> choose_file();
    std::int64_t wall_seconds() const;

    RecorderState& state_;
    link::CameraLink& link_;
    DialogServices services_;
    SystemVolumeInfo system_volumes_;
    DialogHost host_;
    std::unique_ptr<platform::InstanceLock> lock_;

    RecordingFileChooser file_chooser_;
    DialogControls controls_;
    std::unique_ptr<HeldKeys> held_keys_;
    LimitTimer* limit_timer_ = nullptr;  // timer 1
    QTimer* elapsed_timer_ = nullptr;    // timer 2

    bool running_ = false;        // the dialog's loop has started
    bool close_pending_ = false;  // a close request came before it did
    bool ended_ = false;
    bool closed_on_request_ = false;
    bool destroyed_ = false;
    bool in_cancel_ = false;

    // Declared last: destroyed first, so its threads end while all of the above exists.
    std::unique_ptr<RecorderEngine> engine_;
};

}  // namespace qvx::recorder
