#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the storage checks ask the system about the volume that will hold a recording.
namespace qvx::recorder {

class VolumeInfo {
  public:
    virtual ~VolumeInfo() = default;
    // All free bytes of the volume holding `folder` (not only those available to the user);
    // nullopt when the system cannot tell. Never blocks for long (one statvfs).
    virtual std::optional<std::uint64_t> free_bytes(const std::string& folder) const = 0;
    // The file-system type name of that volume as the mount table gives it ("ext4", "vfat",
    // "fuse.fusefat"); nullopt when it cannot be found.
    virtual std::optional<std::string> file_system(const std::string& folder) const = 0;
};

// statvfs and /proc/self/mountinfo.
class SystemVolumeInfo : public VolumeInfo {
  public:
    std::optional<std::uint64_t> free_bytes(const std::string& folder) const override;
    std::optional<std::string> file_system(const std::string& folder) const override;
};

// The folder part of a file path ("." for a bare name).
std::string folder_of(const std::string& path);

}  // namespace qvx::recorder
