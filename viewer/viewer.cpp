#include "viewer/viewer.h"

#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <cmath>
#include <cstdio>
#include <thread>

#include "backends/camera_backends.h"
#include "desktop/desktop_screen_saver.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "viewer/about_window.h"
#include "viewer/control_ids.h"
#include "viewer/control_panel.h"
#include "viewer/input_hooks.h"
#include "viewer/main_window.h"
#include "viewer/mini_bar.h"
#include "viewer/skin.h"
#include "viewer/splash_window.h"
#include "viewer/still_output_actions.h"
#include "viewer/timing.h"
#include "viewer/viewer_messages.h"

namespace qvx::viewer {

namespace {

// The group of main window, control panel and image processing dialog.
constexpr int GROUP_WIDTH = 847;
constexpr int GROUP_HEIGHT = 630;
constexpr int MAIN_WIDTH = 602;
constexpr int MAIN_HEIGHT = 524;
constexpr std::uint32_t NORMAL_LAYOUT_PAUSE_MS = 100;
// Exit of a front with a close request: from `closing` to the request.
constexpr std::uint32_t LEAVE_PAUSE_MS = 200;

std::string text(std::string_view view) {
    return std::string(view);
}

}  // namespace

bool screen_big_enough(QSize logical_size, qreal device_pixel_ratio) {
    if (device_pixel_ratio == 1.0)
        return logical_size.width() >= 1024 && logical_size.height() >= 768;
    // Qt rounds a scaled screen's size to whole logical pixels (1023 device pixels at 200% are
    // 512 logical ones, as 1024 are), so a logical size L stands for device sizes from
    // (L - 1/2) x ratio on: the check takes the smallest of them, and a screen that may be a
    // pixel short is refused.
    const auto smallest = [device_pixel_ratio](int logical) {
        return static_cast<int>(std::ceil((logical - 0.5) * device_pixel_ratio - 1e-9));
    };
    return smallest(logical_size.width()) >= 1024 && smallest(logical_size.height()) >= 768;
}

void install_viewer_fonts() {
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "Arimo", "DejaVu Sans", "NanumGothic"});
    QFont font = QGuiApplication::font();
    font.setFamilies({font.family(), "NanumGothic", "Noto Sans CJK KR"});
    QGuiApplication::setFont(font);
}

Viewer::Viewer(ViewerOptions options)
    : options_(std::move(options)),
      messages_(std::make_unique<desktop::MessageCenter>(std::move(options_.presenter))),
      relay_(options_.message_relay ? options_.message_relay(*messages_) : nullptr),
      host_(relay_ ? relay_.get() : messages_.get()),
      settings_(options_.settings ? *options_.settings : default_viewer_settings()),
      still_output_(
          options_.still_output
              ? std::move(options_.still_output)
              : make_still_output({*messages_,
                                   [this]() -> QWidget* { return main_window_.get(); },
                                   std::move(options_.save_as_chooser),
                                   {},
                                   [this](std::function<void()> work) { post(std::move(work)); },
                                   std::move(options_.print_chooser)})),
      screen_saver_(options_.screen_saver ? std::move(options_.screen_saver)
                                          : std::make_unique<desktop::DesktopScreenSaver>(
                                                "qvxview", "Live camera picture")),
      dialogs_(options_.dialogs ? std::move(options_.dialogs) : make_viewer_dialogs()),
      hooks_(std::make_unique<InputHooks>(*this)) {
    stream_settings_.always_full.store(settings_.always_full);
    stream_settings_.safe_mode.store(settings_.safe_mode);
    if (options_.close_request) {
        messages_->set_close_handler([this] { options_.close_request(); });
    } else {
        messages_->set_close_handler([this] {
            if (!ending_) ended_on_failure_ = true;
            end_program(false);
        });
    }
    if (!options_.profile.skin_overlay.isEmpty()) Skin::set_overlay(options_.profile.skin_overlay);
}

Viewer::~Viewer() {
    // The stream threads go first: they post to this object and paint into the main view.
    still_output_->cancel_dialogs();
    if (stream_) stream_->shutdown();
    hooks_->remove();
    if (main_window_) main_window_->view()->set_sink(nullptr);
    stream_.reset();
    splash_.reset();
    main_window_.reset();
}

void Viewer::post(std::function<void()> work) {
    gui_post_.post(std::move(work));
}

