#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// fdatasync() off the recording thread: once a second the written part of the file is pushed
// to the disk, so a crash or a power cut loses at most the last second or so, and the frame
// loop never waits for the disk to catch up.
//
// Threading: request() may be called from any thread and never waits for the disk. The syncer's
// own thread touches nothing but the file descriptor; it is woken and joined by the destructor,
// which waits for a sync in progress. The descriptor must stay open until then.
namespace qvx::recorder::media {

class FileSyncer {
  public:
    explicit FileSyncer(int fd);
    ~FileSyncer();
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    // Asks for one sync; requests made while a sync runs are served by one more.
    void request();

  private:
    void run();

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started when everything it uses exists
};

}  // namespace qvx::recorder::media
