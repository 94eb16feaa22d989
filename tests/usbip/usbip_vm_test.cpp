// Boots Debian's kernel under qemu (software emulation), lets the guest import simulated
// cameras through vhci-hcd from camera servers on this machine, and checks what the guest's
// camera tool and link tests report. One boot serves every case of this program (a boot costs
// several seconds of emulation), so CTest runs the program as a single test.
//
// The guest reaches the servers only through qemu's restricted user network: each guest port
// of the camera host is forwarded to a fresh `qvx-usbip-camera --stdio` that qemu starts per
// connection, with the scenario's options (vm_scenarios.h). No packet leaves qemu.
//
// Skips, saying why, when qemu or its software emulator is missing, when no kernel package can
// be fetched, or without busybox-static.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sanitizer_build.h"
#include "tests/usbip/vm_scenarios.h"

namespace qvx::usbip::vm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace
// The scripts fetch-kernel.sh and make-initramfs.sh end with this status when the guest cannot run
// on this machine, which boot_and_run stores as skip_reason. Their other nonzero statuses become
// an error, which fails the tests.
constexpr int SKIP_STATUS = 77;
namespace {
#if QVX_ADDRESS_SANITIZER || QVX_THREAD_SANITIZER
// Sanitized programs start and run several times slower under emulation.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#if QVX_THREAD_SANITIZER
// Makes write_guest_extra produce TSAN_OPTIONS for the guest even when the variable is unset here,
// because the guest's own suppression list has to be named somewhere.
constexpr bool THREAD_SANITIZER = true;
#else
constexpr bool THREAD_SANITIZER = false;
#endif
// The whole guest run; it takes well under a minute on two cores (a few minutes sanitized).
constexpr auto VM_DEADLINE = SANITIZED ? 420s : 150s;

// Filled once by boot_and_run and only read by the tests afterwards. With skip_reason or error
// set, the remaining fields may be empty or partial, so REQUIRE_VM_RUN looks at those two before a
// test reads anything else.
struct VmRun {
    std::string skip_reason;  // not empty: the run could not happen here
    std::string error;        // not empty: the harness failed before or while running the guest
    // Keyed by step name. The guest's word is stored as it came, so SKIP can appear too, and a
    // step reported twice keeps its last verdict.
    std::map<std::string, std::string> results;  // shell steps: PASS or FAIL
    // Full names with the suite, such as GuestLink.TransferTimeOutEndsAStall, as GoogleTest prints
    // them.
    std::set<std::string> guest_passed;
    std::set<std::string> guest_failed;
    // Scenarios whose kill the guest asked for. A name is recorded whether or not a live server
    // was found.
    std::set<std::string> killed;
    std::vector<std::string> figures;  // boot, attach and throughput lines
    fs::path run_dir;
    fs::path console_log;
    bool finished = false;  // the guest reached its end and powered off
};

// A missing or unreadable file gives an empty string, the same as an empty file. Callers rely on
// this for optional logs and for the /proc entry of a process that has ended.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command through the shell; its standard output is returned, its status stored.
std::string run_command(const std::string& command, int& status) {
    // Line breaks at the end are trimmed before the return, so that a printed path can be used
    // directly as a path.
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        // The output is read to its end before pclose waits, since a command blocked on a full
        // pipe would never exit. A shell ended by a signal counts as 128, and a failed popen as
        // 127, the shell's own status for a command that is not found.
        const int raw = ::pclose(p);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    } else {
        status = 127;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string find_qemu() {
    // The environment variable wins and is taken unchecked; boot_and_run tests that the result can
    // be executed. An empty value counts as unset.
    if (const char* q = std::getenv("QVX_QEMU"); q && *q) return q;
    int status = 0;
    const std::string path = run_command("command -v qemu-system-x86_64", status);
    return status == 0 ? path : std::string();
}

// Paths end up inside qemu's option syntax and a shell-like split: keep them plain.
bool plain_path(const std::string& p) {
    return p.find_first_of(" ,'\"\\\t\n") == std::string::npos;
}

// A doubled comma stands for one literal comma inside a qemu option value, so "a,b" becomes "a,,b"
// and reaches the server as "a,b".
std::string escape_commas(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == ',') out += ',';
    }
    return out;
}