bool Viewer::start() {
    // The single-instance guard, shared with the recorder and the data source.
    lock_ = std::make_unique<platform::InstanceLock>(options_.lock_name);
    if (!lock_->held()) {
        host_->show_unowned_message(text(CAPTION_AWN00001), text(TEXT_AWN00001),
                                    link::MessageIcon::ERROR);
        return false;
    }

    // The camera's device object, opened once before any window exists.
    std::string error;
    const std::string choice =
        options_.camera.empty() ? backends::camera_choice() : options_.camera;
    auto kit = backends::make_camera_kit(choice, &error);
    if (!kit) std::fprintf(stderr, "qvxview: %s\n", error.c_str());
    link_ = std::make_unique<link::CameraLink>(std::move(kit), *host_);
    link_->open_device();

    // 1-2: the main window (the command channel's objects live in the link).
    main_window_ = std::make_unique<MainWindow>(*this, options_.profile);
    messages_->set_owner(main_window_.get());

    // 3: a camera must be there.
    if (!link_->find_camera()) return false;

    // 4-5: the splash while the camera finishes its own start-up; the wait runs on a worker so
    // that the splash stays painted.
    const QScreen* screen = QGuiApplication::primaryScreen();
    screen_ = options_.screen_size ? *options_.screen_size : (screen ? screen->size() : QSize());
    const qreal device_ratio = options_.device_pixel_ratio ? *options_.device_pixel_ratio
                               : screen                    ? screen->devicePixelRatio()
                                                           : 1.0;
    work_area_ = options_.work_area ? *options_.work_area
                                    : (screen ? screen->availableGeometry().size() : screen_);
    splash_ = std::make_unique<SplashWindow>(work_area_);
    splash_->show();
    bool ready = false;
    {
        QEventLoop loop;
        std::thread waiter([this, &ready, &loop] {
            ready = link_->wait_camera_ready();
            gui_post_.post([&loop] { loop.quit(); });
        });
        loop.exec();
        waiter.join();
    }
    if (!ready) {
        splash_.reset();
        host_->show_message(text(CAPTION_AWN00003), text(link::LINK_LOST_TEXT),
                            link::MessageIcon::WARNING);
        return false;
    }

    // 6: the keyboard and mouse hooks.
    hooks_->install();

    // 7: the screen.
    view_context_.screen_x.store((screen_.width() - 1024) / 2);
    view_context_.screen_y.store((screen_.height() - 768) / 2);
    if (!screen_big_enough(screen_, device_ratio)) {
        splash_.reset();
        host_->show_unowned_message(text(CAPTION_AWN00002), text(TEXT_AWN00002),
                                    link::MessageIcon::ERROR);
        return false;
    }

    // 8-9: the child windows, created once.
    create_child_windows();
    control_panel_->set_enabled(PANEL_SAVE, false);
    control_panel_->set_enabled(PANEL_PRINT, false);

    // 10-11: the main window's place, skin and keys.
    main_window_->setGeometry((screen_.width() - GROUP_WIDTH) / 2,
                              (screen_.height() - GROUP_HEIGHT) / 2, MAIN_WIDTH, MAIN_HEIGHT);
    main_window_->show_normal_decor(true);
    main_window_->view()->set_black_area(false, QSize(screen_.width() + 16, screen_.height() + 12));

    // 13: the picture memory keys stay off in the viewer.
    link_->memory_functions_off.store(1);
    for (int control : {PANEL_FREE, PANEL_IMAGE_SAVE, PANEL_IMAGE_RECALL, PANEL_DIVIDE, PANEL_SHIFT,
                        PANEL_DIVIDE_NINE, PANEL_ROTATE}) {
        control_panel_->set_enabled(control, false);
    }

    // 14: the bus speed and the title.
    const bool high_speed = link_->detect_bus_speed() != 0;
    if (!link_->is_device_open()) return false;  // AHL00002 was shown
    main_window_->setWindowTitle(
        QString::fromStdString(text(high_speed ? TITLE_HIGH_SPEED : TITLE_FULL_SPEED)));

    // 16: what USB 1.1 cannot do.
    if (!high_speed) {
        full_size_capture_.store(false);
        control_panel_->show_picture(PANEL_FULL_SPEED_CAPTION, true);
        main_window_->key(MAIN_QUICK)->setEnabled(false);
        mini_bar_->set_enabled(MINI_DIP, false);
        control_panel_->set_enabled(PANEL_DIP, false);
        dialogs_->set_full_speed();
    }

    // 15, 17: the stream, in the half view.
    stream_ = make_frame_stream(
        *this, options_.renderers ? options_.renderers : default_renderer_factory());
    main_window_->view()->set_sink(&stream_->sink());
    context_.view_mode.store(VIEW_HALF);
    running_ = true;
    main_window_->show();
    control_panel_->show();
    stream_->start_stream();

    // 18.
    splash_.reset();
    return true;
}

