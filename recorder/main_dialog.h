#pragma once

#include <QDialog>
#include <QImage>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "link/camera_link.h"
#include "platform/instance_lock.h"
#include "recorder/frame_feed.h"
#include "recorder/message_box.h"
#include "recorder/recorder_engine.h"
#include "recorder/recorder_state.h"
#include "recorder/volume_info.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace qvx::recorder {

// Control ids of the recorder's dialog; tests find a control by its id (object name "id<N>").
enum ControlId : int {
    ID_EXIT = 2,
    ID_CAPTURE = 1000,
    ID_STOP = 1001,
    ID_MINUTES = 1003,
    ID_PICTURE = 1004,
    ID_STAMP_TIME = 1006,
    ID_VIDEO_NONE = 1007,
    ID_VIDEO_XVID = 1008,
    ID_VIDEO_MPEG4_LOW = 1009,
    ID_TIME_LIMIT = 1010,
    ID_ESTIMATE = 1011,
    ID_REC_OFF = 1012,
    ID_REC_ON = 1013,
    ID_ELAPSED = 1014,
    ID_CAPTION_ON = 1015,
    ID_CAPTION = 1016,
    ID_TIME_LABEL = 1017,
    ID_MINUTES_LABEL = 1018,
    ID_AUDIO_NONE = 1019,
    ID_FRAME_RATE = 1021,
    ID_FRAME_RATE_LABEL = 1022,
    ID_FRAME_RATE_UNIT = 1023,  // "frame/sec (5~20)", hidden with the field
    ID_WIDE = 1025,
    ID_TELE = 1026,
    ID_FAR = 1027,
    ID_NEAR = 1028,
    ID_AUDIO_ADPCM = 1029,
    ID_AF = 1030,
    ID_AWC = 1031,
    ID_BRIGHT_PLUS = 1032,
    ID_BRIGHT_MINUS = 1033,
    ID_FLIP = 1020,
};

// What the dialog needs from the program (or from a test).
struct DialogServices {
    MessagePresenter* presenter = nullptr;  // required
    // The save dialog; nullopt when the user cancels. Null: Qt's file dialog.
    std::function<std::optional<std::string>()> choose_file;
    const VolumeInfo* volumes = nullptr;  // null: the system's
    // Seconds since the epoch for the elapsed display; null: the wall clock.
    std::function<std::int64_t()> wall_seconds;
    std::string instance_lock_name = platform::InstanceLock::DEFAULT_NAME;
    EngineOptions engine;  // its sink is the dialog's picture
};

// The live picture, 512 x 384 at the dialog's origin (control 1004). The consumer threads hand
// it pictures through PictureSink; it copies them, and the dialog thread repaints it when it
// polls (poll()).
class PictureView : public QWidget, public PictureSink {
  public:
    explicit PictureView(QWidget* parent);
    void present(const std::uint8_t* bottom_up_picture) override;
    std::uint64_t presented() const { return presented_.load(); }
    // Dialog thread: repaints when a new picture came.
    void poll();
    // A copy of the newest picture, top row first (Format_RGB32).
    QImage snapshot() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    mutable std::mutex mutex_;
    QImage latest_;  // Format_RGB32, top-down; allocated once
    std::atomic<bool> update_pending_{false};
    std::atomic<std::uint64_t> presented_{0};
};

class CZozIRUDlg;

// The dialog's side of RecorderHost: calls from the recorder's threads are queued in order and
// carried out on the dialog thread when it drains the queue, so a worker never waits for the
// dialog (which may be waiting for it): a message box, then the close request or radio change
// that follows it.
class DialogHost : public RecorderHost {
  public:
    // Made on the dialog thread.
    explicit DialogHost(CZozIRUDlg& dialog)
        : dialog_(dialog), dialog_thread_(std::this_thread::get_id()) {}
    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override;
    void request_close() override;
    void show_uncompressed_video() override;
    // Carries out what is queued (dialog thread). After `finished` only messages are shown.
    void drain();
    void finish() { finished_ = true; }

  private:
    enum class Kind : std::uint8_t { MESSAGE, CLOSE, UNCOMPRESSED };
    struct Item {
        Kind kind;
        std::string caption;
        std::string text;
        link::MessageIcon icon = link::MessageIcon::WARNING;
    };
    void enqueue(Item item);

    CZozIRUDlg& dialog_;
    const std::thread::id dialog_thread_;
    std::mutex mutex_;
    std::deque<Item> items_;
    bool draining_ = false;  // dialog thread only
    bool finished_ = false;  // dialog thread only
};

// The recorder's main dialog: its controls and handlers, the start-up checks, capture, stop,
// the time limit, the elapsed display, the camera keys, cancel and destroy.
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
    PictureView& picture() { return *picture_; }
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
    // Shows a box through the presenter, owned by the dialog (dialog thread).
    void present_now(const std::string& caption, const std::string& text, link::MessageIcon icon);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void build_controls();
    void restart_preview();
    void start_stream_thread(bool recording);
    void set_options_enabled(bool enabled);
    void show_rec(bool on);
    void present(const std::string& caption, std::string_view text, link::MessageIcon icon);
    std::int64_t wall_seconds() const;
    void start_limit_timer(std::uint64_t period_ms);
    void on_limit_tick();

    RecorderState& state_;
    link::CameraLink& link_;
    DialogServices services_;
    SystemVolumeInfo system_volumes_;
    DialogHost host_;
    std::unique_ptr<platform::InstanceLock> lock_;

    PictureView* picture_ = nullptr;
    QPushButton* capture_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* exit_ = nullptr;
    QCheckBox* time_limit_ = nullptr;
    QLineEdit* minutes_ = nullptr;
    QLabel* estimate_ = nullptr;
    QRadioButton* video_none_ = nullptr;
    QRadioButton* video_xvid_ = nullptr;
    QRadioButton* video_low_ = nullptr;
    QRadioButton* audio_none_ = nullptr;
    QRadioButton* audio_adpcm_ = nullptr;
    QCheckBox* stamp_time_ = nullptr;
    QCheckBox* caption_on_ = nullptr;
    QLineEdit* caption_ = nullptr;
    QCheckBox* flip_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QLabel* rec_off_ = nullptr;
    QLabel* rec_on_ = nullptr;
    QLineEdit* frame_rate_ = nullptr;
    QPushButton* tele_ = nullptr;
    QPushButton* wide_ = nullptr;
    QPushButton* far_ = nullptr;
    QPushButton* near_ = nullptr;
    QPushButton* bright_plus_ = nullptr;
    QPushButton* bright_minus_ = nullptr;
    QTimer* limit_timer_ = nullptr;    // timer 1
    QTimer* elapsed_timer_ = nullptr;  // timer 2
    std::uint64_t limit_deadline_ms_ = 0;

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
