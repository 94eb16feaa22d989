#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace qvx::platform {

// Short-lived worker threads whose caller does not wait for them (a posted command, a bulk
// read). The set owns every thread it started: finished ones are joined on the next start, and
// the destructor joins them all, so no worker can outlive the state it uses.
class WorkerSet {
  public:
    WorkerSet() = default;
    ~WorkerSet() { join_all(); }
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    void start(ThreadPriority priority, std::function<void()> body);
    // Waits for every worker started so far.
    void join_all();

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_finished_locked();

    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace qvx::platform