void Viewer::create_child_windows() {
    mini_bar_ = new MiniBar(main_window_.get(), *this, options_.profile);
    mini_bar_->move(screen_.width() - 108, 0);
    mini_bar_->hide();
    control_panel_ = new ControlPanel(main_window_.get(), *this, options_.profile);
    control_panel_->move((screen_.width() - GROUP_WIDTH) / 2 + MAIN_WIDTH,
                         (screen_.height() - GROUP_HEIGHT) / 2);
    dialogs_->create(main_window_.get(), screen_, effects_,
                     DialogHooks{[this] {
                                     control_panel_->set_enabled(PANEL_DIP, false);
                                     mini_bar_->set_enabled(MINI_DIP, false);
                                 },
                                 [this] { image_processing_closed(); },
                                 [this](const ViewerSettings& stored) { settings_stored(stored); },
                                 [this](const ViewerSettings& loaded) {
                                     // The program's copies come from the store, unless a test
                                     // chose them.
                                     if (options_.settings) return;
                                     settings_ = loaded;
                                     stream_settings_.always_full.store(loaded.always_full);
                                     stream_settings_.safe_mode.store(loaded.safe_mode);
                                 },
                                 [this](const std::string& caption, const std::string& warning) {
                                     messages_->show_message(caption, warning,
                                                             link::MessageIcon::WARNING);
                                 }});
    about_window_ = new AboutWindow(main_window_.get(), *this);
    about_window_->hide();
}

// --- The end -----------------------------------------------------------------------------------

void Viewer::exit_program() {
    if (options_.close_request) {
        leave_for_owner();
        return;
    }
    end_program(true);
}

void Viewer::leave_for_owner() {
    // The stream's threads see `closing` and end by themselves; the windows stay, and the picture
    // stays as it was last painted, until the owner destroys the Viewer.
    context_.closing.store(true);
    context_.live.store(false);
    context_.frozen.store(false);
    platform::sleep_ms(LEAVE_PAUSE_MS);
    options_.close_request();
    if (link_) {
        const int times = link_->is_high_speed.load() != 0 ? 2 : 1;
        for (int i = 0; i < times; ++i) (void)link_->query_command(link::CMD_EXIT);
    }
}

void Viewer::end_program(bool send_exit) {
    if (ending_) return;
    ending_ = true;
    // The child windows go out of sight; they are freed with the main window, after the last
    // stream thread that could still post to them has ended.
    if (control_panel_) control_panel_->hide();
    if (mini_bar_) mini_bar_->hide();
    if (about_window_) about_window_->hide();
    dialogs_->destroy();
    if (main_window_) {
        main_window_->stop_timer1();
        main_window_->hide();
    }
    // `closing`, and every stream thread ends before the camera hears FN_EXIT; a frozen-picture
    // thread that waits for a file name is answered first.
    still_output_->cancel_dialogs();
    if (stream_) stream_->shutdown();
    if (send_exit && link_) {
        const int times = link_->is_high_speed.load() != 0 ? 2 : 1;
        for (int i = 0; i < times; ++i) (void)link_->query_command(link::CMD_EXIT);
    }
    if (link_) link_->wait_workers();
    screen_saver_->switch_on();
    hooks_->remove();
    lock_.reset();
    running_ = false;
    emit finished();
}

// --- Keys --------------------------------------------------------------------------------------

void Viewer::request_view_change(ViewMode mode) {
    if (!stream_ || !stream_->request_view_change(mode)) return;
    set_capture_enabled(false);
}

void Viewer::toggle_live() {
    if (stream_) stream_->toggle_live();
}

void Viewer::quick_save() {
    if (!options_.profile.quick_save) return;
    if (view_context_.save_requested.load() || view_context_.print_requested.load() ||
        !context_.live.load() || view_context_.quick_save_busy.load() || !is_high_speed()) {
        return;
    }
    view_context_.quick_save_requested.store(true);
    view_context_.quick_save_busy.store(true);
    toggle_live();
}

bool Viewer::is_own_window(const QWidget* window) const {
    return window && (window == main_window_.get() || window == control_panel_ ||
                      window == mini_bar_ || window == about_window_);
}

void Viewer::show_control_panel() {
    control_panel_->show();
}

void Viewer::show_about() {
    about_window_->show();
}

void Viewer::show_options() {
    dialogs_->show_options();
}

void Viewer::show_image_processing() {
    dialogs_->show_image_processing();
}

