/*
 * Runs the recorder's window: checks the camera at start-up, keeps a preview going, switches to a
 * recording and back, and brings the threads to an end. Control signals and the two timers lead to
 * handlers that store choices in RecorderState and drive the stream of RecorderEngine; messages
 * and close requests go through host_. A new stream needs a fixed order: lower streaming, join the
 * old thread, renew the events, raise the flags, start. Cancel ends the dialog's loop, and destroy
 * then waits for whatever is still working.
 */
#include "recorder/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <ctime>
#include <initializer_list>

#include "desktop/program_language.h"
#include "link/command_set.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "recorder/about_dialog.h"
#include "recorder/caption_length.h"
#include "recorder/elapsed_display.h"
#include "recorder/empty_recording.h"
#include "recorder/limit_timer.h"
#include "recorder/recorder_messages.h"
#include "recorder/storage_checks.h"

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void init_recorder_resources() {
    Q_INIT_RESOURCE(recorder);
}

namespace qvx::recorder {

namespace {

// A text of the program, in the program's language.
QString qs(std::string_view text) {
    return desktop::shown_text(text);
}

constexpr std::uint32_t STOP_SLEEP_MS = 100;
constexpr std::uint32_t STOP_WAIT_MS = 1'000;
constexpr std::uint32_t RESTART_WAIT_MS = 500;
constexpr std::uint32_t CAPTURE_WAIT_MS = 300;
constexpr std::uint32_t ELAPSED_PERIOD_MS = 1'000;

}  // namespace

// host_ is built from services_, not from the parameter, which has been moved from by then;
// services_ is declared before host_ in the class and must stay so. The presenter is dereferenced
// here, so it may not be null.
CZozIRUDlg::CZozIRUDlg(RecorderState& state, link::CameraLink& link, DialogServices services,
                       QWidget* parent)
    : QDialog(parent),
      state_(state),
      link_(link),
      services_(std::move(services)),
      host_(*services_.presenter) {
    init_recorder_resources();
    if (!services_.volumes) services_.volumes = &system_volumes_;
    controls_ = build_dialog_controls(*this);
    held_keys_ = std::make_unique<HeldKeys>(controls_);
    limit_timer_ = new LimitTimer(this, [this] { on_time_limit(); });
    elapsed_timer_ = new QTimer(this);
    connect_handlers();
    add_about_menu();
    host_.attach(
        this,
        [this] {
            if (!destroyed_) handle_close_request();
        },
        [this] {
            if (!destroyed_) show_uncompressed_video();
        });
    EngineOptions engine = services_.engine;
    engine.sink = controls_.picture;
    engine_ = std::make_unique<RecorderEngine>(state_, link_, host_, std::move(engine));
    // Installed on the application because the filter needs the events of the native window, which
    // come before Qt hands them to the widget under the pointer.
    qApp->installEventFilter(this);
}

CZozIRUDlg::~CZozIRUDlg() {
    qApp->removeEventFilter(this);
    destroy();
}

QWidget* CZozIRUDlg::control(int id) const {
    return findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

void CZozIRUDlg::connect_handlers() {
    const DialogControls& c = controls_;
    connect(c.capture, &QPushButton::clicked, this, [this] { on_capture(); });
    connect(c.stop, &QPushButton::clicked, this, [this] { on_stop(); });
    connect(c.exit, &QPushButton::clicked, this, [this] { on_cancel(); });
    connect(elapsed_timer_, &QTimer::timeout, this, [this] { on_elapsed_timer(); });

    // A video choice also sets the minutes, whose change notice computes the estimate once more.
    auto video_choice = [this](QRadioButton* radio, const char* minutes, std::uint8_t code) {
        // clicked, unlike toggled, is not emitted by setChecked. That is why init_dialog and
        // show_uncompressed_video can move the radios without changing the stored code.
        connect(radio, &QRadioButton::clicked, this, [this, minutes, code] {
            // Going from one 60-minute choice to the other leaves the text as it was, so
            // textChanged stays silent and the call below is the only one that brings the estimate
            // up to date.
            controls_.minutes->setText(QString::fromLatin1(minutes));
            state_.video_compression.store(code);
            update_estimate();
        });
    };
    video_choice(c.video_none, "3", VIDEO_NONE);
    video_choice(c.video_xvid, "60", VIDEO_XVID);
    video_choice(c.video_low, "60", VIDEO_MPEG4_LOW);
    auto audio_choice = [this](QRadioButton* radio, std::uint8_t code) {
        connect(radio, &QRadioButton::clicked, this, [this, code] {
            state_.audio_compression.store(code);
            update_estimate();
        });
    };
    audio_choice(c.audio_none, AUDIO_NONE);
    audio_choice(c.audio_adpcm, AUDIO_ADPCM);
    connect(c.minutes, &QLineEdit::textChanged, this, [this] { update_estimate(); });

    // A ticked box that has a field enables it.
    connect(c.time_limit, &QCheckBox::toggled, this, [this](bool on) {
        state_.time_limit_on.store(on ? 1 : 0);
        controls_.minutes->setEnabled(on);
    });
    connect(c.caption_on, &QCheckBox::toggled, this, [this](bool on) {
        state_.caption_on.store(on ? 1 : 0);
        controls_.caption->setEnabled(on);
    });
    connect(c.stamp_time, &QCheckBox::toggled, this,
            [this](bool on) { state_.stamp_time_on.store(on ? 1 : 0); });
    connect(c.flip, &QCheckBox::toggled, this,
            [this](bool on) { state_.flip_on.store(on ? 1 : 0); });

    connect(c.af, &QPushButton::clicked, this, [this] { link_.queue_command(link::CMD_AF); });
    connect(c.awc, &QPushButton::clicked, this, [this] { link_.queue_command(link::CMD_AWC); });
}

// The desktop has no system menu to extend: the About item is on the dialog's context menu and
// on F1.
void CZozIRUDlg::add_about_menu() {
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { show_about(); });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addSeparator();
        menu.addAction(qs(ABOUT_MENU_ITEM), this, [this] { show_about(); });
        menu.exec(mapToGlobal(at));
    });
}

