#include "twain/panel_scan_front.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace qvx::twain {

// The threads that are inside one of the panel's own notifications now (the scan action or a
// close request), which may run the application's callback: a disable() from there must not wait
// for the panel's end, which waits for that very thread. Thread ids rather than a thread-local
// mark: the application's threads would keep a mark of a library that the source manager unloads.
class PanelScanFront::Notifying {
  public:
    void enter() {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
    }
    void leave() {
        std::lock_guard lock(mutex_);
        threads_.erase(std::find(threads_.begin(), threads_.end(), std::this_thread::get_id()));
    }
    bool here() const {
        std::lock_guard lock(mutex_);
        return std::find(threads_.begin(), threads_.end(), std::this_thread::get_id()) !=
               threads_.end();
    }

    class Scope {
      public:
        explicit Scope(Notifying& notifying) : notifying_(notifying) { notifying_.enter(); }
        ~Scope() { notifying_.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        Notifying& notifying_;
    };

  private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

// One panel, from its MSG_ENABLEDS to the end of its MSG_DISABLEDS, and the panel's way to the data
// source. The gate shuts at disable(): no call that starts later reaches the source (one already
// under way finishes there, and the source refuses what no longer fits its state). The panel
// itself is made, told and torn down on the GUI thread only.
class PanelScanFront::Session : public ScanSink {
  public:
    Session(ScanSink& sink, std::shared_ptr<Notifying> notifying)
        : sink_(sink), notifying_(std::move(notifying)) {}

    bool deliver_scan(std::shared_ptr<const ScanPicture> still) override {
        if (!open_.load()) return false;
        const Notifying::Scope scope(*notifying_);
        return sink_.deliver_scan(std::move(still));
    }
    void request_close() override {
        if (!open_.load()) return;
        const Notifying::Scope scope(*notifying_);
        sink_.request_close();
    }
    bool scan_idle() const override { return sink_.scan_idle(); }

    void shut() { open_.store(false); }

    // --- GUI thread.
    void create_and_start(ViewPanelSetup setup) {
        if (!open_.load()) {
            mark_ended();
            return;
        }
        panel_ = std::make_unique<ViewPanel>(*this, std::move(setup));
        panel_->start();
    }
    void end() {
        if (!panel_) {
            mark_ended();
            return;
        }
        panel_->tear_down([this] { mark_ended(); });
    }
    void released() {
        if (panel_) panel_->scan_released();
    }

    // --- Any thread.
    void wait_ended() const { ended_.wait(false); }
    bool ended() const { return ended_.load(); }

  private:
    void mark_ended() {
        ended_.store(true);
        ended_.notify_all();
    }

    ScanSink& sink_;
    const std::shared_ptr<Notifying> notifying_;
    std::atomic<bool> open_{true};
    std::atomic<bool> ended_{false};
    std::unique_ptr<ViewPanel> panel_;
};

PanelScanFront::PanelScanFront(ScanSink& sink, BoxPresenter& boxes, PanelFrontOptions options)
    : sink_(sink),
      options_(std::move(options)),
      gui_slot_(options_.gui ? options_.gui : std::make_shared<PanelGuiSlot>()),
      notifying_(std::make_shared<Notifying>()),
      headless_(sink, boxes,
                HeadlessFrontOptions{options_.camera, link::VIEW_HALF, options_.lock_name}) {}

PanelScanFront::~PanelScanFront() {
    disable();
    if (session_ && !session_->ended() && !notifying_->here() && gui_ && !gui_->on_gui_thread()) {
        session_->wait_ended();
    }
    session_.reset();
    // The GUI goes with the slot: here when the front had one of its own, else with the library.
    gui_.reset();
    gui_slot_.reset();
}

bool PanelScanFront::enable(const EnableRequest& request) {
    if (!request.show_ui) {
        active_ = Active::HEADLESS;
        return headless_.enable(request);
    }
    if (!gui_) {
        std::string why;
        gui_ = gui_slot_->open(&why);
        if (!gui_) {
            std::fprintf(stderr, "qvxtwain: the view panel cannot be shown: %s\n", why.c_str());
            return false;
        }
    }
    auto session = std::make_shared<Session>(sink_, notifying_);
    session_ = session;
    active_ = Active::PANEL;
    ViewPanelSetup setup;
    setup.camera = options_.camera;
    setup.lock_name = options_.lock_name;
    setup.screen_size = options_.screen_size;
    setup.work_area = options_.work_area;
    // The start runs from the GUI thread's event loop: this call returns at once, and the start's
    // failures end in a close request.
    gui_->post([session, setup = std::move(setup)]() mutable {
        session->create_and_start(std::move(setup));
    });
    return true;
}

void PanelScanFront::disable() {
    switch (active_) {
        case Active::HEADLESS:
            active_ = Active::NONE;
            headless_.disable();
            return;
        case Active::PANEL:
            active_ = Active::NONE;
            disable_panel();
            return;
        case Active::NONE:
            return;
    }
}

void PanelScanFront::disable_panel() {
    const std::shared_ptr<Session> session = session_;
    session->shut();
    if (notifying_->here()) {
        // Inside the panel's own notification: the end waits for the thread we are on.
        gui_->post([session] { session->end(); });
        return;
    }
    if (gui_->on_gui_thread()) {
        // The end, with its waits, now; or, while the panel's start runs below us, as soon as it
        // returns.
        session->end();
        return;
    }
    gui_->post([session] { session->end(); });
    session->wait_ended();
}

void PanelScanFront::scan_released() {
    if (active_ != Active::PANEL || !session_) return;
    gui_->post([session = session_] { session->released(); });
}

}  // namespace qvx::twain
