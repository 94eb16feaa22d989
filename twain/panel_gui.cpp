/*
 * Finds or creates the Qt GUI thread that the panel's windows need, and carries work from other
 * threads onto it. PanelGui adopts an existing QApplication, or else probes for a display and runs
 * its own application object on a new thread. Both routes end with a posting object in lane_, the
 * single path for post() and run(); a null lane_ means work is dropped. PanelGuiSlot shares one
 * PanelGui between callers and opens it on demand. A thread started here has to be ended from a
 * different thread, because ending it means waiting for it.
 */
#include "twain/panel_gui.h"

#include <dlfcn.h>

#include <QApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "desktop/gui_post.h"
#include "platform/race_annotations.h"
#include "viewer/viewer.h"

namespace qvx::twain {

namespace {

std::string environment(const char* name) {
    // An unset variable and an empty one both come back as "", so callers test only for empty().
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True when an X server answers on DISPLAY. Asked through libxcb, loaded for the question only:
// Qt's own X platform ends the whole process when it cannot connect, which a library inside
// someone else's program must never risk.
bool x_display_answers() {
    if (environment("DISPLAY").empty()) return false;
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool answers = false;
    if (connect && has_error && disconnect) {
        void* connection = connect(nullptr, nullptr);
        if (connection) {
            // xcb_connect returns an object even when the connection failed, so a non-null pointer
            // proves nothing; the error code decides, and a failed connection has to be
            // disconnected too.
            answers = has_error(connection) == 0;
            disconnect(connection);
        }
    }
    dlclose(xcb);
    return answers;
}

// The platform our own application object is to use: "" for Qt's choice, which QT_QPA_PLATFORM
// makes; "xcb" when an X server answers; "wayland" in a Wayland session. Nothing when no display
// can be had.
std::optional<std::string> own_platform() {
    // The empty string is a valid answer, distinct from nullopt: it leaves out the -platform
    // argument, so Qt reads the variable itself.
    if (!environment("QT_QPA_PLATFORM").empty()) return std::string();
    if (x_display_answers()) return std::string("xcb");
    if (!environment("WAYLAND_DISPLAY").empty() && environment("XDG_SESSION_TYPE") == "wayland")
        return std::string("wayland");
    return std::nullopt;
}

QApplication* host_application() {
    // The cast gives null both without an application object and with one that is not a
    // QApplication.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace

std::unique_ptr<PanelGui> PanelGui::open_host() {
    QApplication* app = host_application();
    if (!app) return nullptr;
    std::unique_ptr<PanelGui> gui(new PanelGui);
    gui->lane_ = new desktop::GuiPost;
    // A QObject belongs to the thread that creates it and can only be pushed away from there, so
    // the move happens here, before anyone else has the pointer.
    if (QThread::currentThread() != app->thread()) gui->lane_->moveToThread(app->thread());
    return gui;
}

std::unique_ptr<PanelGui> PanelGui::open(std::string* why) {
    // With any application object present there is no fallback to a thread of our own: either it
    // is adopted or opening fails.
    if (QCoreApplication::instance()) {
        if (auto host = open_host()) return host;
        if (why) {
            *why =
                "the application runs Qt without widgets, and a second Qt application object "
                "is not allowed in one process";
        }
        return nullptr;
    }
    const std::optional<std::string> platform = own_platform();
    if (!platform) {
        if (why) *why = "no display answers (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
        return nullptr;
    }
    std::unique_ptr<PanelGui> gui(new PanelGui);
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    // The platform is copied into the thread, while `started` is only referenced; it lives on this
    // stack, which the wait below keeps in place until the thread has signalled.
    gui->thread_ = std::thread(
        [g = gui.get(), platform = *platform, &started] { g->run_own_thread(platform, started); });
    ready.wait();
    return gui;
}

void PanelGui::run_own_thread(const std::string& platform, std::promise<void>& started) {
    {
        char name[] = "qvxtwain";
        char option[] = "-platform";
        std::string chosen = platform;
        char* argv[] = {name, option, chosen.data(), nullptr};
        // For "xcb" argc is 3 and Qt sees "-platform xcb"; for "" it is 1 and Qt sees the name
        // alone. argc and argv are declared before the application because Qt keeps using them
        // while it lives.
        int argc = platform.empty() ? 1 : 3;
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        viewer::install_viewer_fonts();
        auto* lane = new desktop::GuiPost;
        {
            std::lock_guard lock(mutex_);
            lane_ = lane;
        }
        // Signalled only after lane_ is set, so work posted right after open() returns finds a
        // lane.
        started.set_value();
        // Until the process ends (end_of_process()).
        QApplication::exec();
        {
            // Cleared before the lane is deleted, so a post() that looks from here on finds null
            // and drops its work.
            std::lock_guard lock(mutex_);
            lane_ = nullptr;
        }
        delete lane;
    }
    // Outside the inner block, so the application object is already destroyed when
    // end_of_process() wakes up.
    finished_.set_value();
}

PanelGui::~PanelGui() {
    if (own_thread()) {
        end_of_process();
        return;
    }
    desktop::GuiPost* lane = lane_;
    // Null when end_of_process() has already joined our own thread, which also makes own_thread()
    // false.
    if (!lane) return;
    if (on_gui_thread()) {
        delete lane;
        return;
    }
    // On the application's GUI thread, and waited for: this library may be unloaded next. A
    // blocking call returns only once the call and its functor are gone there.
    platform::handing_over(lane);
    // A blocking queued call to the caller's own thread would deadlock, hence the direct delete
    // above.
    QMetaObject::invokeMethod(
        host_application(),
        [lane] {
            platform::taken_over(lane);
            delete lane;
        },
        Qt::BlockingQueuedConnection);
}

void PanelGui::end_of_process() {
    if (!own_thread()) return;
    if (on_gui_thread()) {
        std::fputs("qvxtwain: the view panel's thread cannot end itself\n", stderr);
        return;
    }
    post([] { QCoreApplication::quit(); });
    // A promise hands out its future once; after the join or detach below own_thread() is false,
    // so a later call returns before reaching this.
    std::future<void> finished = finished_.get_future();
    if (finished.wait_for(std::chrono::milliseconds(END_WAIT_MS)) == std::future_status::ready) {
        thread_.join();
    } else {
        std::fputs("qvxtwain: the view panel's thread did not end; it is left to the process\n",
                   stderr);
        thread_.detach();
    }
}

bool PanelGui::on_gui_thread() const {
    // While our own thread is joinable its id decides, without asking Qt.
    if (thread_.joinable()) return std::this_thread::get_id() == thread_.get_id();
    // The application's GUI: its threads are Qt's to know.
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void PanelGui::post(std::function<void()> work) {
    desktop::GuiPost* lane = nullptr;
    {
        std::lock_guard lock(mutex_);
        lane = lane_;
    }
    if (lane) lane->post(std::move(work));
}

void PanelGui::run(std::function<void()> work) {
    // Waiting here for work queued to this same thread would never end, so it runs directly.
    if (on_gui_thread()) {
        work();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    post([&work, &done] {
        work();
        done.set_value();
    });
    finished.wait();
}

// --- PanelGuiSlot -------------------------------------------------------------------------------

std::shared_ptr<PanelGui> PanelGuiSlot::current() {
    std::lock_guard lock(mutex_);
    // Adopts the application's GUI if there is one, but never starts a thread; that is left to
    // open().
    if (!gui_ && QCoreApplication::instance()) gui_ = PanelGui::open_host();
    return gui_;
}

void PanelGuiSlot::end_of_process() {
    std::shared_ptr<PanelGui> gui;
    {
        std::lock_guard lock(mutex_);
        gui = gui_;
    }
    // Called without the slot's mutex, since it can wait up to END_WAIT_MS and current() would
    // block meanwhile.
    if (gui) gui->end_of_process();
}

std::shared_ptr<PanelGui> PanelGuiSlot::open(std::string* why) {
    bool started_own = false;
    std::shared_ptr<PanelGui> gui;
    {
        std::lock_guard lock(mutex_);
        if (!gui_) {
            // A failure leaves gui_ null, so the next call tries again.
            gui_ = PanelGui::open(why);
            started_own = gui_ && gui_->own_thread();
        }
        gui = gui_;
    }
    // Runs after the mutex is released, so the callback may use the slot itself.
    if (started_own && own_thread_started_) own_thread_started_();
    return gui;
}

PanelGuiSlot::~PanelGuiSlot() {
    std::shared_ptr<PanelGui> gui;
    {
        std::lock_guard lock(mutex_);
        gui = std::move(gui_);
    }
    // Drops the slot's share only; another holder of the pointer keeps the GUI alive.
    gui.reset();
}

}  // namespace qvx::twain
