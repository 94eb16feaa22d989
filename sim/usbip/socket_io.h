#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

// Blocking stream-socket helpers for the USB/IP connection. The server only ever listens on the
// loopback interface or on a unix socket.
namespace qvx::usbip {

// Owns one file descriptor.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

enum class IoResult : std::uint8_t {
    DONE,
    CLOSED,     // the end of the stream, or an error (the peer went away)
    TIMED_OUT,  // the peer sent or took nothing for the whole patience
};

// Reads exactly bytes.size() bytes. False at the end of the stream or on an error.
bool read_exact(int fd, std::span<std::uint8_t> bytes);
// The same, giving up when no byte arrives for `patience` (zero: waits for ever). The time-out
// restarts with every byte, so a slow peer is not cut off, only a silent one.
IoResult read_exact_within(int fd, std::span<std::uint8_t> bytes,
                           std::chrono::microseconds patience);
// Writes all of `first` and then all of `second` (one system call where it can). False on an
// error (the peer went away); never raises SIGPIPE.
bool write_all(int fd, std::span<const std::uint8_t> first,
               std::span<const std::uint8_t> second = {});
// The same, giving up when the peer takes no byte for `patience` (zero: waits for ever). Only
// sockets time out; on another kind of file (a pipe) the write blocks as write_all does.
IoResult write_all_within(int fd, std::span<const std::uint8_t> first,
                          std::span<const std::uint8_t> second, std::chrono::microseconds patience);

// Where the server listens: "127.0.0.1:PORT", "localhost:PORT", "[::1]:PORT", ":PORT" (loopback)
// or "unix:PATH".
struct ListenAddress {
    enum class Kind : std::uint8_t { TCP4, TCP6, UNIX };
    Kind kind = Kind::TCP4;
    std::uint16_t port = 0;
    std::string path;

    // False, with a reason, for anything that is not loopback or unix.
    static bool parse(const std::string& text, ListenAddress& out, std::string* error);
    std::string describe() const;
};

// A listening socket with the system's longest backlog; port 0 picks a free port (see
// bound_port()). A unix socket's path may hold a socket that no server listens on any more (it
// is replaced); anything else there (a file, a folder, a link, a live server) is left alone and
// the call fails.
FileDescriptor listen_on(const ListenAddress& address, std::string* error);
std::uint16_t bound_port(int listen_fd);
// Connects to HOST:PORT (any address: the attach tool runs inside the test guest, where the
// host is a qemu-internal address) or to a unix socket.
FileDescriptor connect_tcp(const std::string& host, std::uint16_t port, std::string* error);
FileDescriptor connect_unix(const std::string& path, std::string* error);

}  // namespace qvx::usbip
