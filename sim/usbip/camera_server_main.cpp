// qvx-usbip-camera: the simulated camera as a USB/IP device, so that the real programs can use
// it through the kernel's USB stack (vhci-hcd) and libusb, without the hardware.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvx_version.h"
#include "sim/sim_options.h"
#include "sim/usbip/camera_descriptors.h"
#include "sim/usbip/firmware_camera.h"
#include "sim/usbip/usbip_server.h"

namespace {

// Printed in full on --help and again after an argument error. The idle timeout of 120 s named
// here is plain text, while the real default is computed in Arguments from ServerLimits, so the
// two have to be changed together.
constexpr const char* USAGE =
    "usage: qvx-usbip-camera [--listen ADDRESS | --stdio] [--once] [--busid ID]\n"
    "                        [--idle-timeout S] [--pid-file FILE] [--trace FILE]\n"
    "                        [--error-log FILE] [OPTIONS]\n"
    "       qvx-usbip-camera --help | --version\n"
    "Exports the simulated camera (04b4:1004) as a USB/IP device.\n"
    "  --listen ADDRESS  127.0.0.1:PORT (default 127.0.0.1:3240), [::1]:PORT or unix:PATH\n"
    "  --stdio           serve the one connection on standard input, a connected socket\n"
    "                    (qemu's guestfwd, inetd); nothing is written to standard output\n"
    "  --once            end when the first import ends (unplug, detach)\n"
    "  --busid ID        the bus id to import (default 1-1)\n"
    "  --idle-timeout S  unplug an importer that sends nothing for S seconds (default 120;\n"
    "                    0: never), so that a silent one does not keep the camera\n"
    "  --pid-file FILE   write the process id there while running\n"
    "  --trace FILE      one line per USB/IP command and reply\n"
    "  --error-log FILE  messages go there instead of standard error\n"
    "  OPTIONS           the simulated camera's options, e.g. speed=full,busy=20,log=cam.log\n"
    "Attach it with: usbip attach -r 127.0.0.1 -b 1-1  (needs the vhci-hcd module)\n";

// What the command line sets, with the defaults that hold when an argument is absent. An empty
// file name means that the feature is off.
struct Arguments {
    std::string listen = "127.0.0.1:3240";
    bool stdio = false;
    bool once = false;
    std::string busid = "1-1";
    // Taken from the server's own limits, so the default lives in one place. It is held in whole
    // seconds and turned back into milliseconds in main().
    std::uint32_t idle_timeout_s = qvx::usbip::ServerLimits{}.idle_timeout_ms / 1000;
    std::string pid_file;
    std::string trace_file;
    std::string error_log;
    std::string options;
};

// Fills `a` from left to right, so a repeated argument overrides the earlier one, except the
// camera options, which add up. On false, `error` holds the reason and `a` may be partly filled.
// Only the bus id and the idle timeout are checked here; the listen address and the camera options
// are parsed in main().
bool parse_arguments(int argc, char** argv, Arguments& a, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value and moves `i` past it, so the loop does not read it
        // again as an argument. A value may begin with a dash: after --trace, the text "--once" is
        // a file name.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (arg == "--listen") {
            if (!value(a.listen)) return false;
        } else if (arg == "--stdio") {
            a.stdio = true;
        } else if (arg == "--once") {
            a.once = true;
        } else if (arg == "--busid") {
            if (!value(a.busid)) return false;
        } else if (arg == "--idle-timeout") {
            std::string text;
            if (!value(text)) return false;
            unsigned long seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            constexpr unsigned long MAX_SECONDS = 4'294'967;  // what fits in 32-bit milliseconds
            // The whole text must be a number: "12s" stops before the end, "-5" does not parse as
            // unsigned, and a number too large for the type sets ec. The upper limit protects the
            // later multiplication by 1000: 4294967 s gives 4294967000 ms, below 2^32, while
            // 4294968 s would wrap.
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
                seconds > MAX_SECONDS) {
                error = "--idle-timeout needs 0 to " + std::to_string(MAX_SECONDS) +
                        " seconds, got \"" + text + "\"";
                return false;
            }
            a.idle_timeout_s = static_cast<std::uint32_t>(seconds);
        } else if (arg == "--pid-file") {
            if (!value(a.pid_file)) return false;
        } else if (arg == "--trace") {
            if (!value(a.trace_file)) return false;
        } else if (arg == "--error-log") {
            if (!value(a.error_log)) return false;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown argument " + arg;
            return false;
        } else if (a.options.empty()) {
            // Camera options may come as several words, joined with commas into the single list
            // that SimOptions::parse() reads: "speed=full" "busy=20" becomes "speed=full,busy=20".
            a.options = arg;
        } else {
            a.options += "," + arg;
        }
    }
    // The comparison is >= because the fixed-size protocol field needs one byte for the
    // terminating zero.
    if (a.busid.empty() || a.busid.size() >= qvx::usbip::USBIP_BUSID_BYTES) {
        error = "the bus id must have 1 to 31 characters";
        return false;
    }
    return true;
}

// Ends the server on SIGINT, SIGTERM and SIGHUP: every connection is shut down, which the
// importing kernel sees as the camera being unplugged.
class SignalWatch {
  public:
    explicit SignalWatch(qvx::usbip::UsbipServer& server) {
        sigset_t set = signals();
        // Blocked before the thread starts, so that it inherits the mask and the signals stay
        // pending until sigtimedwait() collects them. Unblocked, their default action would end
        // the process without an orderly stop. Threads that this one starts later inherit the mask
        // too.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        thread_ = std::thread([this, &server, set] {
            // A wait of 100 ms at a time, so the destructor is held up by about that long at most
            // before the thread sees done_.
            const timespec tick{0, 100'000'000};
            while (!done_.load()) {
                // A time-out returns -1 and just loops. The loop also goes on after a signal, so
                // stop() can be called more than once.
                if (sigtimedwait(&set, nullptr, &tick) > 0) server.stop();
            }
        });
    }
    // The flag must be set before the join, or the thread would never leave its loop. Once this
    // returns, nothing uses the server reference any more.
    ~SignalWatch() {
        done_.store(true);
        thread_.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    static sigset_t signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        return set;
    }
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

