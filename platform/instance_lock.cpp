#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qvx::platform {

std::optional<std::string> InstanceLock::lock_directory(std::string* error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(runtime);
    }
    std::error_code ec;
    std::string dir =
        (std::filesystem::temp_directory_path(ec) / ("qvx-" + std::to_string(getuid()))).string();
    if (ec) dir = "/tmp/qvx-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create lock folder " + dir + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // lstat: a symlink planted by another user must not redirect our lock file.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        if (error) *error = "lock folder " + dir + " is not a folder owned by this user";
        return std::nullopt;
    }
    return dir;
}

InstanceLock::InstanceLock(const std::string& name) {
    auto dir = lock_directory(&error_);
    if (!dir) return;
    path_ = *dir + "/" + name;
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = "cannot open lock file " + path_ + ": " + std::strerror(errno);
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            taken_by_other_ = true;
            error_ = "another program holds " + path_;
        } else {
            error_ = "cannot lock " + path_ + ": " + std::strerror(errno);
        }
        close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    // Closing the descriptor releases the lock; the file stays so that a racing opener never
    // locks a file that is about to be unlinked.
    if (fd_ >= 0) close(fd_);
}

}  // namespace qvx::platform