// The sanitizer options of this run, for the guest's programs (a sanitizer build runs them
// sanitized too): suppression files are copied along, and a thread-sanitizer build adds the
// guest's own list for libusb.
void write_guest_extra(const fs::path& dir, const fs::path& tools) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A shell fragment with one export line per variable, written for the guest to read.
    std::ofstream env(dir / "env");
    for (const std::string name :
         {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name.c_str());
        const bool thread = name == "TSAN_OPTIONS";
        // Variables unset here are left out, apart from TSAN_OPTIONS in a thread-sanitizer build.
        if (!value && !(thread && THREAD_SANITIZER)) continue;
        const std::string supp = name + ".supp";
        std::string options;
        bool has_suppressions = false;
        std::istringstream items(value ? value : "");
        std::string item;
        while (std::getline(items, item, ':')) {
            if (item.rfind("suppressions=", 0) == 0) {
                // 13 is the length of "suppressions=". Appending lets several lists of one
                // variable end up in the same file; it also means the folder must start empty,
                // which boot_and_run ensures by clearing the run folder first.
                std::ofstream(dir / supp, std::ios::app) << read_file(item.substr(13)) << '\n';
                // The path on this machine means nothing in the guest, so the item is pointed at
                // the copy. For example "a=1:suppressions=/x" in LSAN_OPTIONS becomes
                // "a=1:suppressions=/guest/LSAN_OPTIONS.supp".
                item = "suppressions=/guest/" + supp;
                has_suppressions = true;
            }
            options += (options.empty() ? "" : ":") + item;
        }
        if (thread && THREAD_SANITIZER) {
            std::ofstream(dir / supp, std::ios::app) << read_file(tools / "guest" / "tsan.supp");
            // If the loop already rewrote a suppressions item, it names this same file and the
            // lines just appended are covered; a second item would be redundant.
            if (!has_suppressions)
                options +=
                    (options.empty() ? "" : ":") + std::string("suppressions=/guest/") + supp;
        }
        env << "export " << name << "='" << options << "'\n";
    }
}

