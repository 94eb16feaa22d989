#include "twain/headless_scan_front.h"

#include <cstdio>

#include "link/messages.h"
#include "platform/thread.h"
#include "twain/source_messages.h"

namespace qvx::twain {

namespace {

BoxIcon box_icon(link::MessageIcon icon) {
    switch (icon) {
        case link::MessageIcon::ERROR:
            return BoxIcon::ERROR;
        case link::MessageIcon::INFORMATION:
        case link::MessageIcon::QUESTION:
            return BoxIcon::INFORMATION;
        case link::MessageIcon::WARNING:
            break;
    }
    return BoxIcon::WARNING;
}

}  // namespace

void HeadlessScanFront::LinkMessages::show_message(const std::string& caption,
                                                   const std::string& text,
                                                   link::MessageIcon icon) {
    const auto english = source_text_for(caption);
    front_.show(caption, english ? *english : std::string_view(text), box_icon(icon),
                front_.parent_.load());
}

void HeadlessScanFront::LinkMessages::request_close() {
    front_.close_request();
}

HeadlessScanFront::HeadlessScanFront(ScanSink& sink, BoxPresenter& boxes,
                                     HeadlessFrontOptions options)
    : sink_(sink), boxes_(boxes), options_(std::move(options)) {}

HeadlessScanFront::~HeadlessScanFront() {
    disable();
    if (thread_.joinable()) {
        // Only when the last disable() came from the scan thread itself (the application closed
        // the source from its callback): that thread is past every use of this object.
        if (on_scan_thread()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void HeadlessScanFront::show(std::string_view caption, std::string_view text, BoxIcon icon,
                             void* owner) {
    if (stopping_.load()) return;
    boxes_.show({std::string(caption), std::string(text), icon, owner});
}

void HeadlessScanFront::close_request() {
    if (stopping_.load()) return;
    sink_.request_close();
}

bool HeadlessScanFront::enable(const EnableRequest& request) {
    release();  // a scan thread that ended inside its own callback
    stopping_.store(false);
    parent_.store(request.parent);
    thread_ = platform::start_thread(platform::ThreadPriority::NORMAL,
                                     [this, request] { scan(request); });
    return true;
}

void HeadlessScanFront::disable() {
    stopping_.store(true);
    {
        std::lock_guard lock(camera_mutex_);
        interrupt_camera(camera_);
    }
    if (on_scan_thread()) {
        // Called from the scan thread's own notification: it cannot wait for itself. It ends as
        // soon as the callback has returned; the next enable() or the destructor joins it.
        return;
    }
    release();
}

void HeadlessScanFront::release() {
    if (on_scan_thread()) return;
    if (thread_.joinable()) thread_.join();
    scan_thread_.store({});  // a later thread may get the same id
    let_go();
}

void HeadlessScanFront::let_go() {
    CameraConnection camera;
    std::unique_ptr<platform::InstanceLock> lock;
    {
        std::lock_guard guard(camera_mutex_);
        camera = std::move(camera_);
        camera_ = {};
        lock = std::move(lock_);
    }
    // The link joins its own workers; the lock goes after the camera is let go.
    camera.link.reset();
    lock.reset();
}

void HeadlessScanFront::scan(EnableRequest request) {
    scan_thread_.store(std::this_thread::get_id());
    // Disabled while the scan ran (from the application's callback, which cannot wait for this
    // thread): the camera and the lock go as soon as the scan is over.
    struct LetGoWhenStopped {
        HeadlessScanFront& front;
        ~LetGoWhenStopped() {
            if (front.stopping_.load()) front.let_go();
        }
    } at_end{*this};
    auto lock = std::make_unique<platform::InstanceLock>(options_.lock_name);
    if (!lock->held()) {
        if (!lock->taken_by_other()) std::fprintf(stderr, "qvxtwain: %s\n", lock->error().c_str());
        show(CAPTION_AWN00001, TEXT_AWN00001, BoxIcon::ERROR, nullptr);
        close_request();
        return;
    }
    CameraConnection opened = open_camera(options_.camera, messages_);
    link::CameraLink* link = opened.link.get();
    {
        std::lock_guard guard(camera_mutex_);
        lock_ = std::move(lock);
        camera_ = std::move(opened);
        if (stopping_.load()) return;
    }
    // From here camera_ is only given up by release(), after this thread has ended.
    if (!link->find_camera()) {
        close_request();  // AHL00001 has been shown
        return;
    }
    if (!link->wait_camera_ready()) {
        show(CAPTION_AWN00003, TEXT_DEVICE_NOT_FOUND, BoxIcon::WARNING, request.parent);
        close_request();
        return;
    }
    const bool high_speed = link->detect_bus_speed() != 0;
    if (!link->is_device_open()) return;  // AHL00002 and the close request have gone

    GrabFailure failure = GrabFailure::NONE;
    auto still = grab_still(camera_, link::view_frame(options_.view), high_speed, &failure);
    if (!still) {
        if (failure == GrabFailure::NOT_OPEN) {
            show(high_speed ? link::CAPTION_AHL00005 : link::CAPTION_AHL00006,
                 TEXT_DEVICE_NOT_FOUND, BoxIcon::WARNING, request.parent);
        } else {
            link->drop_device();
            show(high_speed ? link::CAPTION_ABK00005 : link::CAPTION_ABK00006, TEXT_COMMUNICATION,
                 BoxIcon::WARNING, request.parent);
        }
        close_request();
        return;
    }
    if (stopping_.load()) return;
    sink_.deliver_scan(std::make_shared<const ScanPicture>(std::move(*still)));
}

}  // namespace qvx::twain