void CZozIRUDlg::show_about() {
    CAboutDlg about(this);
    about.exec();
}

void CZozIRUDlg::present(std::string_view caption, std::string_view text, link::MessageIcon icon) {
    host_.show_message(std::string(caption), std::string(text), icon);
}

std::int64_t CZozIRUDlg::wall_seconds() const {
    if (services_.wall_seconds) return services_.wall_seconds();
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Takes the compression codes from state_, not from the radios, and the minutes from the field.
// The kilobytes are kept because on_capture compares them with the free space.
void CZozIRUDlg::update_estimate() {
    const Estimate e =
        compute_estimate(state_.video_compression.load(), state_.audio_compression.load(),
                         parse_minutes(controls_.minutes->text().toStdString()));
    state_.estimate.store(e.kilobytes);
    // The label in the program's language, the number and its unit as they are.
    const std::string_view label = ESTIMATE_LABEL;
    controls_.estimate->setText(
        e.text.starts_with(label) ? qs(label) + QString::fromStdString(e.text.substr(label.size()))
                                  : QString::fromStdString(e.text));
}

void CZozIRUDlg::show_rec(bool on) {
    controls_.rec_on->setVisible(on);
    controls_.rec_off->setVisible(!on);
}

// Locks the options during a recording and frees them afterwards. The two fields also depend on
// their boxes: with enabled true and the time limit off, the minutes stay disabled.
void CZozIRUDlg::set_options_enabled(bool enabled) {
    const DialogControls& c = controls_;
    for (QWidget* w : std::initializer_list<QWidget*>{
             c.stamp_time, c.caption_on, c.time_limit, c.flip, c.video_none, c.video_xvid,
             c.video_low, c.audio_none, c.audio_adpcm, c.frame_rate}) {
        w->setEnabled(enabled);
    }
    c.minutes->setEnabled(enabled && state_.time_limit_on.load() == 1);
    c.caption->setEnabled(enabled && state_.caption_on.load() == 1);
}

// The caller must have lowered streaming, since join() waits for the old thread to end. Both flags
// are set before the new thread starts and so are there when it first reads them.
void CZozIRUDlg::start_stream_thread(bool recording) {
    // The previous stream (told to stop by its caller) must have ended before the flags are
    // raised again, or it would go on streaming with them.
    engine_->join();
    state_.renew_events();
    state_.recording.store(recording ? 1 : 0);
    state_.streaming.store(1);
    engine_->start_stream();
}

// --- Start-up ------------------------------------------------------------------------------

void CZozIRUDlg::init_dialog() {
    DialogControls& c = controls_;
    // The lock comes before anything touches the camera. If another instance holds it, a close
    // request is posted; until the dialog is shown, handle_close_request only notes it for
    // showEvent.
    lock_ = std::make_unique<platform::InstanceLock>(services_.instance_lock_name);
    if (lock_->taken_by_other()) {
        present(CAPTION_AWN00001, TEXT_AWN00001, link::MessageIcon::ERROR);
        lock_.reset();
        host_.request_close();
        return;
    }
    setWindowIcon(QIcon(QStringLiteral(":/recorder/qvxavicap.xpm")));

    c.rec_on->hide();
    state_.time_limit_on.store(0);
    c.time_limit->setChecked(false);
    c.minutes->setText(QStringLiteral("60"));  // fires the estimate
    c.minutes->setEnabled(false);
    c.picture->setGeometry(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    c.elapsed->setText(QStringLiteral("00:00:00"));
    c.stop->setEnabled(false);
    c.caption->setEnabled(false);
    c.frame_rate->setText(QStringLiteral("20"));
    c.video_xvid->setChecked(true);
    c.audio_adpcm->setChecked(true);
    // Setting the radios just above fires no handler, so the estimate is computed here once more
    // from the stored codes.
    update_estimate();

    // Each of the three camera checks fails the same way: minimise, ask to close, return without a
    // stream. No message is shown here when the camera is not found.
    if (!link_.find_camera()) {
        showMinimized();
        host_.request_close();
        return;
    }
    if (!link_.wait_camera_ready()) {
        present(CAPTION_AWN00003, link::LINK_LOST_TEXT, link::MessageIcon::WARNING);
        showMinimized();
        host_.request_close();
        return;
    }
    const std::uint32_t high = link_.detect_bus_speed();
    state_.high_speed.store(high);
    if (high == 0) {
        present(CAPTION_USB00001, TEXT_USB00001, link::MessageIcon::WARNING);
        showMinimized();
        host_.request_close();
        return;
    }
    start_stream_thread(false);
}

void CZozIRUDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, but only the first time counts. A waiting close
    // request goes through a zero timer so that on_cancel runs from the event loop; called
    // directly, it would end the dialog before exec() had entered its loop.
    if (!running_) {
        running_ = true;
        if (close_pending_) QTimer::singleShot(0, this, [this] { on_cancel(); });
    }
}

// --- Capture, stop, time limit, elapsed display --------------------------------------------

void CZozIRUDlg::restart_preview() {
    // Works as a switch: with streaming at 1 it stops the stream and leaves it stopped, with 0 it
    // starts the preview. Handlers that want the preview back therefore lower streaming before
    // they call it.
    if (state_.streaming.load() == 1) {
        controls_.elapsed->setText(QStringLiteral("00:00:00"));
        elapsed_timer_->stop();
        state_.streaming.store(0);
        state_.consuming.store(0);
        platform::sleep_ms(STOP_SLEEP_MS);
        (void)state_.events()->stream_stopped.wait_for(RESTART_WAIT_MS);
        show_rec(false);
        return;
    }
    start_stream_thread(false);
}

std::optional<std::string> CZozIRUDlg::choose_file() {
    if (services_.choose_file) return services_.choose_file();
    return file_chooser_.choose();
}

// Checks the caption while the preview still runs, then stops the preview, asks for the file,
// checks the space and starts the recording. Every early return after the preview was stopped goes
// through restart_preview, or the picture would stay still.
void CZozIRUDlg::on_capture() {
    DialogControls& c = controls_;
    (void)c.frame_rate->text();  // read and not used: every recording runs at 20 frames a second
    state_.frame_rate.store(FRAME_RATE);
    if (state_.caption_on.load() == 1) {
        const std::string text = c.caption->text().toStdString();
        if (!caption_fits(text)) {
            present(avi_caption(1), TEXT_CAPTION_TOO_LONG, link::MessageIcon::WARNING);
            c.caption->setFocus();
            return;
        }
        state_.set_caption(text);
    }
    state_.recording.store(0);
    state_.streaming.store(0);
    (void)state_.events()->stream_stopped.wait_for(CAPTURE_WAIT_MS);

    const std::optional<std::string> path = choose_file();
    if (!path) {
        restart_preview();
        return;
    }
    const std::string folder = folder_of(*path);
    // The estimate depends on the minutes, so it says something about the file only when the time
    // limit is on. On failure the preview is started again before the message appears.
    if (state_.time_limit_on.load() == 1 &&
        !free_space_check_passes(state_.estimate.load(), services_.volumes->free_bytes(folder))) {
        restart_preview();
        present(avi_caption(2), TEXT_NO_SPACE, link::MessageIcon::WARNING);
        return;
    }
    const std::uint32_t minutes = parse_minutes(c.minutes->text().toStdString());
    state_.set_output_path(*path);
    if (const auto fs = services_.volumes->file_system(folder); fs && has_fat_file_limit(*fs)) {
        present(CAPTION_INFORMATION, TEXT_FAT32_NOTICE, link::MessageIcon::INFORMATION);
    }
    // The same order as in start_stream_thread, with the limit timer started just before the
    // stream. The path has been set above, before the thread can need it.
    engine_->join();
    state_.renew_events();
    state_.recording.store(1);
    state_.streaming.store(1);
    if (state_.time_limit_on.load() == 1) limit_timer_->start(time_limit_period_ms(minutes));
    engine_->start_stream();
    // At least 1, because a QTimer with interval 0 fires whenever the event loop is idle.
    elapsed_timer_->start(std::max(1, timer_interval(ELAPSED_PERIOD_MS)));
    state_.start_time.store(wall_seconds());

    show_rec(true);
    c.stop->setEnabled(true);
    c.capture->setEnabled(false);
    set_options_enabled(false);
    c.minutes->setEnabled(false);
    c.caption->setEnabled(false);
}

// With no stream running, Stop brings the preview back. Otherwise it ends the stream, and the
// recording flag, still as it was at the start, tells a recording from a preview: a stopped
// preview stays stopped and leaves the buttons alone.
void CZozIRUDlg::on_stop() {
    if (state_.streaming.load() == 0) {
        restart_preview();
        return;
    }
    controls_.elapsed->setText(QStringLiteral("00:00:00"));
    elapsed_timer_->stop();
    limit_timer_->stop();
    state_.streaming.store(0);
    state_.consuming.store(0);
    platform::sleep_ms(STOP_SLEEP_MS);
    (void)state_.events()->stream_stopped.wait_for(STOP_WAIT_MS);
    show_rec(false);
    if (state_.recording.load() == 1) {
        present(CAPTION_CAPTURE_PROCESS, TEXT_SAVE_COMPLETE, link::MessageIcon::INFORMATION);
        controls_.stop->setEnabled(false);
        restart_preview();
        controls_.capture->setEnabled(true);
        set_options_enabled(true);
    }
}

// Both timers are stopped before the message so that neither fires while it is shown. Unlike
// on_stop it does not wait for stream_stopped; the join inside restart_preview does the waiting.
void CZozIRUDlg::on_time_limit() {
    limit_timer_->stop();
    elapsed_timer_->stop();
    state_.streaming.store(0);
    state_.consuming.store(0);
    present(CAPTION_CAPTURE_PROCESS, TEXT_SAVE_COMPLETE, link::MessageIcon::INFORMATION);
    controls_.stop->setEnabled(false);
    restart_preview();
    controls_.capture->setEnabled(true);
    show_rec(false);
    set_options_enabled(true);
}

// Derived from the clock, not from a count of ticks, so late ticks do not add up to an error:
// started at 1000 and now 1065 gives 65 seconds.
void CZozIRUDlg::on_elapsed_timer() {
    const std::int64_t elapsed = wall_seconds() - state_.start_time.load();
    controls_.elapsed->setText(QString::fromStdString(format_elapsed(elapsed)));
}

void CZozIRUDlg::show_uncompressed_video() {
    // Clearing the two compressed choices and selecting the other one; no handler runs, so the
    // estimate and the recorder's own code stay as they were.
    controls_.video_xvid->setChecked(false);
    controls_.video_low->setChecked(false);
    controls_.video_none->setChecked(true);
}

// --- Camera keys ---------------------------------------------------------------------------

bool CZozIRUDlg::eventFilter(QObject* watched, QEvent* event) {
    // Every left-button press and release in the dialog's own window, before it is dispatched.
    // Events for other objects are not looked at: some were made on other threads and handed
    // over by Qt (the GuiPost wake-ups), which the thread checker cannot follow.
    if (watched != windowHandle()) return QDialog::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (const auto word = held_keys_->word_for(mouse->globalPosition().toPoint(),
                                                       type == QEvent::MouseButtonPress)) {
                link_.queue_command(*word);
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- Cancel and destroy --------------------------------------------------------------------

void CZozIRUDlg::reject() {
    on_cancel();
}

void CZozIRUDlg::closeEvent(QCloseEvent* event) {
    // The event never closes the window itself; on_cancel does it with done() once the stream has
    // been told to stop.
    event->ignore();
    on_cancel();
}

// closed_on_request_ stays false when the dialog has ended by other means already. Before the
// first show there is no loop to end, so the request is only noted for showEvent.
void CZozIRUDlg::handle_close_request() {
    if (!ended_) closed_on_request_ = true;
    if (!running_) {
        close_pending_ = true;
        return;
    }
    on_cancel();
}

void CZozIRUDlg::on_cancel() {
    if (ended_ || in_cancel_) return;
    in_cancel_ = true;
    state_.closing.store(1);
    state_.streaming.store(0);
    state_.consuming.store(0);
    platform::sleep_ms(STOP_SLEEP_MS);
    (void)state_.events()->stream_stopped.wait_for(STOP_WAIT_MS);
    // Tells destroy() that the stop and its wait are done and need not be repeated.
    state_.cancel_done.store(1);
    elapsed_timer_->stop();
    limit_timer_->stop();
    ended_ = true;
    in_cancel_ = false;
    QDialog::done(QDialog::Rejected);
}

void CZozIRUDlg::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (state_.cancel_done.load() == 0) {
        state_.streaming.store(0);
        state_.consuming.store(0);
        engine_->wake_threads();
        platform::sleep_ms(STOP_SLEEP_MS);
        (void)state_.events()->stream_stopped.wait_for(STOP_WAIT_MS);
    }
    // A recording still finishing its file is waited for, so that leaving the program never
    // cuts a recording short.
    engine_->wake_threads();
    engine_->join();
    link_.wait_workers();
    // Every failure ends the program; one that came before the first frame leaves no file.
    (void)remove_empty_failed_recording(engine_->last_recording(), state_.output_path());
    // What the threads reported last is still shown; close requests and radio changes no
    // longer do anything.
    host_.flush();
    // Released only after the recording and the camera workers have ended, so a new instance
    // cannot start while they are still busy.
    lock_.reset();
    if (services_.engine.screen_saver) services_.engine.screen_saver->switch_on();
}

}  // namespace qvx::recorder