// Returns 0 when the file is missing or holds no number, a value kill_server refuses.
pid_t read_pid(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Only a process that still is one of our servers (a pid may be reused).
bool is_camera_server(pid_t pid) {
    // The arguments in cmdline are separated by zero bytes, which std::string keeps, so the search
    // covers the whole command line. A process that is gone reads as empty and gives false.
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.find("qvx-usbip-camera") != std::string::npos;
}

void kill_server(const fs::path& pid_file) {
    const pid_t pid = read_pid(pid_file);
    // kill with 0 or a negative number would signal whole process groups, this test's own
    // included, and 1 is init; hence the lower bound.
    if (pid > 1 && is_camera_server(pid)) ::kill(pid, SIGKILL);
}

// Sorts one console line into the run record. Lines with the mark come from the guest's script and
// may act on this machine by killing a server; the others are searched for GoogleTest results.
void handle_line(const std::string& line, VmRun& run) {
    // The mark may stand anywhere in the line, so kernel or program text printed in front of it
    // does not hide the message.
    const auto mark = line.find(VM_MARK);
    if (mark != std::string::npos) {
        const std::string rest = line.substr(mark + VM_MARK.size());
        if (rest.rfind(VM_KILL, 0) == 0) {
            const std::string name = rest.substr(VM_KILL.size());
            // The name becomes part of a file path, so only names in the scenario table are
            // accepted; a garbled one is ignored.
            if (find_scenario(name)) {
                kill_server(run.run_dir / (name + ".pid"));
                run.killed.insert(name);
            }
        } else if (rest.rfind(VM_RESULT, 0) == 0) {
            std::istringstream fields(rest.substr(VM_RESULT.size()));
            std::string name;
            std::string verdict;
            fields >> name >> verdict;
            run.results[name] = verdict;
        } else if (rest.rfind("booted", 0) == 0 || rest.rfind("attached", 0) == 0 ||
                   rest.rfind("bench", 0) == 0 || rest.rfind("link tests", 0) == 0 ||
                   rest.rfind("done", 0) == 0) {
            run.figures.push_back(rest);
        }
        // A marked line ends here even if its keyword is unknown, so it is never taken for a
        // GoogleTest line.
        return;
    }
    // GoogleTest's own lines from the guest's link tests.
    auto case_after = [&](const char* tag) -> std::string {
        const auto at = line.find(tag);
        if (at == std::string::npos) return {};
        std::istringstream rest(line.substr(at + std::strlen(tag)));
        std::string name;
        rest >> name;
        // GoogleTest uses the same tags for totals, such as "[  FAILED  ] 2 tests, listed below:".
        // The first word there is "2", which has no dot and is dropped, while "GuestLink.X (12
        // ms)" yields "GuestLink.X".
        return name.find('.') == std::string::npos ? std::string() : name;
    };
    if (auto name = case_after("[       OK ] "); !name.empty()) run.guest_passed.insert(name);
    // GoogleTest repeats failed names in its closing summary; a set takes the repetition without
    // harm.
    if (auto name = case_after("[  FAILED  ] "); !name.empty()) run.guest_failed.insert(name);
}

// Works in stages: find qemu, prepare the run folder, kernel and initramfs, start qemu, follow its
// console, then clear up the servers. Whatever this machine lacks returns early with skip_reason,
// and a stage that breaks sets error.
VmRun boot_and_run() {
    VmRun run;
    const std::string qemu = find_qemu();
    if (qemu.empty() || ::access(qemu.c_str(), X_OK) != 0) {
        run.skip_reason = "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)";
        return run;
    }
    int status = 0;
    // The error stream is merged in so that the skip message shows whatever qemu printed.
    const std::string accels = run_command("'" + qemu + "' -accel help 2>&1", status);
    if (accels.find("tcg") == std::string::npos) {
        run.skip_reason = "qemu has no software emulation (tcg): " + accels;
        return run;
    }

    run.run_dir = QVX_VM_RUN_DIR;
    // The folder's path goes into qemu's option string for every scenario, so a build folder with
    // a blank or comma in its path is replaced by a fresh one under /tmp.
    if (!plain_path(run.run_dir.string())) {
        char temp[] = "/tmp/qvx-usbip-vm.XXXXXX";
        if (!::mkdtemp(temp)) {
            run.error = "cannot make a run folder";
            return run;
        }
        run.run_dir = temp;
    }
    std::error_code ec;
    // Results of an earlier run must go: the tests read logs and traces by fixed names and would
    // otherwise judge old ones, and old pid files would name processes of the past.
    fs::remove_all(run.run_dir, ec);
    fs::create_directories(run.run_dir, ec);
    run.console_log = run.run_dir / "console.log";

    const std::string tools = QVX_VM_TOOLS_DIR;
    // The script prints the folder that holds vmlinux. Its messages go to a file, because standard
    // output has to carry the path alone.
    const std::string kernel = run_command(
        "'" + tools + "/fetch-kernel.sh' 2>'" + (run.run_dir / "fetch.err").string() + "'", status);
    if (status == SKIP_STATUS) {
        run.skip_reason =
            "no Debian kernel package for the guest: " + read_file(run.run_dir / "fetch.err");
        return run;
    }
    if (status != 0 || kernel.empty()) {
        run.error = "fetch-kernel.sh failed: " + read_file(run.run_dir / "fetch.err");
        return run;
    }
    const fs::path initramfs = run.run_dir / "initramfs.cpio";
    std::string programs;
    for (const char* program : {QVX_GUEST_QVXCAM, QVX_GUEST_ATTACH, QVX_GUEST_TEST}) {
        programs += " '" + std::string(program) + "'";
    }
    // With the usbip tool on this machine, the guest also imports a camera with it, as a
    // desktop user would.
    const std::string usbip_tool =
        run_command("command -v usbip || ls /usr/sbin/usbip 2>/dev/null", status);
    // Optional: without the tool the initramfs is built all the same, and the usbip_attach step
    // may then report SKIP.
    if (status == 0 && !usbip_tool.empty()) programs += " '" + usbip_tool + "'";
    // Has to come before make-initramfs.sh, which is told of this folder through
    // QVX_VM_GUEST_EXTRA.
    write_guest_extra(run.run_dir / "guest-extra", tools);
    run_command("QVX_VM_GUEST_EXTRA='" + (run.run_dir / "guest-extra").string() + "' '" + tools +
                    "/make-initramfs.sh' '" + initramfs.string() + "' '" + kernel + "'" + programs +
                    " 2>'" + (run.run_dir / "initramfs.err").string() + "'",
                status);
    if (status == SKIP_STATUS) {
        run.skip_reason = read_file(run.run_dir / "initramfs.err");
        return run;
    }
    if (status != 0) {
        run.error = "make-initramfs.sh failed: " + read_file(run.run_dir / "initramfs.err");
        return run;
    }

    const std::string server = QVX_CAMERA_SERVER;
    // Checked only now because the shell commands above put these paths in single quotes, while
    // qemu's forwarding command offers no such quoting here.
    if (!plain_path(server) || !plain_path(kernel)) {
        run.error =
            "the build or cache folder has a blank or comma in its path: " + server + " " + kernel;
        return run;
    }
    std::string netdev = "user,id=n0,restrict=on";
    for (const auto& s : VM_SCENARIOS) {
        // The scenario's name is the stem of its .log, .pid, .trace and .err files. handle_line
        // and the tests at the end build the same names, so they must change together.
        const std::string base = (run.run_dir / std::string(s.name)).string();
        std::string options = std::string(s.options);
        // The log joins the scenario's options with a single comma, and escape_commas doubles all
        // of them below. Options of "speed=full" thus go to qemu as "speed=full,,log=..." and stay
        // one argument of the server.
        options += (options.empty() ? "" : ",") + std::string("log=") + base + ".log";
        netdev += ",guestfwd=tcp:" + std::string(VM_HOST_ADDRESS) + ":" + std::to_string(s.port) +
                  "-cmd:" + server + " --stdio --pid-file " + base + ".pid --trace " + base +
                  ".trace --error-log " + base + ".err " + escape_commas(options);
    }
    // The serial port is the guest's console and goes to qemu's standard output, which is the pipe
    // read below. panic=-1 makes a crashed kernel reboot at once and -no-reboot turns that into
    // qemu's exit, so a panic ends the run early instead of using up the deadline.
    std::vector<std::string> args = {qemu,
                                     "-accel",
                                     "tcg",
                                     "-m",
                                     "768",
                                     "-smp",
                                     "2",
                                     "-nodefaults",
                                     "-no-user-config",
                                     "-display",
                                     "none",
                                     "-serial",
                                     "stdio",
                                     "-no-reboot",
                                     "-kernel",
                                     kernel + "/vmlinux",
                                     "-initrd",
                                     initramfs.string(),
                                     "-append",
                                     "console=ttyS0 quiet panic=-1 qvx.mode=test",
                                     "-netdev",
                                     netdev,
                                     "-device",
                                     "virtio-net-pci,netdev=n0"};

    int pipe_fds[2];
    // Close-on-exec keeps the original descriptors out of qemu. The copies dup2 makes on 1 and 2
    // do not carry the flag and stay open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        run.error = "pipe failed";
        return run;
    }
    const auto started = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // With the serial port on stdio, qemu would otherwise read the input of whoever runs the
        // test.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which must stay alive and unchanged until
        // execv.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent's copy of the write end is closed before this point; while it was open, the read
    // below could never see the end of the output.
    if (child < 0) {
        ::close(pipe_fds[0]);
        run.error = "fork failed";
        return run;
    }

    std::ofstream console(run.console_log);
    // Holds the start of a line whose end has not arrived, since a read can stop anywhere. After
    // "ab\ncd" the line "ab" is handled and "cd" waits.
    std::string pending;
    bool timed_out = false;
    for (;;) {
        // Computed anew on each round from the start time, so a guest that keeps printing cannot
        // stretch the deadline.
        const auto left = VM_DEADLINE - (Clock::now() - started);
        if (left <= 0s) {
            timed_out = true;
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(
            &p, 1,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        if (ready < 0 && errno == EINTR) continue;
        // When poll runs out of time it returns 0, and the check at the top of the loop then ends
        // the run.
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // qemu has ended
        console.write(buffer, n);
        // Flushed after each piece so that the log is up to date even if this program is stopped
        // in the middle.
        console.flush();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            // A serial console ends its lines with "\r\n"; a leftover '\r' would stick to the end
            // of names taken from the line, such as the scenario to kill.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find(std::string(VM_MARK) + "done") != std::string::npos) run.finished = true;
            handle_line(line, run);
        }
    }
    ::close(pipe_fds[0]);
    // Only a run past its deadline needs the kill. In the other case qemu has closed its output,
    // and waitpid just collects it.
    if (timed_out) ::kill(child, SIGKILL);
    int child_status = 0;
    ::waitpid(child, &child_status, 0);
    if (timed_out)
        run.error = "the guest did not finish within " + std::to_string(VM_DEADLINE.count()) + " s";

    // Each server ends when its connection closes, and qemu closing closes them all; anything
    // still there after a grace period is ended here, so that the run leaves no process behind.
    const auto grace = Clock::now() + 5s;
    for (const auto& s : VM_SCENARIOS) {
        const fs::path pid_file = run.run_dir / (std::string(s.name) + ".pid");
        // The wait ends as soon as the pid file is gone or its process is no longer a camera
        // server, so a normal run hardly pauses here.
        while (fs::exists(pid_file) && is_camera_server(read_pid(pid_file)) &&
               Clock::now() < grace) {
            std::this_thread::sleep_for(50ms);
        }
        // kill_server looks at the process once more, so a server that ended during the wait is
        // not signalled.
        if (fs::exists(pid_file)) kill_server(pid_file);
        fs::remove(pid_file, ec);  // a killed server leaves its file behind
    }
    run.figures.push_back(
        "whole run " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()) +
        " ms");
    return run;
}

