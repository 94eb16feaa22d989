#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qvx::desktop {
class GuiPost;
}

// The GUI thread of the view panel inside a stranger's process.
//
// When the application is itself a Qt widgets application (QApplication exists), the panel's
// windows live on the application's own GUI thread, as every window of that application does.
// Otherwise the data source starts a thread of its own, makes the QApplication there and runs its
// event loop. Qt takes the first thread that uses it for the process's main thread and gives
// window activation, and so the keyboard, only to an application object on that thread; a second
// application object on another thread would never receive a key. So the thread of our own is
// started once per process, before anything else in the process touched Qt, and lives, with its
// application object, until the process ends (end_of_process); the library that started it stays
// loaded for as long (ds_entry.cpp). Either way the data source's other threads (the
// application's thread that calls DS_Entry, the camera threads) reach the windows only by posting
// work to that thread.
namespace qvx::twain {

class PanelGui {
  public:
    // The application's GUI when it is a Qt widgets application, else a GUI thread of our own.
    // Null, with the reason in `why`, when neither can be had: a Qt application without widgets
    // (a second application object is not allowed), or no display to open. Any thread.
    static std::unique_ptr<PanelGui> open(std::string* why);
    // The application's GUI only; null when the application has none.
    static std::unique_ptr<PanelGui> open_host();
    // Our own thread: end_of_process(). The application's GUI: our posting object goes, on its
    // thread.
    ~PanelGui();
    PanelGui(const PanelGui&) = delete;
    PanelGui& operator=(const PanelGui&) = delete;

    bool own_thread() const { return thread_.joinable(); }
    bool on_gui_thread() const;
    // Runs `work` on the GUI thread from its event loop (a nested one too, such as a message
    // box's), in the order posted. Any thread; returns at once.
    void post(std::function<void()> work);
    // Runs `work` on the GUI thread and returns when it has run: at once when called there.
    void run(std::function<void()> work);
    // The end of the process, for our own thread: its event loop ends and the application object
    // goes on it; the thread itself then idles until the process is gone (see run_own_thread).
    // Posted work from then on is dropped. A thread that does not get there within END_WAIT_MS
    // (held up in the application's callback) is left to the process's end. Not on the GUI
    // thread itself.
    void end_of_process();

    static constexpr int END_WAIT_MS = 2000;

  private:
    PanelGui() = default;
    void run_own_thread(const std::string& platform, std::promise<void>& started);

    std::thread thread_;
    std::promise<void> finished_;  // set by our own thread at its very end
    std::mutex mutex_;
    desktop::GuiPost* lane_ = nullptr;  // lives on the GUI thread
};

// The panel's GUI as the data source's parts share it: the front opens it at its first
// MSG_ENABLEDS with a user interface; the message boxes of the state machine use it while it is
// there; it ends with the slot. Thread-safe.
class PanelGuiSlot {
  public:
    // `own_thread_started` runs once, on the thread that opened it, after a GUI thread of our own
    // has started (its owner keeps the library loaded from then on).
    explicit PanelGuiSlot(std::function<void()> own_thread_started = {})
        : own_thread_started_(std::move(own_thread_started)) {}
    // Ends the GUI (not on the GUI thread of our own).
    ~PanelGuiSlot();
    PanelGuiSlot(const PanelGuiSlot&) = delete;
    PanelGuiSlot& operator=(const PanelGuiSlot&) = delete;

    // The open GUI, or the application's own when it has one; null otherwise.
    std::shared_ptr<PanelGui> current();
    // The open GUI, else a fresh one (PanelGui::open); null with the reason in `why`.
    std::shared_ptr<PanelGui> open(std::string* why);
    // The process ends: a GUI thread of our own ends (PanelGui::end_of_process).
    void end_of_process();

  private:
    std::function<void()> own_thread_started_;
    std::mutex mutex_;
    std::shared_ptr<PanelGui> gui_;
};

}  // namespace qvx::twain
