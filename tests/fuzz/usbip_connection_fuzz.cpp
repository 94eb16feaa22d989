// One whole connection to the USB/IP camera server, with the simulated camera's firmware behind
// it: the input is what a client sends, from the operation request on. The first byte says how
// the client behaves, the second which camera it meets:
//   byte 0, bit 0: the client never reads a reply; bit 1: it keeps the connection open after
//                  its last byte (the server's time-outs must end it)
//   byte 1: the camera's faults, one of CAMERAS below
// Every connection must end by itself, without a crash, a leak or a sanitizer report; the
// time-outs are milliseconds so that each input stays short.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <thread>

#include "sim/sim_options.h"
#include "sim/usbip/firmware_camera.h"
#include "sim/usbip/socket_io.h"
#include "sim/usbip/usbip_server.h"

namespace {

using namespace qvx::usbip;

constexpr std::array<const char*, 6> CAMERAS = {
    "",
    "unplug_after_frames=1",
    "stall_after_frames=0",
    "unplug_after_ms=0",
    "speed=full",
    "stall_after_frames=1,unplug_after_frames=3",
};

ExportSetup export_for(std::uint8_t choice) {
    std::string options = "busy=0,throughput=unlimited,control_us=0";
    if (const char* faults = CAMERAS[choice % CAMERAS.size()]; *faults != '\0')
        options += std::string(",") + faults;
    const auto parsed = qvx::sim::SimOptions::parse(options, nullptr);
    if (!parsed) std::abort();
    ExportSetup setup = camera_export(*parsed);
    setup.limits.max_owed_bytes = 4 * std::size_t{MAX_BULK_REPLY};
    setup.limits.handshake_timeout_ms = 20;
    setup.limits.idle_timeout_ms = 20;
    setup.limits.write_timeout_ms = 20;
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool reads_replies = (data[0] & 1) == 0;
    const bool keeps_open = (data[0] & 2) != 0;
    const std::span<const std::uint8_t> sent(data + 2, size - 2);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    FileDescriptor client(fds[0]);
    UsbipServer server(export_for(data[1]));
    std::thread served([&server, fd = fds[1]] { server.serve(FileDescriptor(fd)); });
    std::thread writer([&] {
        write_all(client.get(), sent);  // fails once the server has closed: that is fine
        if (!keeps_open) ::shutdown(client.get(), SHUT_WR);
    });
    if (reads_replies) {
        std::array<std::uint8_t, 65536> sink;
        while (::recv(client.get(), sink.data(), sink.size(), 0) > 0) {
        }
    }
    served.join();  // ends by the client's end of stream, a protocol error or a time-out
    writer.join();
    return 0;
}