const VmRun& vm_run() {
    // The first caller boots the guest and everyone after that gets the same record. Which test
    // comes first does not matter, and a filtered run of one test still boots.
    static const VmRun run = [] {
        VmRun r = boot_and_run();
        if (!r.skip_reason.empty())
            std::printf("[ vm      ] SKIPPED, the guest cannot run here: %s\n",
                        r.skip_reason.c_str());
        for (const auto& f : r.figures) std::printf("[ vm      ] %s\n", f.c_str());
        if (!r.console_log.empty()) std::printf("[ vm      ] console: %s\n", r.console_log.c_str());
        std::fflush(stdout);
        return r;
    }();
    return run;
}

// Declares the named reference in the test itself. The skip and the assertion both return from the
// enclosing function, so this must stand directly in a test body, ahead of any use of the record.
#define REQUIRE_VM_RUN(run)                                        \
    const VmRun& run = vm_run();                                   \
    if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason; \
    ASSERT_TRUE(run.error.empty()) << run.error << " (console: " << run.console_log << ")"

// --- The camera tool in the guest --------------------------------------------------------------

struct ToolStep {
    // Must equal the name the guest reports, since it is the key into results. It also becomes
    // part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* what;
};

class GuestToolStep : public testing::TestWithParam<ToolStep> {};

