#pragma once

#include <QObject>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/gui_post.h"
#include "desktop/message_center.h"
#include "link/camera_link.h"
#include "link/stream_context.h"
#include "link/stream_host.h"
#include "pipeline/effect_settings.h"
#include "pipeline/render/still_output.h"
#include "pipeline/render/view_context.h"
#include "platform/instance_lock.h"
#include "platform/screen_saver.h"
#include "viewer/camera_keys.h"
#include "viewer/front_profile.h"
#include "viewer/live_stream.h"
#include "viewer/settings_store.h"
#include "viewer/still_output_actions.h"
#include "viewer/stream_adapter.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_state.h"

namespace qvx::viewer {

class AboutWindow;
class ControlPanel;
class InputHooks;
class MainWindow;
class MiniBar;
class SplashWindow;
class Viewer;

// The start-up screen check: the picture's full view needs 1024 x 768 pixels of the screen
// itself, so a screen passes on its device pixels (its logical size times the ratio), not on
// the logical pixels that scaling leaves: 2560 x 1440 at 200% passes, 1023 x 768 never does,
// and neither does a scaled screen whose rounded logical size may stand for one pixel less.
bool screen_big_enough(QSize logical_size, qreal device_pixel_ratio);

// The Korean texts take a Hangul font, and "Arial" (the dialogs' font) a metric-compatible one
// where Arial itself is not installed. Call once after the application object exists.
void install_viewer_fonts();

struct ViewerOptions {
    // The camera backend ("usb", "sim:..."); empty: QVX_CAMERA or the real camera.
    std::string camera;
    // The screen's size and the work area of a full-screen window; empty: the primary screen's.
    std::optional<QSize> screen_size;
    std::optional<QSize> work_area;
    // Device pixels per logical pixel of that screen (2 at 200% scaling); empty: the screen's.
    std::optional<qreal> device_pixel_ratio;
    // Shows the message boxes; empty: real boxes (QVX_MESSAGE_AUTOCLOSE answers them).
    std::unique_ptr<desktop::MessagePresenter> presenter;
    std::string lock_name = platform::InstanceLock::DEFAULT_NAME;
    RendererFactory renderers;                          // empty: default_renderer_factory()
    std::unique_ptr<ViewerDialogs> dialogs;             // empty: make_viewer_dialogs()
    std::unique_ptr<render::StillOutput> still_output;  // empty: make_still_output()
    SaveAsChooser save_as_chooser;  // for that still output; empty: the Save As dialog
    PrintChooser print_chooser;     // for that still output; empty: the print dialogs
    std::unique_ptr<platform::ScreenSaver> screen_saver;  // empty: the desktop's (D-Bus)
    std::optional<ViewerSettings> settings;  // empty: loaded when the options dialog is created

    // --- What another front of these windows changes (the TWAIN data source's view panel).
    FrontProfile profile;  // the viewer's own by default
    // When set, the windows never end by themselves: Exit and X (after `closing`, a pause and
    // FN_EXIT) and every close request of the camera link call it instead, and the windows stay
    // until the Viewer is destroyed. Window thread.
    std::function<void()> close_request;
    // Stands between the message centre and the camera link (and the start-up messages), as the
    // link's host: another front's texts, or silence at its end. Empty: the message centre itself.
    std::function<std::unique_ptr<link::LinkHost>(desktop::MessageCenter&)> message_relay;
    // While it answers true, Capture and Save stay disabled whatever the stream asks for; once it
    // answers false, refresh_scan_keys() gives them what the stream asked for last. Any thread.
    std::function<bool()> scan_keys_locked;
};

// The viewer program: single-instance guard, start-up checks, the windows, the view changes,
// the keys' actions and the orderly end. It is also the stream's StreamHost.
//
// Threading: everything runs on the window thread except the StreamHost calls, which come from
// stream and render threads; those only post their work to the window thread and return.
class Viewer : public QObject, public link::StreamHost {
    Q_OBJECT
  public:
    explicit Viewer(ViewerOptions options);
    ~Viewer() override;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // The start-up, in order. False when the program must end now (its message was shown).
    bool start();
    // Exit and X: the windows go, the stream stops, FN_EXIT goes out, finished() follows.
    void exit_program();
    bool running() const { return running_; }
    // The program ended because the camera link asked it to close (after its message), not by
    // Exit or X.
    bool ended_on_failure() const { return ended_on_failure_; }
    const FrontProfile& profile() const { return options_.profile; }

    // --- What the keys and hooks do (window thread).
    void request_view_change(ViewMode mode);
    void toggle_live();
    void quick_save();
    void show_control_panel();
    void show_about();
    void show_options();
    void show_image_processing();
    // The Size key (a front with one): flips `full_size_capture`, which takes full-size stills in
    // the half view; at USB 1.1 the live stream starts again with the new frame size.
    void toggle_full_size_capture();
    bool full_size_capture() const { return full_size_capture_.load(); }
    // Capture and Save get what the stream asked for last, now that scan_keys_locked allows it.
    void refresh_scan_keys();
    // Mini bar auto-hide: the bar comes back and timer 1 restarts.
    void wake_minibar();
    void stop_timer1();
    void timer1_fired();
    bool is_high_speed() const { return link_ && link_->is_high_speed.load() != 0; }
    // The windows whose keys follow the keyboard hook: the main window, the control panel, the
    // mini bar and the about window. Dialogs and message boxes are not among them.
    bool is_own_window(const QWidget* window) const;

