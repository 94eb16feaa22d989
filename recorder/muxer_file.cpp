/*
 * Gives libavformat an output context whose bytes land in a file through positioned writes. The
 * muxer fills the avio buffer, which drains through write_packet() into write_at(), while seek()
 * only moves a position held in memory. After a write failure the muxer still sees success:
 * position and size keep advancing, the first error is kept, and nothing at or past the failed
 * offset is written. Call flush() before close(), which discards what is still buffered.
 */
#include "recorder/muxer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "recorder/byte_order.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace qvx::recorder::media {

MuxerFile::~MuxerFile() {
    close();
}

Result MuxerFile::open(const std::string& path) {
    if (fd_ >= 0) return MEDIA_E_STATE;
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    // Read and write: the header is read back to find the counts it keeps (avi_counts.h).
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return -errno;
    created_ = !existed;
    constexpr int IO_BUFFER_BYTES = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_BYTES));
    // On this and the next failure fd_ stays open until close() releases it.
    if (!buffer) return MEDIA_E_NO_MEMORY;
    io_ = avio_alloc_context(buffer, IO_BUFFER_BYTES, 1, this, nullptr, &MuxerFile::write_packet,
                             &MuxerFile::seek);
    if (!io_) {
        av_free(buffer);
        return MEDIA_E_NO_MEMORY;
    }
    syncer_ = std::make_unique<FileSyncer>(fd_);
    return MEDIA_OK;
}

void MuxerFile::flush() {
    if (io_) avio_flush(io_);
}

void MuxerFile::sync_soon() {
    flush();
    if (syncer_) syncer_->request();
}

// Returns fewer bytes than asked at end of file or on an error. Bytes still in the avio buffer are
// not seen until flush().
std::size_t MuxerFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0) return 0;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void MuxerFile::patch_le32(std::uint64_t offset, std::uint32_t value) {
    // All four bytes must lie inside the part already written: with 100 bytes, offset 96 passes
    // and 97 is skipped.
    if (fd_ < 0 || static_cast<std::int64_t>(offset + 4) > std::min(failed_at_, logical_size_)) {
        return;
    }
    std::uint8_t bytes[4];
    put_le32(bytes, value);
    // A short or failed write here loses only a count the muxer writes again at the end.
    while (pwrite(fd_, bytes, sizeof bytes, static_cast<off_t>(offset)) < 0 && errno == EINTR) {
    }
}

void MuxerFile::close() {
    // The syncer goes first because it works on fd_, closed below.
    syncer_.reset();
    if (io_) {
        // Freed through the context, since avio may have replaced the buffer allocated in open().
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        (void)fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

int MuxerFile::write_packet(void* opaque, std::uint8_t* buffer, int size) {
    static_cast<MuxerFile*>(opaque)->write_at(buffer, size);
    // Reports full success even after a failure, so the muxer carries on; io_error_ holds the
    // error.
    return size;
}

std::int64_t MuxerFile::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MuxerFile*>(opaque);
    if (whence & AVSEEK_SIZE) return self->logical_size_;
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = 0;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = self->position_ + offset;
            break;
        case SEEK_END:
            target = self->logical_size_ + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    self->position_ = target;
    return target;
}

void MuxerFile::write_at(const std::uint8_t* buffer, int size) {
    std::int64_t at = position_;
    position_ += size;
    logical_size_ = std::max(logical_size_, position_);
    if (at >= failed_at_) return;
    // Cuts a write that crosses the failure point: with failed_at_ 1000, 300 bytes at 900 write
    // only 100. Earlier offsets, such as the header, remain writable.
    std::size_t left = static_cast<std::size_t>(std::min<std::int64_t>(size, failed_at_ - at));
    while (left > 0) {
        const ssize_t n = pwrite(fd_, buffer, left, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const Result error = n < 0 ? -errno : MEDIA_E_STATE;
            failed_at_ = std::min(failed_at_, at);
            if (!failed(io_error_)) io_error_ = error;
            return;
        }
        buffer += n;
        at += n;
        left -= static_cast<std::size_t>(n);
        bytes_written_ += static_cast<std::uint64_t>(n);
    }
}

}  // namespace qvx::recorder::media
