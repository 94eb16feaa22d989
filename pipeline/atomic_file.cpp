#include "pipeline/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace qvx::pipeline {
namespace {

std::atomic<std::uint64_t> temp_counter{0};

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int SYMLINK_HOPS = 40;

void set_error(std::string* error, const std::string& what, int code) {
    if (error != nullptr) *error = what + ": " + std::strerror(code);
}

// The longest name a folder entry may have on the file systems we write to.
constexpr std::size_t NAME_LIMIT = 255;

// A name beside the target that no other writer (thread or process) picks: the process id,
// a per-process counter and the clock. Hidden, so that a file browser does not show it. The
// target's own name is shortened (at a character boundary) where the whole would not fit in a
// folder entry, so that a target whose name is near the limit can still be written.
std::filesystem::path temp_name(const std::filesystem::path& path, std::uint64_t attempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Appended piece by piece: GCC 12 at -O3 warns falsely on chains of string additions.
    std::string tail;
    for (const unsigned long long part :
         {static_cast<unsigned long long>(::getpid()),
          static_cast<unsigned long long>(temp_counter.fetch_add(1)),
          static_cast<unsigned long long>(now) + attempt}) {
        tail.push_back('.');
        tail.append(std::to_string(part));
    }
    tail.append(".tmp");
    std::string base = path.filename().string();
    const std::size_t room = NAME_LIMIT - 1 - tail.size();
    if (base.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    std::string name(1, '.');
    name.append(base);
    name.append(tail);
    return path.parent_path() / name;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Where the bytes for `path` go: `path` itself, or, when it is a symbolic link of this user,
// the file it leads to (through further links of this user), so that a user's own link to a
// picture elsewhere keeps being a link. A link of another user is not followed: whoever could
// place it could otherwise make us write wherever they like. Nothing here writes.
std::optional<std::filesystem::path> resolve_own_links(const std::filesystem::path& path,
                                                       std::string* error) {
    std::filesystem::path target = path;
    for (int hop = 0; hop < SYMLINK_HOPS; ++hop) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        if (st.st_uid != ::geteuid()) {
            set_error(error,
                      target.string() + " is a symbolic link of another user and is not followed",
                      EPERM);
            return std::nullopt;
        }
        std::string leads_to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.c_str(), leads_to.data(), leads_to.size());
        if (n < 0 || static_cast<std::size_t>(n) >= leads_to.size()) {
            set_error(error, "cannot read the symbolic link " + target.string(),
                      n < 0 ? errno : ENAMETOOLONG);
            return std::nullopt;
        }
        leads_to.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(leads_to);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    set_error(error, "too many symbolic links from " + path.string(), ELOOP);
    return std::nullopt;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& given, std::span<const std::uint8_t> bytes,
                           std::string* error) {
    if (given.filename().empty()) {
        set_error(error, "no file name in " + given.string(), EINVAL);
        return false;
    }
    const std::optional<std::filesystem::path> resolved = resolve_own_links(given, error);
    if (!resolved) return false;
    const std::filesystem::path& path = *resolved;
    // The file being replaced keeps its permissions (a private still stays private); a new file
    // gets 0666 less the umask, as any file the user creates.
    struct stat old {};
    const bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::filesystem::path temp;
    int fd = -1;
    for (std::uint64_t attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_name(path, attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, "cannot create a file in the folder of " + path.string(), errno);
        return false;
    }
    const auto fail = [&](const std::string& what) {
        const int code = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        set_error(error, what + " " + path.string(), code);
        return false;
    };
    if (replacing && ::fchmod(fd, old.st_mode & 0777) != 0) {
        return fail("cannot give the old file's permissions to the new");
    }
    if (!write_all(fd, bytes)) return fail("cannot write");
    if (::fsync(fd) != 0) return fail("cannot flush");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("cannot close");
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace");
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace qvx::pipeline