TEST_P(GuestToolStep, Passes) {
    REQUIRE_VM_RUN(run);
    const auto it = run.results.find(GetParam().name);
    // A step that was never reported is told apart from one that failed: it usually points to a
    // guest that stopped before reaching it.
    ASSERT_NE(it, run.results.end())
        << GetParam().what << ": the guest never reported this step (console: " << run.console_log
        << ")";
    if (it->second == "SKIP")
        GTEST_SKIP() << GetParam().what << ": the usbip tool is not installed here";
    EXPECT_EQ(it->second, "PASS") << GetParam().what << " (look for [" << GetParam().name << "] in "
                                  << run.console_log << ")";
}

INSTANTIATE_TEST_SUITE_P(
    UsbipVm, GuestToolStep,
    testing::Values(
        ToolStep{"usbip_attach", "the usbip tool imports the camera"},
        ToolStep{"tool_status", "qvxcam status reports high speed and valid state words"},
        ToolStep{"tool_query", "qvxcam query gets the zoom reply"},
        ToolStep{"tool_zoom", "qvxcam zoom tele moves the zoom"},
        ToolStep{"tool_send", "qvxcam send posts lamp on"},
        ToolStep{"tool_lamp", "the camera's state shows the lamp on afterwards"},
        ToolStep{"tool_full_speed", "qvxcam status reports full speed with speed=full"},
        ToolStep{"tool_unplug", "a camera unplugged during the zoom gives the link's failure"},
        ToolStep{"guest_link_test", "the link tests in the guest all pass"}),
    [](const testing::TestParamInfo<ToolStep>& case_info) {
        return std::string(case_info.param.name);
    });

