#include "recorder/main_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "link/command_set.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "recorder/about_dialog.h"
#include "recorder/caption_length.h"
#include "recorder/elapsed_display.h"
#include "recorder/recorder_messages.h"
#include "recorder/storage_checks.h"

static void init_recorder_resources() {
    Q_INIT_RESOURCE(recorder);
}

namespace qvx::recorder {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr std::uint32_t STOP_SLEEP_MS = 100;
constexpr std::uint32_t STOP_WAIT_MS = 1'000;
constexpr std::uint32_t RESTART_WAIT_MS = 500;
constexpr std::uint32_t CAPTURE_WAIT_MS = 300;
constexpr std::uint32_t ELAPSED_PERIOD_MS = 1'000;
constexpr int MAIL_PERIOD_MS = 10;
// The time limit's timer is re-armed at most an hour ahead, so that limits longer than a Qt
// timer can hold (about 24 days) still end on time.
constexpr std::uint64_t LIMIT_STEP_MS = 3'600'000;

// A period in the system's milliseconds as a Qt timer interval in real milliseconds.
int timer_interval(std::uint64_t system_ms) {
    const std::uint64_t divisor = platform::time_divisor();
    return static_cast<int>(
        std::min<std::uint64_t>((system_ms + divisor - 1) / divisor, LIMIT_STEP_MS));
}

}  // namespace

// --- PictureView ---------------------------------------------------------------------------

PictureView::PictureView(QWidget* parent)
    : QWidget(parent), latest_(FRAME_WIDTH, FRAME_HEIGHT, QImage::Format_RGB32) {
    latest_.fill(Qt::black);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::present(const std::uint8_t* picture) {
    {
        std::lock_guard lock(mutex_);
        // Bottom-up rows into a top-down image, so the camera's picture shows upright, and in
        // the screen's own pixel format, so the dialog thread paints it without converting.
        for (int y = 0; y < FRAME_HEIGHT; ++y) {
            const std::uint8_t* src =
                picture + static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * PICTURE_ROW_BYTES;
            auto* dst = reinterpret_cast<QRgb*>(latest_.scanLine(y));
            for (int x = 0; x < FRAME_WIDTH; ++x, src += 3) dst[x] = qRgb(src[2], src[1], src[0]);
        }
    }
    presented_.fetch_add(1);
    update_pending_.store(true);
}

void PictureView::poll() {
    if (update_pending_.exchange(false)) update();
}

QImage PictureView::snapshot() const {
    std::lock_guard lock(mutex_);
    return latest_.copy();
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::lock_guard lock(mutex_);
    painter.drawImage(QRect(0, 0, FRAME_WIDTH, FRAME_HEIGHT), latest_);
}

// --- DialogHost ----------------------------------------------------------------------------

void DialogHost::show_message(const std::string& caption, const std::string& text,
                              link::MessageIcon icon) {
    enqueue(Item{Kind::MESSAGE, caption, text, icon});
}

void DialogHost::request_close() {
    enqueue(Item{Kind::CLOSE, {}, {}, {}});
}

void DialogHost::show_uncompressed_video() {
    enqueue(Item{Kind::UNCOMPRESSED, {}, {}, {}});
}

void DialogHost::enqueue(Item item) {
    // On the dialog thread a message box is shown at once, as a box in a handler is; anything
    // else, and everything from another thread, goes through the queue in order.
    if (item.kind == Kind::MESSAGE && std::this_thread::get_id() == dialog_thread_) {
        dialog_.present_now(item.caption, item.text, item.icon);
        return;
    }
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

void DialogHost::drain() {
    // A message box runs a nested loop in which this may be called again; the outer call goes
    // on with the queue once the box is answered, so the order holds.
    if (draining_) return;
    draining_ = true;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) break;
            item = std::move(items_.front());
            items_.pop_front();
        }
        switch (item.kind) {
            case Kind::MESSAGE:
                dialog_.present_now(item.caption, item.text, item.icon);
                break;
            case Kind::CLOSE:
                if (!finished_) dialog_.handle_close_request();
                break;
            case Kind::UNCOMPRESSED:
                if (!finished_) dialog_.show_uncompressed_video();
                break;
        }
    }
    draining_ = false;
}

