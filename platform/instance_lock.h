#pragma once

#include <optional>
#include <string>

namespace qvx::platform {

// The single-instance guard that the viewer, the TWAIN data source and the recorder share: an
// exclusive flock() on a lock file named after the guard. The kernel drops the lock when the
// holding process dies, however it dies, so a crashed program never locks the camera out.
class InstanceLock {
  public:
    static constexpr const char* DEFAULT_NAME = "KM-20_VUDOZAVIZ";

    // Tries to take the lock without waiting. `held()` tells whether this process now holds it.
    explicit InstanceLock(const std::string& name = DEFAULT_NAME);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this object holds the lock; false when another holder has it or the lock file
    // could not be made (error() says why).
    bool held() const { return fd_ >= 0; }
    // True when the lock is taken by someone else (as opposed to an error making the file).
    bool taken_by_other() const { return taken_by_other_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The folder for the lock file: $XDG_RUNTIME_DIR, else a per-user folder in the temp
    // directory (created 0700). Anyone can create that name first: when it is not a folder of
    // this user closed to others (a link, another user's, open to writes of others), standard
    // error says so, and the lock goes into "qvx" in the user's cache folder ($XDG_CACHE_HOME or
    // ~/.cache) instead. Nothing, with `error` saying why, when neither can be used.
    static std::optional<std::string> lock_directory(std::string* error);

  private:
    int fd_ = -1;
    bool taken_by_other_ = false;
    std::string path_;
    std::string error_;
};

}  // namespace qvx::platform
