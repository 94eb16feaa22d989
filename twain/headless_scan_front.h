#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/link_host.h"
#include "link/stream_types.h"
#include "platform/instance_lock.h"
#include "twain/box_presenter.h"
#include "twain/camera_access.h"
#include "twain/scan_front.h"

namespace qvx::twain {

struct HeadlessFrontOptions {
    // The camera: "usb", "sim:OPTIONS"; empty for QVX_CAMERA, else the real camera.
    std::string camera;
    // The view whose still is grabbed: the half view, as the hidden panel would show it.
    link::ViewMode view = link::VIEW_HALF;
    std::string lock_name = platform::InstanceLock::DEFAULT_NAME;
};

// The front of a data source without a window. Every MSG_ENABLEDS, with or without a user
// interface (it has none to show), runs one scan on its own thread, as the hidden view panel
// does: the single-instance lock, the camera opened through the link as the programs open it,
// its readiness wait and bus speed, one still of the half view grabbed and converted, and the
// scan action. A failure shows the panel's message and asks the application to close the
// source. The lock and the camera stay taken until disable().
//
// Threads: enable() and disable() on the application's thread; one scan thread per enable,
// which calls the sink and the presenter; the link's own workers, which report through it.
class HeadlessScanFront : public ScanFront {
  public:
    HeadlessScanFront(ScanSink& sink, BoxPresenter& boxes, HeadlessFrontOptions options = {});
    ~HeadlessScanFront() override;
    HeadlessScanFront(const HeadlessScanFront&) = delete;
    HeadlessScanFront& operator=(const HeadlessScanFront&) = delete;

    bool enable(const EnableRequest& request) override;
    void disable() override;
    void scan_released() override {}

  private:
    // The camera link's messages in the source's English texts, owned by the application's
    // window; its close requests go to the application. Silent once the front is stopping.
    class LinkMessages : public link::LinkHost {
      public:
        explicit LinkMessages(HeadlessScanFront& front) : front_(front) {}
        void show_message(const std::string& caption, const std::string& text,
                          link::MessageIcon icon) override;
        void request_close() override;

      private:
        HeadlessScanFront& front_;
    };

    void scan(EnableRequest request);
    // True on the scan thread: a call that comes back from inside the scan's own notification must
    // not wait for the thread it runs on. (A thread id, not a thread-local mark: the application's
    // threads would keep a mark of a library that the source manager unloads.)
    bool on_scan_thread() const { return scan_thread_.load() == std::this_thread::get_id(); }
    void show(std::string_view caption, std::string_view text, BoxIcon icon, void* owner);
    void close_request();
    // Joins the scan thread and lets go of the camera and the lock.
    void release();
    // Lets go of the camera and the lock, whichever thread holds them now.
    void let_go();

    ScanSink& sink_;
    BoxPresenter& boxes_;
    const HeadlessFrontOptions options_;
    LinkMessages messages_{*this};

    std::atomic<bool> stopping_{false};
    std::atomic<void*> parent_{nullptr};
    std::thread thread_;
    std::atomic<std::thread::id> scan_thread_{};  // written by the scan thread itself
    std::mutex camera_mutex_;                     // camera_ and lock_, made on the scan thread
    CameraConnection camera_;
    std::unique_ptr<platform::InstanceLock> lock_;
};

}  // namespace qvx::twain
