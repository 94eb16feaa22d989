#pragma once

// The file descriptor sane_get_select_fd() hands out: readable exactly while sane_read() would
// not block. A scan's picture is complete in memory when sane_start() returns, so the pipe is
// made readable at once (one byte written); when the last byte of the picture has been handed
// out its write end is closed (the standard asks that the descriptor be closed when the next
// read would give the end of the file), and the whole pipe goes at the end of the acquisition.
// Not thread-safe: the frontend's thread.
namespace qvx::sane {

class SelectPipe {
  public:
    SelectPipe() = default;
    ~SelectPipe() { close(); }
    SelectPipe(const SelectPipe&) = delete;
    SelectPipe& operator=(const SelectPipe&) = delete;

    // A new readable pipe; false when the system has none to give (the old one is closed).
    bool open();
    // The picture has been handed out: the write end goes.
    void close_write_end();
    void close();
    // The read end, or -1.
    int fd() const { return read_end_; }

  private:
    int read_end_ = -1;
    int write_end_ = -1;
};

}  // namespace qvx::sane