void Viewer::toggle_full_size_capture() {
    const bool now = !full_size_capture_.load();
    full_size_capture_.store(now);
    // The flag is the still's size as `AlwaysFull` is: full stills in the half view, and at
    // USB 1.1 full frames read there.
    stream_settings_.always_full.store(now);
    if (is_high_speed() || !stream_ || !context_.live.load() || context_.closing.load()) return;
    // At USB 1.1 the live stream starts again with the new frame size, as after a view change to
    // the view it is in; Size and Capture wait for it.
    context_.next_view_mode.store(context_.view_mode.load());
    context_.view_change_pending.store(true);
    context_.live.store(false);
    set_capture_enabled(false);
}

void Viewer::refresh_scan_keys() {
    set_capture_enabled(capture_wanted_);
    set_save_print_enabled(save_print_wanted_);
}

void Viewer::image_processing_closed() {
    if (!is_high_speed()) {
        control_panel_->set_enabled(PANEL_DIP, false);
        mini_bar_->set_enabled(MINI_DIP, false);
    } else if (!context_.frozen.load()) {
        control_panel_->set_enabled(PANEL_DIP, true);
        mini_bar_->set_enabled(MINI_DIP, true);
    }
}

void Viewer::settings_stored(const ViewerSettings& stored) {
    // The delay and safe mode take effect at once; AlwaysFull only at the next start.
    settings_.quick_cap = stored.quick_cap;
    settings_.delay_time_ms = stored.delay_time_ms;
    settings_.safe_mode = stored.safe_mode;
    stream_settings_.safe_mode.store(stored.safe_mode);
    // A delay of 0 means the bar never hides: a timer 1 still running from the old delay goes.
    if (stored.delay_time_ms == 0) stop_timer1();
}

void Viewer::wake_minibar() {
    view_context_.minibar_shown.store(true);
    if (settings_.delay_time_ms != 0 && main_window_)
        main_window_->start_timer1(timer_interval(settings_.delay_time_ms));
}

void Viewer::stop_timer1() {
    if (main_window_) main_window_->stop_timer1();
}

void Viewer::timer1_fired() {
    view_context_.minibar_shown.store(false);
    stop_timer1();
}

// --- StreamHost: posted to the window thread ----------------------------------------------------

void Viewer::enable_capture(bool enable) {
    post([this, enable] { set_capture_enabled(enable); });
}
void Viewer::enable_save_print(bool enable) {
    post([this, enable] { set_save_print_enabled(enable); });
}
void Viewer::enable_full_view_keys(bool enable) {
    post([this, enable] { set_full_view_keys_enabled(enable); });
}
void Viewer::enable_camera_keys(bool enable) {
    post([this, enable] { apply_camera_keys(enable); });
}
void Viewer::apply_full_layout() {
    post([this] { layout_full(); });
}
void Viewer::apply_normal_layout() {
    post([this] { layout_normal(); });
}
void Viewer::apply_screen_layout() {
    post([this] { layout_screen(); });
}

void Viewer::invalidate_screen() {
    post([this] {
        if (main_window_) main_window_->update();
        if (main_window_) main_window_->view()->update();
        if (control_panel_) control_panel_->update();
        if (mini_bar_) mini_bar_->update();
    });
}

void Viewer::reset_panel_status() {
    state_.shown_camera_state.store(0);
    state_.shown_image_state.store(0);
}

void Viewer::refresh_panel_status() {
    // Requests that come while one is waiting are merged into it.
    if (refresh_posted_.exchange(true)) return;
    post([this] {
        refresh_posted_.store(false);
        apply_panel_status();
    });
}

void Viewer::show_mini_bar(bool show) {
    minibar_wanted_.store(show);
    if (minibar_posted_.exchange(true)) return;
    post([this] {
        minibar_posted_.store(false);
        set_mini_bar_visible(minibar_wanted_.load());
    });
}

void Viewer::redraw_over_first_frame(bool invalidate_panel) {
    post([this, invalidate_panel] {
        if (invalidate_panel && control_panel_) control_panel_->update();
        if (main_window_) main_window_->redraw_keys();
    });
}

// --- The window-thread side ---------------------------------------------------------------------

void Viewer::set_capture_enabled(bool enable) {
    if (!control_panel_) return;
    capture_wanted_ = enable;
    // A still that waits for the front's owner keeps the picture as it is.
    const bool on = enable && !scan_locked();
    control_panel_->set_enabled(PANEL_CAPTURE, on);
    mini_bar_->set_enabled(MINI_CAPTURE, on);
    // The Size key (where there is one) waits with Capture for the stream.
    control_panel_->set_enabled(PANEL_SIZE, on);
}