// --- The link tests in the guest ---------------------------------------------------------------

class GuestLinkCase : public testing::TestWithParam<const char*> {};

// Two separate checks: the case must not have failed, and it must have appeared at all. A guest
// that dies in the middle of a case prints neither result, and only the second check notices.
TEST_P(GuestLinkCase, Passes) {
    REQUIRE_VM_RUN(run);
    const std::string name = std::string("GuestLink.") + GetParam();
    EXPECT_FALSE(run.guest_failed.count(name))
        << name << " failed in the guest (console: " << run.console_log << ")";
    EXPECT_TRUE(run.guest_passed.count(name) || run.guest_failed.count(name))
        << name << " never ran in the guest (console: " << run.console_log << ")";
}

// These names repeat those of the guest's test program. A case renamed there shows up here as one
// that never ran, until this list follows.
INSTANTIATE_TEST_SUITE_P(UsbipVm, GuestLinkCase,
                         testing::Values("HighSpeedEndpointListMatchesTheDescriptors",
                                         "FramesOfEverySizeArriveWholeAndMatchTheScene",
                                         "FullSpeedChunksMatchTheScene",
                                         "StalledReadIsAbortedAndTheNextTransfersWork",
                                         "TransferTimeOutEndsAStall",
                                         "KilledServerFailsThePendingReadWithinTheWatchdog",
                                         "UnplugAfterFramesFailsTheNextRead",
                                         "TimedUnplugFailsAPendingReadWithinTheWatchdog"),
                         [](const testing::TestParamInfo<const char*>& case_info) {
                             return std::string(case_info.param);
                         });

// --- What the cameras saw ---------------------------------------------------------------------

TEST(UsbipVm, GuestPoweredOffAtTheEnd) {
    REQUIRE_VM_RUN(run);
    EXPECT_TRUE(run.finished) << "the guest's console has no end mark (console: " << run.console_log
                              << ")";
}

