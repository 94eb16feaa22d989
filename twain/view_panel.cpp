#include "twain/view_panel.h"

#include "desktop/desktop_screen_saver.h"
#include "desktop/gui_post.h"
#include "desktop/message_presenter.h"
#include "link/usb_kit.h"
#include "platform/clock.h"
#include "twain/panel_messages.h"
#include "twain/panel_profile.h"
#include "twain/scan_output.h"
#include "viewer/about_window.h"
#include "viewer/control_panel.h"
#include "viewer/main_window.h"
#include "viewer/mini_bar.h"
#include "viewer/viewer.h"

// Outside any namespace, as Qt's resource initialiser requires.
static void init_panel_skin() {
    Q_INIT_RESOURCE(panel_skin);
}

namespace qvx::twain {

namespace {

// The data source has no image processing dialog and no options dialog: the DIP keys show
// nothing, and there are no settings to load or store.
class NoDialogs : public viewer::ViewerDialogs {
  public:
    void create(QWidget*, QSize, pipeline::EffectSettings&, viewer::DialogHooks) override {}
    void show_image_processing() override {}
    bool image_processing_visible() const override { return false; }
    void show_options() override {}
    void set_full_speed() override {}
    void destroy() override {}
};

}  // namespace

// The panel's message boxes: real ones (QVX_MESSAGE_AUTOCLOSE answers them), counted while open,
// since each runs a nested event loop in which the panel's end may be asked for.
class ViewPanel::Boxes : public desktop::MessagePresenter {
  public:
    explicit Boxes(ViewPanel& panel) : panel_(panel) {}
    void present(const desktop::Message& message, QWidget* owner) override {
        ++panel_.boxes_open_;
        boxes_.present(message, owner);
        --panel_.boxes_open_;
        // An end asked for meanwhile follows from the event loop, once this box's caller (the
        // message centre) has returned too.
        if (panel_.leaving_ && panel_.boxes_open_ == 0) {
            panel_.post_->post([&panel = panel_] { panel.finish_when_unwound(); });
        }
    }
    void dismiss() { boxes_.dismiss(); }

  private:
    ViewPanel& panel_;
    desktop::BoxPresenter boxes_;
};

ViewPanel::ViewPanel(ScanSink& sink, ViewPanelSetup setup)
    : sink_(sink), post_(std::make_unique<desktop::GuiPost>()) {
    init_panel_skin();
    viewer::ViewerOptions options;
    options.camera = std::move(setup.camera);
    options.screen_size = setup.screen_size;
    options.work_area = setup.work_area;
    auto boxes = std::make_unique<Boxes>(*this);
    boxes_ = boxes.get();
    options.presenter = std::move(boxes);
    options.lock_name = std::move(setup.lock_name);
    options.dialogs = std::make_unique<NoDialogs>();
    options.still_output = std::make_unique<ScanOutput>(sink_);
    options.screen_saver =
        std::make_unique<desktop::DesktopScreenSaver>("qvxtwain", "Live camera picture");
    // No settings are kept: every panel starts from the defaults.
    options.settings = viewer::ViewerSettings{};
    options.profile = view_panel_profile();
    options.close_request = [this] { close_request(); };
    options.message_relay = [this](desktop::MessageCenter& centre) {
        auto relay = std::make_unique<PanelMessages>(centre);
        relay_ = relay.get();
        return relay;
    };
    // A scanned still that waits for the application keeps Save and Capture off.
    options.scan_keys_locked = [this] { return !sink_.scan_idle(); };
    viewer_ = std::make_unique<viewer::Viewer>(std::move(options));
}

ViewPanel::~ViewPanel() {
    if (viewer_ && !starting_ && boxes_open_ == 0) tear_down({});
}

void ViewPanel::close_request() {
    ++close_requests_;
    sink_.request_close();
}

void ViewPanel::start() {
    if (!viewer_ || leaving_) return;
    starting_ = true;
    const bool started = viewer_->start();
    starting_ = false;
    if (leaving_) {
        finish_when_unwound();
        return;
    }
    // A start that failed has shown its message (AWN00001, AHL00001, AWN00003, AWN00002, AHL00002);
    // the application is asked once to close the source, unless the camera link did so already.
    if (!started && close_requests_ == 0) close_request();
}

void ViewPanel::scan_released() {
    if (viewer_ && !leaving_) viewer_->refresh_scan_keys();
}

void ViewPanel::tear_down(std::function<void()> done) {
    if (!viewer_) {
        if (done) done();
        return;
    }
    if (done) {
        // A second call while the first is waiting for the start: both are told.
        done_ = [first = std::move(done_), second = std::move(done)] {
            if (first) first();
            second();
        };
    }
    if (leaving_) return;
    leaving_ = true;
    // From here nothing the panel does to the camera is news for the user.
    if (relay_) relay_->silence();
    if (boxes_) boxes_->dismiss();
    // A start below on this thread's stack ends its readiness wait at the next poll, without a
    // device.
    if (starting_ && viewer_->has_link()) viewer_->link().drop_device();
    finish_when_unwound();
}

void ViewPanel::finish_when_unwound() {
    if (!viewer_ || !leaving_ || starting_ || boxes_open_ > 0) return;
    finish_tear_down();
}

void ViewPanel::finish_tear_down() {
    viewer::Viewer& v = *viewer_;
    // 1. The control panel, the mini bar and the about window go, and the panel out of sight.
    if (v.control_panel()) v.control_panel()->hide();
    if (v.mini_bar()) v.mini_bar()->hide();
    if (v.about_window()) v.about_window()->hide();
    if (v.main_window()) v.main_window()->hide();
    // 2. The stream's threads are told to end.
    link::StreamContext& context = v.context();
    context.closing.store(true);
    context.live.store(false);
    context.frozen.store(false);
    platform::sleep_ms(END_PAUSE_MS);
    // 3-4. They have this long to say they stopped.
    if (v.stream()) {
        const bool high_speed = v.is_high_speed();
        const bool stopped = context.stream_stopped.wait_for(
            high_speed ? STREAM_STOP_WAIT_HIGH_SPEED_MS : STREAM_STOP_WAIT_FULL_SPEED_MS);
        if (!high_speed) platform::sleep_ms(FULL_SPEED_END_PAUSE_MS);
        if (!stopped && v.has_link() && v.link().is_device_open()) {
            // In place of ending a camera thread by force, which could leave the command lock
            // taken or a buffer half-written: whatever a thread still waits for comes back now
            // (the frame endpoint's read is cancelled, every later exchange fails at once), so each
            // ends by itself, and the viewer joins them below.
            v.link().kit().abort(link::FRAME_ENDPOINT_ENTRY);
            v.link().drop_device();
        }
    }
    // 5. The screen saver comes back, the single-instance lock and the hooks go, with the windows
    // and the threads.
    viewer_.reset();
    relay_ = nullptr;
    boxes_ = nullptr;
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done();
}

}  // namespace qvx::twain
