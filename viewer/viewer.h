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

// The Korean texts take a Hangul font, and "Arial" (the dialogs' font) a metric-compatible one
// where Arial itself is not installed. Call once after the application object exists.
void install_viewer_fonts();

struct ViewerOptions {
    // The camera backend ("usb", "sim:..."); empty: QVX_CAMERA or the real camera.
    std::string camera;
    // The screen's size and the work area of a full-screen window; empty: the primary screen's.
    std::optional<QSize> screen_size;
    std::optional<QSize> work_area;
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

    // --- What the keys and hooks do (window thread).
    void request_view_change(ViewMode mode);
    void toggle_live();
    void quick_save();
    void show_control_panel();
    void show_about();
    void show_options();
    void show_image_processing();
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
    void create_child_windows();
    void image_processing_closed();
    void settings_stored(const ViewerSettings& stored);

    ViewerOptions options_;
    std::unique_ptr<desktop::MessageCenter> messages_;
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
    std::atomic<bool> refresh_posted_{false};
    std::atomic<bool> minibar_posted_{false};
    std::atomic<bool> minibar_wanted_{false};
    // Declared last: destroyed first, so no posted work reaches a half-destroyed object.
    desktop::GuiPost gui_post_;
};

}  // namespace qvx::viewer
