#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "recorder/file_syncer.h"
#include "recorder/media_result.h"

struct AVIOContext;

// The recording's file as the muxer writes it: through I/O callbacks of our own, so that a
// write failure is kept apart from the muxer. Once a write fails, nothing at or after that
// offset is written again (the file stays a clean prefix), while the in-place updates of the
// header and of the OpenDML index that finishing the file makes still go through. The first
// failure is kept and stands for the file from then on (a full disk, a file at its size limit).
//
// Threading: used on the recording thread only; its syncer runs on a thread of its own.
namespace qvx::recorder::media {

class MuxerFile {
  public:
    MuxerFile() = default;
    ~MuxerFile();
    MuxerFile(const MuxerFile&) = delete;
    MuxerFile& operator=(const MuxerFile&) = delete;

    // Creates the file (or empties the one at `path`) and the I/O context the muxer writes
    // through.
    Result open(const std::string& path);
    // The muxer's I/O context; null before open() and after close().
    AVIOContext* io() const { return io_; }
    // True when open() made the file (nothing was at `path` before).
    bool created() const { return created_; }

    // Hands what the I/O context holds to the file and asks for the file to reach the disk
    // soon, without waiting for it.
    void sync_soon();
    // Flushes the I/O context into the file.
    void flush();

    // Reads what the file holds at `offset` into `out`; the number of bytes read.
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Writes `value` (little-endian) over the four bytes at `offset`, beside the muxer, for a
    // field the muxer itself rewrites when it finishes the file. Only within the part of the
    // file that was written: never past a failed write.
    void patch_le32(std::uint64_t offset, std::uint32_t value);
    // The file's size as the muxer sees it (what it wrote, including what a failed write lost).
    std::int64_t size() const { return logical_size_; }

    // The first write failure, MEDIA_OK while every write went through.
    Result io_error() const { return io_error_; }
    std::uint64_t bytes_written() const { return bytes_written_; }

    // Frees the I/O context (the muxer must be done with it), pushes the file to the disk and
    // closes it. Idempotent.
    void close();

  private:
    static int write_packet(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    void write_at(const std::uint8_t* buffer, int size);

    int fd_ = -1;
    bool created_ = false;
    AVIOContext* io_ = nullptr;
    std::int64_t position_ = 0;
    std::int64_t logical_size_ = 0;
    std::int64_t failed_at_ = std::numeric_limits<std::int64_t>::max();
    Result io_error_ = MEDIA_OK;
    std::uint64_t bytes_written_ = 0;
    std::unique_ptr<FileSyncer> syncer_;
};

}  // namespace qvx::recorder::media
