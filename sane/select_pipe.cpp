/*
 * Signals readiness through a non-blocking pipe: open() puts in one byte that is not taken out
 * here, so polling leaves the read end readable.
 */
#include "sane/select_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace qvx::sane {

bool SelectPipe::open() {
    close();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_end_ = ends[0];
    write_end_ = ends[1];
    const char ready = 'r';
    const ssize_t written = ::write(write_end_, &ready, 1);
    (void)written;  // an empty new pipe always takes one byte
    return true;
}

void SelectPipe::close_write_end() {
    if (write_end_ >= 0) ::close(write_end_);
    // The -1 makes a second call harmless.
    write_end_ = -1;
}

void SelectPipe::close() {
    close_write_end();
    if (read_end_ >= 0) ::close(read_end_);
    read_end_ = -1;
}

}  // namespace qvx::sane
