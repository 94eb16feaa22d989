/*
 * Plays the client in the USB/IP handshake and then gives the socket to the kernel. A caller sends
 * one request on a connected socket; after a successful request_import(), that same socket and the
 * returned DeviceInfo go to vhci_attach(), which picks a free port from the status file and writes
 * the attach line. Replies are read to their exact length, so that no byte of the URB traffic that
 * follows an import is swallowed.
 */
#include "sim/usbip/usbip_client.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/usbip/socket_io.h"

namespace qvx::usbip {

namespace {

// Returns false so that a bool function can report and leave in one statement; `error` may be
// null.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool write_sysfs(const std::string& path, const std::string& text, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return fail(error, "cannot open " + path + ": " + std::strerror(errno));
    // The result is kept instead of returned at once, so that the file is closed on this path too.
    const bool written = std::fputs(text.c_str(), f) >= 0;
    // The kernel reports a refused attach when the buffer is flushed.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        return fail(error, "writing \"" + text + "\" to " + path + ": " + std::strerror(errno));
    return true;
}

}  // namespace

std::optional<std::vector<ExportedDevice>> request_device_list(int fd, std::string* error) {
    if (!write_all(fd, encode_op_header({USBIP_VERSION, OP_REQ_DEVLIST, OP_STATUS_OK}))) {
        fail(error, "cannot send the device list request");
        return std::nullopt;
    }
    std::array<std::uint8_t, OP_HEADER_BYTES> op{};
    if (!read_exact(fd, op)) {
        fail(error, "no reply to the device list request");
        return std::nullopt;
    }
    const OpHeader header = decode_op_header(op);
    if (header.code != OP_REP_DEVLIST || header.status != OP_STATUS_OK) {
        fail(error, "unexpected reply " + std::to_string(header.code) + " status " +
                        std::to_string(header.status));
        return std::nullopt;
    }
    // The reply's length is known only while it is read: the count, then each device.
    std::vector<std::uint8_t> body(4);
    if (!read_exact(fd, body)) return std::nullopt;
    // Big-endian, like every number in the protocol.
    const std::uint32_t count = (std::uint32_t{body[0]} << 24) | (std::uint32_t{body[1]} << 16) |
                                (std::uint32_t{body[2]} << 8) | body[3];
    for (std::uint32_t n = 0; n < count; ++n) {
        // `body` collects the raw reply, count included, in the form that decode_devlist_body()
        // expects.
        const std::size_t at = body.size();
        body.resize(at + USBIP_DEVICE_BYTES);
        // The span is made after resize(), which may have moved the buffer.
        if (!read_exact(fd, std::span(body).subspan(at))) return std::nullopt;
        // The device's interface count, the last byte that encode_device() writes. It tells how
        // many interface records stand before the next device, so it must be read before going on.
        const std::uint8_t interfaces = body[at + 0x137];
        const std::size_t more = body.size();
        body.resize(more + interfaces * USBIP_INTERFACE_BYTES);
        if (!read_exact(fd, std::span(body).subspan(more))) return std::nullopt;
    }
    return decode_devlist_body(body);
}

std::optional<DeviceInfo> request_import(int fd, const std::string& busid, std::uint32_t* status,
                                         std::string* error) {
    if (!write_all(fd, encode_import_request(busid))) {
        fail(error, "cannot send the import request");
        return std::nullopt;
    }
    std::array<std::uint8_t, OP_HEADER_BYTES> op{};
    if (!read_exact(fd, op)) {
        fail(error, "no reply to the import request");
        return std::nullopt;
    }
    const OpHeader header = decode_op_header(op);
    // Stored before any check, so that the caller learns the status of a refused import as well.
    if (status) *status = header.status;
    if (header.code != OP_REP_IMPORT) {
        fail(error, "unexpected reply code " + std::to_string(header.code));
        return std::nullopt;
    }
    // A refusal is the header alone; waiting for a device record here would block.
    if (header.status != OP_STATUS_OK) {
        fail(error, "import of " + busid + " refused with status " + std::to_string(header.status));
        return std::nullopt;
    }
    std::array<std::uint8_t, USBIP_DEVICE_BYTES> device{};
    if (!read_exact(fd, device)) {
        fail(error, "the import reply was cut short");
        return std::nullopt;
    }
    DeviceInfo info = decode_device(device);
    // A bus id too long for its field is cut when the request is encoded, so a reply to it cannot
    // match and is refused here.
    if (info.busid != busid) {
        fail(error, "the server sent bus id " + info.busid + " for " + busid);
        return std::nullopt;
    }
    return info;
}

std::vector<VhciPort> parse_vhci_status(const std::string& text) {
    // "hub port sta spd dev      sockfd local_busid" and then one line per port, e.g.
    // "hs  0000 004 000 00000000 000000 0-0".
    std::vector<VhciPort> ports;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        VhciPort p;
        std::string port;
        std::string state;
        // Lines with fewer than three fields are skipped. The title line has enough of them, but
        // its first word is "hub", which the next test drops.
        if (!(fields >> p.hub >> port >> state)) continue;
        if (p.hub != "hs" && p.hub != "ss") continue;
        if (port.empty() || port[0] == '-') continue;  // no port number is negative
        try {
            // Read as decimal despite the leading zeros: "hs  0000 004" gives port 0 and state 4,
            // a free port. Text that is no number, or too large for int, throws and only that line
            // is dropped.
            p.port = std::stoi(port);
            p.state = std::stoi(state);
        } catch (const std::exception&) {
            continue;
        }
        ports.push_back(p);
    }
    return ports;
}

// The two hubs have separate ports: a SUPER device gets -1 when the "ss" ports are taken, even if
// "hs" ports are free.
int free_vhci_port(const std::vector<VhciPort>& ports, UsbSpeed speed) {
    const std::string hub = speed == UsbSpeed::SUPER ? "ss" : "hs";
    for (const auto& p : ports) {
        if (p.hub == hub && p.state == VHCI_PORT_FREE) return p.port;
    }
    return -1;
}

int vhci_attach(int fd, const DeviceInfo& device, std::string* error, const std::string& sysfs) {
    std::ifstream status_file(sysfs + "/status");
    if (!status_file) {
        fail(error, "no " + sysfs + "/status: is the vhci-hcd module loaded?");
        return -1;
    }
    std::stringstream text;
    text << status_file.rdbuf();
    // The port is picked from a snapshot of the status; the kernel has the last word, and its
    // refusal comes back as a write error.
    const int port = free_vhci_port(parse_vhci_status(text.str()), device.speed);
    if (port < 0) {
        fail(error, "no free vhci-hcd port");
        return -1;
    }
    // The line is "port fd devid speed" in decimal. The kernel looks `fd` up in the process that
    // writes the line, so it must be an open socket of this process.
    const std::string line = std::to_string(port) + " " + std::to_string(fd) + " " +
                             std::to_string(device.devid()) + " " +
                             std::to_string(static_cast<std::uint32_t>(device.speed));
    if (!write_sysfs(sysfs + "/attach", line, error)) return -1;
    return port;
}

bool vhci_detach(int port, std::string* error, const std::string& sysfs) {
    // The port is the number that vhci_attach() returned.
    return write_sysfs(sysfs + "/detach", std::to_string(port), error);
}

}  // namespace qvx::usbip
