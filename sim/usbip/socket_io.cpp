#include "sim/usbip/socket_io.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace qvx::usbip {

namespace {

std::string error_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535 || text.empty())
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

void no_delay(int fd) {
    // Replies are written whole; small ones (control replies) should not wait for more.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool read_exact(int fd, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    std::size_t first_done = 0;
    std::size_t second_done = 0;
    while (first_done < first.size() || second_done < second.size()) {
        iovec parts[2];
        int count = 0;
        if (first_done < first.size()) {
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
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::writev(fd, parts, count);  // a pipe: SIGPIPE is ignored by the programs
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        std::size_t left = static_cast<std::size_t>(n);
        const std::size_t from_first = std::min(left, first.size() - first_done);
        first_done += from_first;
        left -= from_first;
        second_done += left;
    }
    return true;
}

bool ListenAddress::parse(const std::string& text, ListenAddress& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (text.rfind("unix:", 0) == 0) {
        out.kind = Kind::UNIX;
        out.path = text.substr(5);
        if (out.path.empty()) return fail("unix: needs a socket path");
        if (out.path.size() >= sizeof(sockaddr_un{}.sun_path))
            return fail("unix socket path too long: " + out.path);
        return true;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return fail("expected HOST:PORT or unix:PATH, got \"" + text + "\"");
    const std::string host = text.substr(0, colon);
    if (!parse_port(std::string_view(text).substr(colon + 1), out.port)) {
        return fail("bad port in \"" + text + "\"");
    }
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
    auto fail = [&](const char* what) {
        if (error) *error = error_text(what);
        return FileDescriptor{};
    };
    const int one = 1;
    if (address.kind == ListenAddress::Kind::UNIX) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) return fail("socket");
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, address.path.c_str(), address.path.size() + 1);
        ::unlink(address.path.c_str());  // a socket left by a killed server
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
        if (::listen(fd.get(), 4) != 0) return fail("listen");
        return fd;
    }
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
    if (::listen(fd.get(), 4) != 0) return fail("listen");
    return fd;
}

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
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (error) *error = error_text(("connect to " + path).c_str());
        return {};
    }
    return fd;
}

}  // namespace qvx::usbip