TEST(UsbipVm, ToolCommandsReachedTheCamera) {
    REQUIRE_VM_RUN(run);
    const std::string log = read_file(run.run_dir / "tool.log");
    // The readiness polls, the zoom held and stopped, the lamp switched on.
    for (const char* word : {"00610000", "00690000", "00260005", "002F0005", "00030005"}) {
        EXPECT_NE(log.find(word), std::string::npos) << word << " is not in the camera's log:\n"
                                                     << log;
    }
}

TEST(UsbipVm, FullFrameTravelledAsOneBulkRequest) {
    REQUIRE_VM_RUN(run);
    const std::string trace = read_file(run.run_dir / "frames.trace");
    // 1,572,864 bytes are 1.5 MiB. A transfer split into pieces would leave only smaller lengths
    // in the trace, so both the request and the reply are matched at full size.
    EXPECT_NE(trace.find("ep=6 in length=1572864"), std::string::npos)
        << "no single 1,572,864-byte request";
    EXPECT_NE(trace.find("actual=1572864"), std::string::npos) << "no whole-frame reply";
}

TEST(UsbipVm, KilledServersWereKilled) {
    REQUIRE_VM_RUN(run);
    EXPECT_TRUE(run.killed.count("tool_unplug"))
        << "the guest never asked to kill the tool's camera";
    EXPECT_TRUE(run.killed.count("killed")) << "the guest never asked for the kill";
    const std::string trace = read_file(run.run_dir / "killed.trace");
    // Shows that a read was waiting at the server, so the kill is known to have met a pending
    // transfer and not an idle link.
    EXPECT_NE(trace.find("hold seq="), std::string::npos) << "the server never held a read";
}

TEST(UsbipVm, StalledReadWasUnlinkedWithoutAReply) {
    REQUIRE_VM_RUN(run);
    const std::string trace = read_file(run.run_dir / "stall_abort.trace");
    const auto hold = trace.find("hold seq=");
    ASSERT_NE(hold, std::string::npos) << "the server never held a read";
    // 9 is the length of "hold seq=". From "hold seq=42" the next word is "42", and the checks
    // below look for that request alone.
    std::istringstream rest(trace.substr(hold + 9));
    std::string seq;
    rest >> seq;
    // -104 is -ECONNRESET on Linux, the status with which USB/IP reports a request as unlinked.
    EXPECT_NE(trace.find("of seq=" + seq + " status=-104"), std::string::npos)
        << "the held read " << seq << " was not unlinked with -ECONNRESET:\n"
        << trace;
    // The blank after the number keeps 42 from matching a reply to 420.
    EXPECT_EQ(trace.find("ret_submit seq=" + seq + " "), std::string::npos)
        << "the unlinked read got a reply";
}

TEST(UsbipVm, ServersReportedNoErrors) {
    REQUIRE_VM_RUN(run);
    // Under a sanitizer build the servers run sanitized too; their reports land here.
    for (const auto& s : VM_SCENARIOS) {
        // A server that wrote no error file reads as empty and passes.
        const std::string errors = read_file(run.run_dir / (std::string(s.name) + ".err"));
        for (const char* bad : {"Sanitizer", "runtime error", "terminate called"}) {
            EXPECT_EQ(errors.find(bad), std::string::npos) << s.name << ".err:\n" << errors;
        }
    }
}

}  // namespace

// Lets main ask about the skip. It goes through vm_run, so it would boot the guest if no test had
// done so yet.
bool vm_skipped() {
    return !vm_run().skip_reason.empty();
}

}  // namespace qvx::usbip::vm

// A run that could not boot the guest at all ends with CTest's skip status, so that it shows
// as skipped and never as passed.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // GoogleTest counts skipped tests as success, so a run that skipped everything returns 0 here
    // and needs the extra question. The order matters: a failure keeps its own status, and a
    // filter that selects no test stops the chain before vm_skipped could boot a guest.
    if (result == 0 && testing::UnitTest::GetInstance()->test_to_run_count() > 0 &&
        qvx::usbip::vm::vm_skipped()) {
        return qvx::usbip::vm::SKIP_STATUS;
    }
    return result;
}
