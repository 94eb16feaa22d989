#include "recorder/volume_info.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace qvx::recorder {

namespace {

constexpr long MSDOS_MAGIC = 0x4d44;

// Mount-table fields escape blanks and the like as \ooo; only the type field is used here,
// and type names never hold them.
std::optional<std::string> mount_type_for_device(dev_t device) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string mount_id, parent_id, major_minor;
        if (!(fields >> mount_id >> parent_id >> major_minor)) continue;
        const auto colon = major_minor.find(':');
        if (colon == std::string::npos) continue;
        unsigned major_number = 0, minor_number = 0;
        try {
            major_number = static_cast<unsigned>(std::stoul(major_minor.substr(0, colon)));
            minor_number = static_cast<unsigned>(std::stoul(major_minor.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        if (makedev(major_number, minor_number) != device) continue;
        // Optional fields end at a lone "-", then come the type, the source and the options.
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream rest(line.substr(separator + 3));
        std::string type;
        if (rest >> type) return type;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> SystemVolumeInfo::free_bytes(const std::string& folder) const {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return std::uint64_t{info.f_bfree} * std::uint64_t{info.f_frsize};
}

std::optional<std::string> SystemVolumeInfo::file_system(const std::string& folder) const {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return std::nullopt;
    if (auto type = mount_type_for_device(st.st_dev)) return type;
    // No /proc (a sandbox): the kernel's magic number still tells the FAT family apart.
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0) return std::nullopt;
    if (fs.f_type == MSDOS_MAGIC) return std::string("vfat");
    return std::nullopt;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace qvx::recorder
