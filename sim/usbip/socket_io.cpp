/*
 * Moves whole buffers over stream descriptors and opens the sockets they run on. The reading and
 * writing loops carry on after short transfers and interrupted calls, and use wait_ready() to put
 * a limit on silence; read_exact() and write_all() are the same loops without that limit. On the
 * server side, text goes through ListenAddress::parse() and the result to listen_on(), which
 * relies on the path length checked there. Failures are reported through the return value, with a
 * reason in `error` where the caller passes one.
 */
#include "sim/usbip/socket_io.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace qvx::usbip {

namespace {

// Reads errno, so it has to be called before anything else can change it.
std::string error_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Takes plain decimal digits from 0 to 65535 and leaves `port` alone on failure. "80x" is refused
// because parsing stops before the end of the text, and "70000" because of its range; from_chars
// itself refuses a sign.
bool parse_port(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535 || text.empty())
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Waits until `fd` is ready for `events`; false when `patience` (nonzero) passed first.
bool wait_ready(int fd, short events, std::chrono::microseconds patience) {
    // Without a patience nothing is polled: the caller's own blocking read or write does the
    // waiting.
    if (patience.count() <= 0) return true;
    // Whole milliseconds for poll(), at least one, so that a tiny scaled time-out still waits.
    const auto ms = std::max<std::int64_t>(1, (patience.count() + 999) / 1000);
    // Rounded up, 1500 microseconds become (1500 + 999) / 1000 = 2 ms. The upper bound keeps a
    // very long patience within the int that poll() takes, where a negative value would mean no
    // limit.
    const int timeout = static_cast<int>(std::min<std::int64_t>(ms, 1 << 30));
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, timeout);
        if (n > 0) return true;  // ready, or an error or hang-up that the next call reports
        if (n == 0) return false;
        // A signal starts the wait again with the full time-out. Any other poll() failure counts
        // as ready, so that the read or write that follows decides the result.
        if (errno != EINTR) return true;
    }
}

void no_delay(int fd) {
    // Replies are written whole; small ones (control replies) should not wait for more.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Makes room for binding a unix socket at `path`: nothing there, or a socket that nobody
// listens on any more (left by a killed server), which is removed. Anything else stays.
bool remove_stale_socket(const std::string& path, std::string& why) {
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link is seen as a link and falls under the
    // "not a socket" refusal below, even when it points to a socket.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        why = error_text(("cannot look at " + path).c_str());
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = path + " exists and is not a socket; remove it or choose another path";
        return false;
    }
    std::string ignored;
    // Connecting is the test for a live server: a socket file stays on disk after its process has
    // gone, but then nobody accepts on it. The probe connection closes as soon as the temporary
    // descriptor is destroyed.
    if (connect_unix(path, &ignored).valid()) {
        why = "a server already listens on " + path;
        return false;
    }
    // ENOENT means that the path vanished after the lstat() above, which is the state wanted here.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = error_text(("cannot remove the old socket " + path).c_str());
        return false;
    }
    return true;
}

}  // namespace

// Closes the descriptor held so far and takes ownership of `fd`. `fd` must not be the one already
// held, as it would be closed and then kept.
void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool read_exact(int fd, std::span<std::uint8_t> bytes) {
    return read_exact_within(fd, bytes, std::chrono::microseconds{0}) == IoResult::DONE;
}

IoResult read_exact_within(int fd, std::span<std::uint8_t> bytes,
                           std::chrono::microseconds patience) {
    // An empty span returns DONE without touching the descriptor. On any other result some bytes
    // may already be in the buffer, and how many is not reported, so the stream cannot be picked
    // up again at a message boundary.
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Waits anew before each read(), which is what makes the patience count from the last byte
        // and not from the start of the call.
        if (!wait_ready(fd, POLLIN, patience)) return IoResult::TIMED_OUT;
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // The end of the stream counts as CLOSED even halfway through the buffer; a caller
            // cannot tell it from an error.
            return IoResult::CLOSED;
        } else if (errno != EINTR && errno != EAGAIN) {
            return IoResult::CLOSED;
        }
    }
    return IoResult::DONE;
}

bool write_all(int fd, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    return write_all_within(fd, first, second, std::chrono::microseconds{0}) == IoResult::DONE;
}

IoResult write_all_within(int fd, std::span<const std::uint8_t> first,
                          std::span<const std::uint8_t> second,
                          std::chrono::microseconds patience) {
    // With a patience the socket is written without blocking and waited on with poll(), so
    // that a peer that stops reading cannot hold the writer for ever.
    const int flags = MSG_NOSIGNAL | (patience.count() > 0 ? MSG_DONTWAIT : 0);
    // Progress is counted separately for each buffer, since one call may end inside either of
    // them.
    std::size_t first_done = 0;
    std::size_t second_done = 0;
    while (first_done < first.size() || second_done < second.size()) {
        // Only the unsent rest of each buffer is offered. The loop condition guarantees at least
        // one entry, so a call never goes out with nothing to send.
        iovec parts[2];
        int count = 0;
        if (first_done < first.size()) {
            // iovec has no const form; sendmsg() and writev() only read through the pointer.
            parts[count++] = {const_cast<std::uint8_t*>(first.data() + first_done),
                              first.size() - first_done};
        }
        if (second_done < second.size()) {
            parts[count++] = {const_cast<std::uint8_t*>(second.data() + second_done),
                              second.size() - second_done};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = ::sendmsg(fd, &message, flags);
        if (n < 0 && errno == ENOTSOCK)
            n = ::writev(fd, parts, count);  // a pipe: SIGPIPE is ignored by the programs
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket buffer is full. The wait begins afresh each time this happens, so a
                // peer that keeps taking a little is never timed out.
                if (!wait_ready(fd, POLLOUT, patience)) return IoResult::TIMED_OUT;
                continue;
            }
            return IoResult::CLOSED;
        }
        // Shares the bytes sent between the buffers, `first` before `second`. With 48 and 100
        // bytes to send and n = 60, 48 go to `first` and the remaining 12 to `second`; the next
        // round then sends only `second`, from offset 12.
        std::size_t left = static_cast<std::size_t>(n);
        const std::size_t from_first = std::min(left, first.size() - first_done);
        first_done += from_first;
        left -= from_first;
        second_done += left;
    }
    return IoResult::DONE;
}

