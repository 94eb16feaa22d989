/*
 * Records message boxes in the message log and on standard error.
 */
#include "twain/box_presenter.h"

#include <cstdio>
#include <mutex>

#include "desktop/message_log.h"

namespace qvx::twain {

void LogBoxPresenter::show(const SourceBox& box) {
    desktop::append_message_log(box.caption, box.text);
    const std::string line = "qvxtwain: " + box.caption + ": " + desktop::one_line(box.text) + '\n';
    // Static, so one lock orders the lines of all presenters.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

}  // namespace qvx::twain
