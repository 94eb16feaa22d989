/*
 * Runs fdatasync on a worker thread that request() and the destructor wake through flags under one
 * mutex.
 */
#include "recorder/file_syncer.h"

#include <unistd.h>

namespace qvx::recorder::media {

FileSyncer::FileSyncer(int fd) : fd_(fd), thread_([this] { run(); }) {}

FileSyncer::~FileSyncer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FileSyncer::request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_one();
}

void FileSyncer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) return;
        // Cleared before the lock is released, so a request made during the sync sets it again and
        // gets another pass.
        requested_ = false;
        lock.unlock();
        (void)fdatasync(fd_);
        lock.lock();
    }
}

}  // namespace qvx::recorder::media