// --- CZozIRUDlg ----------------------------------------------------------------------------

CZozIRUDlg::CZozIRUDlg(RecorderState& state, link::CameraLink& link, DialogServices services,
                       QWidget* parent)
    : QDialog(parent), state_(state), link_(link), services_(std::move(services)), host_(*this) {
    init_recorder_resources();
    if (!services_.volumes) services_.volumes = &system_volumes_;
    build_controls();
    EngineOptions engine = services_.engine;
    engine.sink = picture_;
    engine_ = std::make_unique<RecorderEngine>(state_, link_, host_, std::move(engine));
    qApp->installEventFilter(this);
    // The recorder's threads never post to the dialog thread: they leave their news behind a
    // lock (a picture, a queued message), and this timer collects it. Posting would work as
    // well, but Qt's own hand-over is invisible to the thread checker, and a short poll costs
    // nothing a person could notice.
    auto* mail = new QTimer(this);
    connect(mail, &QTimer::timeout, this, [this] {
        picture_->poll();
        host_.drain();
    });
    mail->start(MAIL_PERIOD_MS);
}

CZozIRUDlg::~CZozIRUDlg() {
    qApp->removeEventFilter(this);
    destroy();
}

QWidget* CZozIRUDlg::control(int id) const {
    return findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

void CZozIRUDlg::build_controls() {
    setWindowTitle(qs(DIALOG_CAPTION));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    setFont(font);
    setFixedSize(FRAME_WIDTH, 612);

    auto name = [](QWidget* w, int id) {
        w->setObjectName(QStringLiteral("id%1").arg(id));
        return w;
    };
    auto button = [&](int id, std::string_view text, QRect where) {
        auto* b = new QPushButton(qs(text), this);
        name(b, id);
        b->setGeometry(where);
        b->setAutoDefault(false);
        return b;
    };
    auto check = [&](int id, std::string_view text, QRect where) {
        auto* c = new QCheckBox(qs(text), this);
        name(c, id);
        c->setGeometry(where);
        return c;
    };
    auto label = [&](int id, std::string_view text, QRect where) {
        auto* l = new QLabel(qs(text), this);
        if (id) name(l, id);
        l->setGeometry(where);
        return l;
    };
    auto group = [&](std::string_view text, QRect where) {
        auto* g = new QGroupBox(qs(text), this);
        g->setGeometry(where);
        g->lower();
        return g;
    };

    picture_ = new PictureView(this);
    name(picture_, ID_PICTURE);
    picture_->setGeometry(0, 0, FRAME_WIDTH, FRAME_HEIGHT);

    group(" Time ", QRect(4, 388, 168, 92));
    time_limit_ = check(ID_TIME_LIMIT, "동영상 캡쳐 시간 제한", QRect(12, 406, 156, 20));
    label(ID_TIME_LABEL, "시간:", QRect(12, 430, 36, 22));
    minutes_ = new QLineEdit(this);
    name(minutes_, ID_MINUTES);
    minutes_->setGeometry(50, 430, 64, 22);
    minutes_->setAlignment(Qt::AlignRight);
    // Digits only, and few enough that the minutes always fit 32 bits.
    minutes_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,9}")), minutes_));
    label(ID_MINUTES_LABEL, "분", QRect(118, 430, 24, 22));
    estimate_ = label(ID_ESTIMATE, "", QRect(12, 456, 158, 20));

    group(" Video ", QRect(176, 388, 166, 70));
    auto* video_group = new QButtonGroup(this);
    video_none_ = new QRadioButton(qs("압축안함"), this);
    name(video_none_, ID_VIDEO_NONE)->setGeometry(184, 404, 150, 18);
    video_xvid_ = new QRadioButton(qs("압축 (Xvid)"), this);
    name(video_xvid_, ID_VIDEO_XVID)->setGeometry(184, 422, 150, 18);
    video_low_ = new QRadioButton(qs("압축 (MPEG-4, 저화질)"), this);
    name(video_low_, ID_VIDEO_MPEG4_LOW)->setGeometry(184, 440, 150, 18);
    video_group->addButton(video_none_);
    video_group->addButton(video_xvid_);
    video_group->addButton(video_low_);

    group(" Audio ", QRect(176, 460, 166, 52));
    auto* audio_group = new QButtonGroup(this);
    audio_none_ = new QRadioButton(qs("압축안함"), this);
    name(audio_none_, ID_AUDIO_NONE)->setGeometry(184, 474, 150, 18);
    audio_adpcm_ = new QRadioButton(qs("압축 (ADPCM)"), this);
    name(audio_adpcm_, ID_AUDIO_ADPCM)->setGeometry(184, 492, 150, 18);
    audio_group->addButton(audio_none_);
    audio_group->addButton(audio_adpcm_);

    capture_ = button(ID_CAPTURE, "캡쳐(&C)", QRect(348, 392, 78, 28));
    stop_ = button(ID_STOP, "정지(&S)", QRect(430, 392, 78, 28));
    exit_ = button(ID_EXIT, "E&xit", QRect(430, 424, 78, 28));
    label(0, "REC", QRect(352, 426, 40, 14));
    rec_off_ = label(ID_REC_OFF, "", QRect(352, 442, 33, 33));
    rec_off_->setPixmap(QPixmap(QStringLiteral(":/recorder/rec_off.xpm")));
    rec_on_ = label(ID_REC_ON, "", QRect(352, 442, 33, 33));
    rec_on_->setPixmap(QPixmap(QStringLiteral(":/recorder/rec_on.xpm")));
    elapsed_ = label(ID_ELAPSED, "00:00:00", QRect(392, 458, 116, 20));
    elapsed_->setAlignment(Qt::AlignCenter);

    stamp_time_ = check(ID_STAMP_TIME, "동영상에 현재시각을 표시합니다.", QRect(4, 516, 250, 20));
    flip_ = check(ID_FLIP, "이미지 상하 뒤집기", QRect(260, 516, 248, 20));
    caption_on_ =
        check(ID_CAPTION_ON, "동영상에 사용자 문구를 삽입합니다.", QRect(4, 538, 250, 20));
    caption_ = new QLineEdit(this);
    name(caption_, ID_CAPTION);
    caption_->setGeometry(260, 538, 248, 22);

    struct Key {
        QPushButton** slot;
        int id;
        std::string_view text;
    };
    const Key keys[] = {{&tele_, ID_TELE, "Tele"},
                        {&wide_, ID_WIDE, "Wide"},
                        {&far_, ID_FAR, "Far"},
                        {&near_, ID_NEAR, "Near"},
                        {&bright_plus_, ID_BRIGHT_PLUS, "Brt. +"},
                        {&bright_minus_, ID_BRIGHT_MINUS, "Brt. -"}};
    int x = 4;
    for (const Key& k : keys) {
        *k.slot = button(k.id, k.text, QRect(x, 574, 60, 30));
        x += 63;
    }
    auto* af = button(ID_AF, "AF", QRect(x + 4, 574, 60, 30));
    auto* awc = button(ID_AWC, "AWC", QRect(x + 67, 574, 60, 30));

    // Kept hidden for the program's whole life: every recording runs at 20 frames a second.
    frame_rate_ = new QLineEdit(this);
    name(frame_rate_, ID_FRAME_RATE);
    frame_rate_->setGeometry(0, 0, 40, 20);
    frame_rate_->hide();
    label(ID_FRAME_RATE_LABEL, "프레임 속도 : ", QRect(0, 0, 80, 20))->hide();
    label(ID_FRAME_RATE_UNIT, "frame/sec (5~20)", QRect(0, 0, 100, 20))->hide();
    video_low_->hide();

    limit_timer_ = new QTimer(this);
    limit_timer_->setSingleShot(true);
    elapsed_timer_ = new QTimer(this);

    connect(capture_, &QPushButton::clicked, this, [this] { on_capture(); });
    connect(stop_, &QPushButton::clicked, this, [this] { on_stop(); });
    connect(exit_, &QPushButton::clicked, this, [this] { on_cancel(); });
    connect(limit_timer_, &QTimer::timeout, this, [this] { on_limit_tick(); });
    connect(elapsed_timer_, &QTimer::timeout, this, [this] { on_elapsed_timer(); });
    connect(video_none_, &QRadioButton::clicked, this, [this] {
        minutes_->setText(QStringLiteral("3"));
        state_.video_compression.store(VIDEO_NONE);
        update_estimate();
    });
    connect(video_xvid_, &QRadioButton::clicked, this, [this] {
        minutes_->setText(QStringLiteral("60"));
        state_.video_compression.store(VIDEO_XVID);
        update_estimate();
    });
    connect(video_low_, &QRadioButton::clicked, this, [this] {
        minutes_->setText(QStringLiteral("60"));
        state_.video_compression.store(VIDEO_MPEG4_LOW);
        update_estimate();
    });
    connect(audio_none_, &QRadioButton::clicked, this, [this] {
        state_.audio_compression.store(AUDIO_NONE);
        update_estimate();
    });
    connect(audio_adpcm_, &QRadioButton::clicked, this, [this] {
        state_.audio_compression.store(AUDIO_ADPCM);
        update_estimate();
    });
    connect(minutes_, &QLineEdit::textChanged, this, [this] { update_estimate(); });
    connect(time_limit_, &QCheckBox::toggled, this, [this](bool on) {
        state_.time_limit_on.store(on ? 1 : 0);
        minutes_->setEnabled(on);
    });
    connect(caption_on_, &QCheckBox::toggled, this, [this](bool on) {
        state_.caption_on.store(on ? 1 : 0);
        caption_->setEnabled(on);
    });
    connect(stamp_time_, &QCheckBox::toggled, this,
            [this](bool on) { state_.stamp_time_on.store(on ? 1 : 0); });
    connect(flip_, &QCheckBox::toggled, this,
            [this](bool on) { state_.flip_on.store(on ? 1 : 0); });
    connect(af, &QPushButton::clicked, this, [this] { link_.queue_command(link::CMD_AF); });
    connect(awc, &QPushButton::clicked, this, [this] { link_.queue_command(link::CMD_AWC); });

    // The desktop has no system menu to extend: the About item is on the dialog's context menu
    // and on F1.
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

void CZozIRUDlg::present(const std::string& caption, std::string_view text,
                         link::MessageIcon icon) {
    present_now(caption, std::string(text), icon);
}

void CZozIRUDlg::present_now(const std::string& caption, const std::string& text,
                             link::MessageIcon icon) {
    services_.presenter->present(this, caption, text, icon);
}

std::int64_t CZozIRUDlg::wall_seconds() const {
    if (services_.wall_seconds) return services_.wall_seconds();
    return static_cast<std::int64_t>(std::time(nullptr));
}

void CZozIRUDlg::update_estimate() {
    const Estimate e =
        compute_estimate(state_.video_compression.load(), state_.audio_compression.load(),
                         parse_minutes(minutes_->text().toStdString()));
    state_.estimate.store(e.kilobytes);
    estimate_->setText(QString::fromStdString(e.text));
}

void CZozIRUDlg::show_rec(bool on) {
    rec_on_->setVisible(on);
    rec_off_->setVisible(!on);
}

void CZozIRUDlg::set_options_enabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{stamp_time_, caption_on_, time_limit_, flip_,
                                                      video_none_, video_xvid_, video_low_,
                                                      audio_none_, audio_adpcm_, frame_rate_}) {
        w->setEnabled(enabled);
    }
    minutes_->setEnabled(enabled && state_.time_limit_on.load() == 1);
    caption_->setEnabled(enabled && state_.caption_on.load() == 1);
}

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
    lock_ = std::make_unique<platform::InstanceLock>(services_.instance_lock_name);
    if (lock_->taken_by_other()) {
        present(std::string(CAPTION_AWN00001), TEXT_AWN00001, link::MessageIcon::ERROR);
        lock_.reset();
        host_.request_close();
        return;
    }
    setWindowIcon(QIcon(QStringLiteral(":/recorder/qvxavicap.xpm")));

    rec_on_->hide();
    state_.time_limit_on.store(0);
    time_limit_->setChecked(false);
    minutes_->setText(QStringLiteral("60"));  // fires the estimate
    minutes_->setEnabled(false);
    picture_->setGeometry(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    elapsed_->setText(QStringLiteral("00:00:00"));
    stop_->setEnabled(false);
    caption_->setEnabled(false);
    frame_rate_->setText(QStringLiteral("20"));
    video_xvid_->setChecked(true);
    audio_adpcm_->setChecked(true);
    update_estimate();

    if (!link_.find_camera()) {
        showMinimized();
        host_.request_close();
        return;
    }
    if (!link_.wait_camera_ready()) {
        present(std::string(CAPTION_AWN00003), link::LINK_LOST_TEXT, link::MessageIcon::WARNING);
        showMinimized();
        host_.request_close();
        return;
    }
    const std::uint32_t high = link_.detect_bus_speed();
    state_.high_speed.store(high);
    if (high == 0) {
        present(std::string(CAPTION_USB00001), TEXT_USB00001, link::MessageIcon::WARNING);
        showMinimized();
        host_.request_close();
        return;
    }
    start_stream_thread(false);
}

void CZozIRUDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!running_) {
        running_ = true;
        if (close_pending_) QTimer::singleShot(0, this, [this] { on_cancel(); });
    }
}

// --- Capture, stop, time limit, elapsed display --------------------------------------------

void CZozIRUDlg::restart_preview() {
    if (state_.streaming.load() == 1) {
        elapsed_->setText(QStringLiteral("00:00:00"));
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

void CZozIRUDlg::on_capture() {
    (void)frame_rate_->text();  // read and not used: every recording runs at 20 frames a second
    state_.frame_rate.store(FRAME_RATE);
    if (state_.caption_on.load() == 1) {
        const std::string text = caption_->text().toStdString();
        if (!caption_fits(text)) {
            present(avi_caption(1), TEXT_CAPTION_TOO_LONG, link::MessageIcon::WARNING);
            caption_->setFocus();
            return;
        }
        state_.set_caption(text);
    }
    state_.recording.store(0);
    state_.streaming.store(0);
    (void)state_.events()->stream_stopped.wait_for(CAPTURE_WAIT_MS);

    std::optional<std::string> path;
    if (services_.choose_file) {
        path = services_.choose_file();
    } else {
        QFileDialog dialog(nullptr);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("avi"));
        dialog.setNameFilter(QStringLiteral("AVI File(*.avi)"));
        dialog.selectFile(QStringLiteral("sample"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            path = dialog.selectedFiles().front().toStdString();
        }
    }
    if (!path) {
        restart_preview();
        return;
    }
    const std::string folder = folder_of(*path);
    if (state_.time_limit_on.load() == 1 &&
        !free_space_check_passes(state_.estimate.load(), services_.volumes->free_bytes(folder))) {
        restart_preview();
        present(avi_caption(2), TEXT_NO_SPACE, link::MessageIcon::WARNING);
        return;
    }
    const std::uint32_t minutes = parse_minutes(minutes_->text().toStdString());
    state_.set_output_path(*path);
    if (const auto fs = services_.volumes->file_system(folder); fs && has_fat_file_limit(*fs)) {
        present(std::string(CAPTION_INFORMATION), TEXT_FAT32_NOTICE,
                link::MessageIcon::INFORMATION);
    }
    engine_->join();
    state_.renew_events();
    state_.recording.store(1);
    state_.streaming.store(1);
    if (state_.time_limit_on.load() == 1) start_limit_timer(time_limit_period_ms(minutes));
    engine_->start_stream();
    elapsed_timer_->start(std::max(1, timer_interval(ELAPSED_PERIOD_MS)));
    state_.start_time.store(wall_seconds());

    show_rec(true);
    stop_->setEnabled(true);
    capture_->setEnabled(false);
    set_options_enabled(false);
    minutes_->setEnabled(false);
    caption_->setEnabled(false);
}

void CZozIRUDlg::start_limit_timer(std::uint64_t period_ms) {
    limit_deadline_ms_ = platform::now_ms() + period_ms;
    limit_timer_->start(timer_interval(period_ms));
}

void CZozIRUDlg::on_limit_tick() {
    const std::uint64_t now = platform::now_ms();
    if (now < limit_deadline_ms_) {
        limit_timer_->start(std::max(1, timer_interval(limit_deadline_ms_ - now)));
        return;
    }
    on_time_limit();
}

void CZozIRUDlg::on_stop() {
    if (state_.streaming.load() == 0) {
        restart_preview();
        return;
    }
    elapsed_->setText(QStringLiteral("00:00:00"));
    elapsed_timer_->stop();
    limit_timer_->stop();
    state_.streaming.store(0);
    state_.consuming.store(0);
    platform::sleep_ms(STOP_SLEEP_MS);
    (void)state_.events()->stream_stopped.wait_for(STOP_WAIT_MS);
    show_rec(false);
    if (state_.recording.load() == 1) {
        present(std::string(CAPTION_CAPTURE_PROCESS), TEXT_SAVE_COMPLETE,
                link::MessageIcon::INFORMATION);
        stop_->setEnabled(false);
        restart_preview();
        capture_->setEnabled(true);
        set_options_enabled(true);
    }
}

void CZozIRUDlg::on_time_limit() {
    limit_timer_->stop();
    elapsed_timer_->stop();
    state_.streaming.store(0);
    state_.consuming.store(0);
    present(std::string(CAPTION_CAPTURE_PROCESS), TEXT_SAVE_COMPLETE,
            link::MessageIcon::INFORMATION);
    stop_->setEnabled(false);
    restart_preview();
    capture_->setEnabled(true);
    show_rec(false);
    set_options_enabled(true);
}

void CZozIRUDlg::on_elapsed_timer() {
    const std::int64_t elapsed = wall_seconds() - state_.start_time.load();
    elapsed_->setText(QString::fromStdString(format_elapsed(elapsed)));
}

void CZozIRUDlg::show_uncompressed_video() {
    // Clearing the two compressed choices and selecting the other one; no handler runs, so the
    // estimate and the recorder's own code stay as they were.
    video_xvid_->setChecked(false);
    video_low_->setChecked(false);
    video_none_->setChecked(true);
}

// --- Camera keys ---------------------------------------------------------------------------

bool CZozIRUDlg::eventFilter(QObject* watched, QEvent* event) {
    // Every mouse event of the dialog's own window, before it is dispatched: the keys are found
    // by where the cursor is, so a release outside all six keys sends no stop.
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
        watched->isWindowType() && watched == windowHandle()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPoint at = mouse->globalPosition().toPoint();
            struct Key {
                QPushButton* button;
                link::CommandWord word;
            };
            const Key keys[] = {
                {tele_, link::make_command(link::FN_ZOOM, link::ARG_ZOOM_TELE)},
                {wide_, link::make_command(link::FN_ZOOM, link::ARG_ZOOM_WIDE)},
                {far_, link::make_command(link::FN_FOCUS, link::ARG_FOCUS_FAR)},
                {near_, link::make_command(link::FN_FOCUS, link::ARG_FOCUS_NEAR)},
                {bright_minus_, link::make_command(link::FN_IRIS, link::ARG_IRIS_MINUS)},
                {bright_plus_, link::make_command(link::FN_IRIS, link::ARG_IRIS_PLUS)},
            };
            for (const Key& key : keys) {
                const QRect screen(key.button->mapToGlobal(QPoint(0, 0)), key.button->size());
                if (!screen.contains(at)) continue;
                link_.queue_command(type == QEvent::MouseButtonPress ? key.word : link::CMD_STOP);
                break;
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
    event->ignore();
    on_cancel();
}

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
    host_.finish();
    host_.drain();
    lock_.reset();
    if (services_.engine.screen_saver) services_.engine.screen_saver->switch_on();
}

}  // namespace qvx::recorder