    // --- StreamHost (stream and render threads).
    void enable_capture(bool enable) override;
    void enable_save_print(bool enable) override;
    void enable_full_view_keys(bool enable) override;
    void enable_camera_keys(bool enable) override;
    void invalidate_screen() override;
    void apply_full_layout() override;
    void apply_normal_layout() override;
    void apply_screen_layout() override;
    void reset_panel_status() override;
    void refresh_panel_status() override;
    void show_mini_bar(bool show) override;
    void redraw_over_first_frame(bool invalidate_panel) override;

    // --- Window-thread forms of the StreamHost calls.
    void set_capture_enabled(bool enable);
    void set_save_print_enabled(bool enable);
    void set_full_view_keys_enabled(bool enable);
    void apply_camera_keys(bool enable);
    void layout_full();
    void layout_normal();
    void layout_screen();
    void apply_panel_status();
    void set_mini_bar_visible(bool show);

    // --- Parts, for the stream adapter and tests.
    bool has_link() const { return link_ != nullptr; }  // made by start(), after the lock
    link::CameraLink& link() { return *link_; }
    link::StreamContext& context() { return context_; }
    render::ViewContext& view_context() { return view_context_; }
    link::StreamSettings& stream_settings() { return stream_settings_; }
    ViewerState& state() { return state_; }
    const ViewerSettings& settings() const { return settings_; }
    desktop::MessageCenter& messages() { return *messages_; }
    pipeline::EffectSettings& effects() { return effects_; }
    render::StillOutput& still_output() { return *still_output_; }
    platform::ScreenSaver& screen_saver() { return *screen_saver_; }
    LiveStream* stream() { return stream_.get(); }
    CameraKeys& camera_keys() { return camera_keys_; }
    MainWindow* main_window() { return main_window_.get(); }
    ControlPanel* control_panel() { return control_panel_; }
    MiniBar* mini_bar() { return mini_bar_; }
    AboutWindow* about_window() { return about_window_; }
    ViewerDialogs* dialogs() { return dialogs_.get(); }
    QSize screen_size() const { return screen_; }

  signals:
    // The program has ended (after Exit, X, or a close request of the link).
    void finished();

  private:
    void post(std::function<void()> work);
    void end_program(bool send_exit);
    // Exit and X of a front with a close request: the stream is told to end, the camera hears
    // FN_EXIT, the owner is asked to close; the windows stay.
    void leave_for_owner();
    bool scan_locked() const { return options_.scan_keys_locked && options_.scan_keys_locked(); }
    void create_child_windows();
    void image_processing_closed();
    void settings_stored(const ViewerSettings& stored);

    ViewerOptions options_;
    std::unique_ptr<desktop::MessageCenter> messages_;
    std::unique_ptr<link::LinkHost> relay_;
    link::LinkHost* host_;  // the relay, or the message centre
    std::unique_ptr<platform::InstanceLock> lock_;
    link::StreamContext context_;
    render::ViewContext view_context_;
    link::StreamSettings stream_settings_;
    ViewerState state_;
    ViewerSettings settings_;
    pipeline::EffectSettings effects_;
    std::unique_ptr<render::StillOutput> still_output_;
    CameraKeys camera_keys_{*this};
    std::unique_ptr<platform::ScreenSaver> screen_saver_;
    std::unique_ptr<link::CameraLink> link_;
    std::unique_ptr<ViewerDialogs> dialogs_;
    std::unique_ptr<MainWindow> main_window_;
    // Owned by the main window (Qt parent), created once at start.
    ControlPanel* control_panel_ = nullptr;
    MiniBar* mini_bar_ = nullptr;
    AboutWindow* about_window_ = nullptr;
    std::unique_ptr<SplashWindow> splash_;
    std::unique_ptr<InputHooks> hooks_;
    std::unique_ptr<LiveStream> stream_;
    QSize screen_;
    QSize work_area_;
    bool running_ = false;
    bool ending_ = false;
    bool ended_on_failure_ = false;
    std::atomic<bool> full_size_capture_{false};
    // What the stream asked for last (window thread), for when the scan keys come back.
    bool capture_wanted_ = true;
    bool save_print_wanted_ = false;
    std::atomic<bool> refresh_posted_{false};
    std::atomic<bool> minibar_posted_{false};
    std::atomic<bool> minibar_wanted_{false};
    // Declared last: destroyed first, so no posted work reaches a half-destroyed object.
    desktop::GuiPost gui_post_;
};

}  // namespace qvx::viewer
