/*
 * Runs the dialog from construction to exit code and passes reports on to the host attached at
 * that moment. run() brackets the dialog's life with two attach() calls, and the relay's mutex
 * guards just the pointer between them.
 */
#include "recorder/recorder_app.h"

#include <cstdio>
#include <cstdlib>

#include "desktop/message_log.h"
#include "desktop/program_language.h"

namespace qvx::recorder {

void HostRelay::attach(RecorderHost* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

RecorderHost* HostRelay::target() {
    std::lock_guard lock(mutex_);
    return target_;
}

// The target is called without the lock: a box shown on the dialog thread must not keep a
// worker's report waiting.
void HostRelay::show_message(const std::string& caption, const std::string& text,
                             link::MessageIcon icon) {
    if (RecorderHost* to = target()) {
        to->show_message(caption, text, icon);
        return;
    }
    // With no target the icon is dropped; the log and stderr get the same converted text.
    const std::string shown = desktop::shown_string(text);
    desktop::append_message_log(caption, shown);
    std::fprintf(stderr, "qvxavicap: %s: %s\n", caption.c_str(), shown.c_str());
}

void HostRelay::request_close() {
    // Without a target the request is lost, not kept for a later dialog.
    if (RecorderHost* to = target()) to->request_close();
}

void HostRelay::show_uncompressed_video() {
    if (RecorderHost* to = target()) to->show_uncompressed_video();
}

CZozIRUApp::CZozIRUApp(link::CameraLink& link, HostRelay& relay, DialogServices services)
    : link_(link), relay_(relay), services_(std::move(services)) {}

int CZozIRUApp::run() {
    RecorderState state;
    CZozIRUDlg dialog(state, link_, services_);
    relay_.attach(&dialog.host());
    dialog.init_dialog();
    // init_dialog() can already end the dialog; the loop is then skipped, but destroy() still
    // runs.
    if (!dialog.ended()) dialog.exec();
    dialog.destroy();
    // The dialog is a local, so the relay must let go of its host before returning.
    relay_.attach(nullptr);
    return dialog.closed_on_request() ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace qvx::recorder
