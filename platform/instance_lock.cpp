#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qvx::platform {
namespace {

// Why `dir` cannot hold the lock file, or nothing when it can: it must be a real folder (lstat:
// a link planted by someone else must not redirect the lock), this user's, and closed to writes
// of others, who could otherwise take the lock first and make every program of ours believe
// that another one is running.
std::optional<std::string> unusable(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return std::string("is a symbolic link, not a folder");
    if (!S_ISDIR(st.st_mode)) return std::string("is not a folder");
    if (st.st_uid != getuid()) {
        return "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
               std::to_string(getuid()) + ")";
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string("can be written by other users (mode ") + mode + ")";
    }
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
        return std::string("is not open to this user (mode ") + mode + ")";
    }
    return std::nullopt;
}

// Creates `dir` (0700) unless something is there already, and tells why it is unusable.
std::optional<std::string> make_private_folder(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::string("cannot be created: ") + std::strerror(errno);
    }
    return unusable(dir);
}

// The per-user folder in the temp directory, which anyone may have created first.
std::string temp_folder() {
    std::error_code ec;
    const std::string name = "qvx-" + std::to_string(getuid());
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return ec ? "/tmp/" + name : (temp / name).string();
}

// A folder inside the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), which only the user
// can create; empty when no home folder is known.
std::string cache_folder() {
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        cache = std::filesystem::path(home) / ".cache";
    } else if (const passwd* user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir) {
        cache = std::filesystem::path(user->pw_dir) / ".cache";
    } else {
        return {};
    }
    std::error_code ignored;  // a failure shows in the check of the folder inside
    std::filesystem::create_directories(cache, ignored);
    return (cache / "qvx").string();
}

}  // namespace

std::optional<std::string> InstanceLock::lock_directory(std::string* error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(runtime);
    }
    const std::string temp = temp_folder();
    const std::optional<std::string> temp_problem = make_private_folder(temp);
    if (!temp_problem) return temp;

    const std::string cache = cache_folder();
    const std::optional<std::string> cache_problem =
        cache.empty() ? std::optional<std::string>("cannot be found: no home folder is known")
                      : make_private_folder(cache);
    if (!cache_problem) {
        // Said every time: the user should learn that someone else made this folder.
        std::fprintf(stderr,
                     "%s: the lock folder %s %s; the lock is kept in %s instead. Remove %s (or "
                     "have it removed) to go back to it.\n",
                     program_invocation_short_name, temp.c_str(), temp_problem->c_str(),
                     cache.c_str(), temp.c_str());
        return cache;
    }
    if (error) {
        *error = "lock folder " + temp + " " + *temp_problem + ", and " +
                 (cache.empty() ? std::string("the cache folder") : cache) + " " + *cache_problem;
    }
    return std::nullopt;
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