// Returns 0 after serving or printing help, 1 for bad arguments or a file or socket that cannot be
// used, and 2 when listening fails.
int main(int argc, char** argv) {
    // Writing to a connection that the peer has closed then gives an error on that call instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    Arguments args;
    std::string error;
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::printf("qvx-usbip-camera %s\n", QVX_VERSION);
        return 0;
    }
    if (!parse_arguments(argc, argv, args, error)) {
        std::fprintf(stderr, "qvx-usbip-camera: %s\n%s", error.c_str(), USAGE);
        return 1;
    }
    // In stdio mode standard error may be the connection itself (qemu hands the same socket to
    // all three): a stray message there would corrupt the protocol.
    if (!args.error_log.empty() || args.stdio) {
        const char* target = args.error_log.empty() ? "/dev/null" : args.error_log.c_str();
        // freopen() closes the old stream even when it fails, so there is nowhere left to print a
        // reason. The camera options are parsed after this point, so their errors go to the new
        // target.
        if (!std::freopen(target, "a", stderr)) return 1;
        // Line buffering puts each message in the log as soon as its line ends. It has to be set
        // before the first write to the reopened stream.
        std::setvbuf(stderr, nullptr, _IOLBF, 0);
    }
    const auto options = qvx::sim::SimOptions::parse(args.options, &error);
    if (!options) {
        std::fprintf(stderr, "qvx-usbip-camera: %s\n", error.c_str());
        return 1;
    }

    // The trace callback keeps a bare pointer to this file and a reference to the mutex. Both are
    // declared before the setup and the server so that they are destroyed after them.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file(nullptr, &std::fclose);
    std::mutex trace_mutex;
    qvx::usbip::ExportSetup setup = qvx::usbip::camera_export(*options, args.busid);
    setup.limits.idle_timeout_ms = args.idle_timeout_s * 1000;
    if (!args.trace_file.empty()) {
        trace_file.reset(std::fopen(args.trace_file.c_str(), "a"));
        if (!trace_file) {
            std::fprintf(stderr, "qvx-usbip-camera: cannot write %s: %s\n", args.trace_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
        setup.trace = [&trace_mutex, f = trace_file.get()](const std::string& line) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // The lock keeps the lines of several threads whole, and the flush makes each one
            // visible at once. The time has six decimals: 5 s and 42000 ns print as 5.000042.
            std::lock_guard lock(trace_mutex);
            std::fprintf(f, "%ld.%06ld %s\n", static_cast<long>(ts.tv_sec), ts.tv_nsec / 1000,
                         line.c_str());
            std::fflush(f);
        };
    }

    qvx::usbip::FileDescriptor listener;
    qvx::usbip::FileDescriptor connection;
    if (args.stdio) {
        int type = 0;
        socklen_t len = sizeof type;
        // getsockopt() fails on a terminal, file or pipe, and the type check turns away datagram
        // sockets, which do not carry a byte stream.
        if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
            std::fprintf(
                stderr,
                "qvx-usbip-camera: --stdio needs a connected stream socket on standard input\n");
            return 1;
        }
        // The server gets a duplicate numbered 3 or higher, so descriptor 0 stays occupied and no
        // file opened later can become standard input.
        connection.reset(fcntl(0, F_DUPFD_CLOEXEC, 3));
    } else {
        qvx::usbip::ListenAddress address;
        if (!qvx::usbip::ListenAddress::parse(args.listen, address, &error)) {
            std::fprintf(stderr, "qvx-usbip-camera: %s\n", error.c_str());
            return 1;
        }
        listener = qvx::usbip::listen_on(address, &error);
        if (!listener.valid()) {
            std::fprintf(stderr, "qvx-usbip-camera: cannot listen on %s: %s\n",
                         address.describe().c_str(), error.c_str());
            return 2;
        }
        // Port 0 lets the kernel choose a free port. The chosen one is read back before the
        // message below, which would otherwise show 0.
        if (address.kind != qvx::usbip::ListenAddress::Kind::UNIX && address.port == 0) {
            address.port = qvx::usbip::bound_port(listener.get());
        }
        std::fprintf(stderr, "qvx-usbip-camera: camera %04x:%04x at %s speed%s, bus id %s, on %s\n",
                     qvx::usbip::CAMERA_VENDOR_ID, qvx::usbip::CAMERA_PRODUCT_ID,
                     setup.speed == qvx::usbip::UsbSpeed::HIGH ? "high" : "full",
                     setup.present ? "" : " (absent: nothing exported)", setup.busid.c_str(),
                     address.describe().c_str());
    }
    // Written only after the socket is ready, so none of the early returns above leaves a pid file
    // behind.
    if (!args.pid_file.empty()) {
        if (std::FILE* f = std::fopen(args.pid_file.c_str(), "w")) {
            std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
            std::fclose(f);
        }
    }

    qvx::usbip::ConnectionEnd end;
    {
        qvx::usbip::UsbipServer server(setup);
        SignalWatch signals(server);
        end = args.stdio ? server.serve(std::move(connection))
                         : server.run(std::move(listener), args.once);
    }
    std::fprintf(stderr, "qvx-usbip-camera: %s\n", qvx::usbip::describe(end));
    if (!args.pid_file.empty()) unlink(args.pid_file.c_str());
    return 0;
}