// `out` is filled in while the text is checked, so after a false return it may be partly changed
// and should not be used.
bool ListenAddress::parse(const std::string& text, ListenAddress& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (text.rfind("unix:", 0) == 0) {
        out.kind = Kind::UNIX;
        out.path = text.substr(5);
        if (out.path.empty()) return fail("unix: needs a socket path");
        // The path needs room for its terminating zero in sun_path, hence >= and not >.
        // listen_on() copies the path without checking again.
        if (out.path.size() >= sizeof(sockaddr_un{}.sun_path))
            return fail("unix socket path too long: " + out.path);
        return true;
    }
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:3240"
    // gives host "[::1]" and port 3240.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return fail("expected HOST:PORT or unix:PATH, got \"" + text + "\"");
    const std::string host = text.substr(0, colon);
    if (!parse_port(std::string_view(text).substr(colon + 1), out.port)) {
        return fail("bad port in \"" + text + "\"");
    }
    // An empty host, as in ":3240", means IPv4 loopback.
    if (host.empty() || host == "127.0.0.1" || host == "localhost") {
        out.kind = Kind::TCP4;
    } else if (host == "[::1]" || host == "::1") {
        out.kind = Kind::TCP6;
    } else {
        return fail(
            "the camera server listens on loopback only (127.0.0.1, [::1]) or a unix socket, not "
            "\"" +
            host + "\"");
    }
    return true;
}

std::string ListenAddress::describe() const {
    switch (kind) {
        case Kind::TCP4:
            return "127.0.0.1:" + std::to_string(port);
        case Kind::TCP6:
            return "[::1]:" + std::to_string(port);
        case Kind::UNIX:
            return "unix:" + path;
    }
    return {};
}

FileDescriptor listen_on(const ListenAddress& address, std::string* error) {
    // Runs while the local descriptor is still open, so closing it cannot disturb the errno that
    // is reported.
    auto fail = [&](const char* what) {
        if (error) *error = error_text(what);
        return FileDescriptor{};
    };
    // Switches on SO_REUSEADDR for TCP below, so that a restarted server can bind its port while
    // old connections linger in TIME_WAIT.
    const int one = 1;
    if (address.kind == ListenAddress::Kind::UNIX) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) return fail("socket");
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, address.path.c_str(), address.path.size() + 1);
        std::string why;
        // Has to come before bind(), which refuses a path that already exists.
        if (!remove_stale_socket(address.path, why)) {
            if (error) *error = why;
            return {};
        }
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
        if (::listen(fd.get(), SOMAXCONN) != 0) return fail("listen");
        return fd;
    }
    // From here on only the kind and the port matter: the address is the loopback constant of the
    // family, never text from the user.
    const bool v6 = address.kind == ListenAddress::Kind::TCP6;
    FileDescriptor fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail("socket");
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc = 0;
    if (v6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = in6addr_loopback;
        sa.sin6_port = htons(address.port);
        rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(address.port);
        rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (rc != 0) return fail("bind");
    // The system's default backlog (the kernel cuts it to net.core.somaxconn): with a short
    // one, connections beyond it while others are held open wait a second for a retry.
    if (::listen(fd.get(), SOMAXCONN) != 0) return fail("listen");
    return fd;
}

// Needed after listening on port 0, when the kernel has chosen the port. Returns 0 for a unix
// socket or on failure.
std::uint16_t bound_port(int listen_fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return 0;
}

FileDescriptor connect_tcp(const std::string& host, std::uint16_t port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        if (error) *error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return {};
    }
    std::string why = "no address for " + host;
    // Tries the addresses in the resolver's order until one connects; for example, a name may
    // resolve to IPv6 first while the server listens on IPv4 only. If all fail, `why` holds the
    // last connect error.
    for (addrinfo* a = found; a; a = a->ai_next) {
        FileDescriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.valid()) continue;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
            ::freeaddrinfo(found);
            no_delay(fd.get());
            return fd;
        }
        why = error_text(("connect to " + host + ":" + service).c_str());
    }
    ::freeaddrinfo(found);
    if (error) *error = why;
    return {};
}

FileDescriptor connect_unix(const std::string& path, std::string* error) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un sa{};
    if (path.size() >= sizeof sa.sun_path) {
        if (error) *error = "unix socket path too long: " + path;
        return {};
    }
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // One test covers both calls: an invalid descriptor skips connect(), and errno then still
    // tells why socket() failed.
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error) *error = error_text(("connect to " + path).c_str());
        return {};
    }
    return fd;
}

}  // namespace qvx::usbip
