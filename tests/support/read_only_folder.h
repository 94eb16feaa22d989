#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace qvx::test {

// A folder nobody may write into, for as long as the object lives. Root writes through any
// mode bits, so for root it is a read-only tmpfs mounted there (unmounted again by the
// destructor, also when an assertion ends the test early); for anyone else its mode is 0555.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
        std::filesystem::create_directory(path_);
        if (geteuid() == 0) {
            if (mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
                why_ = std::string("running as root and cannot mount a read-only tmpfs: ") +
                       std::strerror(errno);
                return;
            }
            mounted_ = true;
        } else if (chmod(path_.c_str(), 0555) != 0) {
            why_ = std::string("cannot make the folder read-only: ") + std::strerror(errno);
            return;
        }
        ready_ = true;
    }
    ~ReadOnlyFolder() {
        if (mounted_) umount(path_.c_str());
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False: the folder could not be made read-only (why() says why); the test should skip.
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool mounted_ = false;
    bool ready_ = false;
    std::string why_;
};

}  // namespace qvx::test
