/*
 * Runs each body on its own thread and keeps that thread in a list until it is joined. A worker
 * raises a shared flag as its last step, so start() can tell the finished ones and join them
 * without waiting for a running body.
 */
#include "platform/worker_set.h"

namespace qvx::platform {

void WorkerSet::start(ThreadPriority priority, std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    reap_finished_locked();
    workers_.push_back(Worker{start_thread(priority,
                                           [body = std::move(body), done] {
                                               body();
                                               done->store(true, std::memory_order_release);
                                           }),
                              done});
}

void WorkerSet::reap_finished_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        // The acquire pairs with the worker's release store; after it, join() waits only for the
        // thread to wind up.
        if (it->done->load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerSet::join_all() {
    // Joined outside the lock, and again until none is left: a worker may itself start another.
    for (;;) {
        std::list<Worker> all;
        {
            // Held only for the swap: a worker calling start() needs this mutex, and joining it
            // under the lock would deadlock.
            std::lock_guard lock(mutex_);
            all.swap(workers_);
        }
        if (all.empty()) return;
        for (auto& worker : all) worker.thread.join();
    }
}

}  // namespace qvx::platform
