/*
 * Keeps what the link reports to its host, so that a test can look at it afterwards or wait for
 * it. The two message calls differ only in the owned flag they hand to record(); record() and
 * request_close() change the state under mutex_ and then wake waiters through changed_. The
 * readers return copies made under the same mutex, so a test may read while other threads still
 * report.
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/link_host.h"

namespace qvx::test {

// A LinkHost that records every message and close request, for tests. Thread-safe.
class RecordingHost : public link::LinkHost {
  public:
    struct Message {
        std::string caption;
        std::string text;
        link::MessageIcon icon;
        bool owned = true;  // else asked for without owner
    };

    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override {
        record({caption, text, icon, true});
    }
    void show_unowned_message(const std::string& caption, const std::string& text,
                              link::MessageIcon icon) override {
        record({caption, text, icon, false});
    }
    void request_close() override {
        std::lock_guard lock(mutex_);
        ++close_requests_;
        changed_.notify_all();
    }

    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> captions() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& m : messages_) out.push_back(m.caption);
        return out;
    }
    int close_requests() const {
        std::lock_guard lock(mutex_);
        return close_requests_;
    }
    // Waits (real time) until a close was requested; false after `timeout_ms`.
    bool wait_for_close(int timeout_ms) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first sleep, so a close requested earlier returns
        // true at once. It also keeps a wake-up from record() from ending the wait.
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return close_requests_ > 0; });
    }

  private:
    void record(Message message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    int close_requests_ = 0;
};

}  // namespace qvx::test