void Viewer::set_save_print_enabled(bool enable) {
    if (!control_panel_) return;
    save_print_wanted_ = enable;
    const bool save = enable && !scan_locked();
    control_panel_->set_enabled(PANEL_SAVE, save);
    control_panel_->set_enabled(PANEL_PRINT, enable);
    mini_bar_->set_enabled(MINI_SAVE, save);
    mini_bar_->set_enabled(MINI_PRINT, enable);
}

void Viewer::set_full_view_keys_enabled(bool enable) {
    if (!control_panel_) return;
    mini_bar_->set_enabled(MINI_CTRL, enable);
    control_panel_->set_enabled(PANEL_MINI, enable);
    control_panel_->set_enabled(PANEL_CLOSE, enable);
}

void Viewer::apply_camera_keys(bool enable) {
    if (!control_panel_) return;
    const bool dialog_up = dialogs_->image_processing_visible();
    control_panel_->enable_camera_keys(enable, dialog_up);
    for (int control : {MAIN_QUAR, MAIN_HALF, MAIN_FULL, MAIN_SCREEN, MAIN_QUICK}) {
        main_window_->key(control)->setEnabled(enable);
    }
    for (int control : {MINI_TELE, MINI_WIDE, MINI_AWC, MINI_EXIT})
        mini_bar_->set_enabled(control, enable);
    if (!dialog_up) mini_bar_->set_enabled(MINI_DIP, enable);
    if (!is_high_speed()) {
        main_window_->key(MAIN_QUICK)->setEnabled(false);
        control_panel_->set_enabled(PANEL_DIP, false);
        mini_bar_->set_enabled(MINI_DIP, false);
    }
}

void Viewer::apply_panel_status() {
    if (!control_panel_ || ending_ || context_.frozen.load()) return;
    control_panel_->apply_status(context_.camera_state.load(), context_.image_state.load());
}

void Viewer::set_mini_bar_visible(bool show) {
    if (!mini_bar_ || ending_ || context_.view_mode.load() != VIEW_SCREEN) return;
    if (mini_bar_->isVisible() != show) mini_bar_->setVisible(show);
}

void Viewer::layout_normal() {
    if (!main_window_ || ending_) return;
    main_window_->hide();
    main_window_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    main_window_->set_bordered(true);
    platform::sleep_ms(NORMAL_LAYOUT_PAUSE_MS);
    main_window_->setGeometry((screen_.width() - GROUP_WIDTH) / 2,
                              (screen_.height() - GROUP_HEIGHT) / 2, MAIN_WIDTH, MAIN_HEIGHT);
    mini_bar_->hide();
    control_panel_->show();
    main_window_->show_normal_decor(true);
    main_window_->view()->set_black_area(false, QSize(screen_.width() + 16, screen_.height() + 12));
    control_panel_->set_enabled(PANEL_MINI, false);
    control_panel_->set_enabled(PANEL_HALF, false);
    control_panel_->key(PANEL_HALF)->hide();
    main_window_->show();
}

void Viewer::layout_full() {
    if (!main_window_ || ending_) return;
    main_window_->hide();
    main_window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    main_window_->set_bordered(false);
    const int caption = main_window_->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int y = screen_.height() > 768 ? (screen_.height() - caption - 768) / 2 : 0;
    main_window_->resize(1024, 768);
    main_window_->move((screen_.width() - 1024) / 2, y);
    control_panel_->hide();
    mini_bar_->show();
    main_window_->show_normal_decor(false);
    main_window_->view()->set_black_area(true, QSize(screen_.width() + 16, screen_.height() + 12));
    control_panel_->set_enabled(PANEL_MINI, true);
    control_panel_->set_enabled(PANEL_HALF, true);
    control_panel_->key(PANEL_HALF)->show();
    main_window_->show();
    invalidate_screen();
}

void Viewer::layout_screen() {
    if (!main_window_ || ending_) return;
    main_window_->hide();
    main_window_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    main_window_->set_bordered(false);
    // The whole screen exactly: without a frame to hide, the client area is the screen.
    main_window_->setGeometry(0, 0, screen_.width(), screen_.height());
    control_panel_->hide();
    mini_bar_->show();
    view_context_.minibar_shown.store(true);
    view_context_.panel_chosen.store(false);
    main_window_->show_normal_decor(false);
    main_window_->view()->set_black_area(true, QSize(screen_.width() + 16, screen_.height() + 12));
    control_panel_->set_enabled(PANEL_MINI, true);
    control_panel_->set_enabled(PANEL_HALF, true);
    control_panel_->key(PANEL_HALF)->show();
    main_window_->show();
    if (settings_.delay_time_ms != 0)
        main_window_->start_timer1(timer_interval(settings_.delay_time_ms));
}

}  // namespace qvx::viewer
