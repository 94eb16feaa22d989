// qvx-usbip-attach: imports the simulated camera into this machine's vhci-hcd, as
// `usbip attach` does, for machines (the test guest) without the usbip tool.
#include <cstdio>
#include <string>

#include "sim/usbip/socket_io.h"
#include "sim/usbip/usbip_client.h"

namespace {

constexpr const char* USAGE =
    "usage: qvx-usbip-attach list HOST[:PORT]\n"
    "       qvx-usbip-attach attach HOST[:PORT] [BUSID]   (default bus id 1-1; prints the port)\n"
    "       qvx-usbip-attach detach PORT\n";

// Splits HOST[:PORT], with the default port when none is given: "cam:3241" gives "cam" and 3241.
// An IPv6 address needs its brackets, because otherwise the first colon ends the host.
bool split_host(const std::string& text, std::string& host, std::uint16_t& port) {
    port = qvx::usbip::USBIP_DEFAULT_PORT;
    std::string rest;
    if (!text.empty() && text.front() == '[') {  // [::1]:3240
        const auto close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        // Without a colon the position is npos, and substr() then takes the whole text.
        host = text.substr(0, colon);
        if (colon != std::string::npos) rest = text.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return false;
        try {
            const int p = std::stoi(rest.substr(1));
            // Checked as an int, before the cast to 16 bits could wrap 65536 to 0.
            if (p <= 0 || p > 65535) return false;
            port = static_cast<std::uint16_t>(p);
        } catch (const std::exception&) {
            return false;
        }
    }
    // Refuses a port on its own, such as ":3240", and empty brackets.
    return !host.empty();
}

}  // namespace

// Exit codes: 0 for success, 1 for wrong usage, 2 when detaching, connecting or a request to the
// server fails, 3 when the import worked but attaching to vhci did not.
int main(int argc, char** argv) {
    using namespace qvx::usbip;
    if (argc < 3) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    const std::string command = argv[1];
    std::string error;
    // Handled before the host is parsed, since its argument is a local port number and no server
    // is contacted.
    if (command == "detach") {
        // Stays -1 when the text is not a number. vhci_detach() is then skipped, `error` stays
        // empty and the message says "bad port".
        int port = -1;
        try {
            port = std::stoi(argv[2]);
        } catch (const std::exception&) {
        }
        if (port < 0 || !vhci_detach(port, &error)) {
            std::fprintf(stderr, "qvx-usbip-attach: detach %s: %s\n", argv[2],
                         error.empty() ? "bad port" : error.c_str());
            return 2;
        }
        return 0;
    }
    std::string host;
    std::uint16_t port = 0;
    if (!split_host(argv[2], host, port) || (command != "list" && command != "attach")) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    // The import request and vhci_attach() use this same connection, so it must stay open until
    // both are done.
    FileDescriptor fd = connect_tcp(host, port, &error);
    if (!fd.valid()) {
        std::fprintf(stderr, "qvx-usbip-attach: %s\n", error.c_str());
        return 2;
    }
    if (command == "list") {
        const auto devices = request_device_list(fd.get(), &error);
        if (!devices) {
            std::fprintf(stderr, "qvx-usbip-attach: %s\n", error.c_str());
            return 2;
        }
        for (const auto& d : *devices) {
            std::printf("%s %04x:%04x speed %u\n", d.device.busid.c_str(), d.device.vendor,
                        d.device.product, static_cast<unsigned>(d.device.speed));
        }
        return 0;
    }
    const std::string busid = argc >= 4 ? argv[3] : "1-1";
    const auto device = request_import(fd.get(), busid, nullptr, &error);
    if (!device) {
        std::fprintf(stderr, "qvx-usbip-attach: %s\n", error.c_str());
        return 2;
    }
    const int vhci_port = vhci_attach(fd.get(), *device, &error);
    if (vhci_port < 0) {
        std::fprintf(stderr, "qvx-usbip-attach: %s\n", error.c_str());
        return 3;
    }
    // The only output on stdout, and the number that "detach" takes; errors go to stderr.
    std::printf("%d\n", vhci_port);
    return 0;
}
