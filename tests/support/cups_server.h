#pragma once

// A print server of the test's own: cupsd with its configuration, spool, cache and log folders
// under a scratch folder, listening on a local socket only (never the machine's server), with
// queues that write every job into a folder: the job's title, options and document, by a small
// backend of ours. Clients find it through CUPS_SERVER, which start() sets; it must run before
// anything asks the print service (libcups reads CUPS_SERVER once per thread).
//
// Runs as root (the backend then runs as the unprivileged "lp" user, so the job folder is open
// to all) and as a normal user alike.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qvx::test {

inline constexpr const char* CUPSD_PROGRAM = "/usr/sbin/cupsd";
inline constexpr const char* CUPS_EXEC_PROGRAM = "/usr/lib/cups/daemon/cups-exec";

struct CupsQueue {
    std::string name;
    bool accepting = true;
    bool is_default = false;
};

// One finished job as the backend wrote it.
struct CupsJob {
    std::string title;
    std::string options;
    std::string copies;
    std::filesystem::path document;
};

class CupsServer {
  public:
    explicit CupsServer(std::filesystem::path root) : root_(std::move(root)) {}
    ~CupsServer() { stop(); }
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Why the server cannot run here; empty when it can.
    static std::string missing() {
        if (::access(CUPSD_PROGRAM, X_OK) != 0)
            return "cupsd is not installed (Debian: cups-daemon)";
        if (::access(CUPS_EXEC_PROGRAM, X_OK) != 0) return "cups-exec is not installed";
        return {};
    }

    // Writes the configuration with these queues, starts cupsd and waits until it answers on its
    // socket. False (with `error`) when it did not come up within `timeout`.
    bool start(const std::vector<CupsQueue>& queues, std::string& error,
               std::chrono::seconds timeout = std::chrono::seconds(30)) {
        namespace fs = std::filesystem;
        for (const char* folder : {"etc/ppd", "spool/tmp", "cache", "state", "log", "bin/backend",
                                   "bin/filter", "bin/daemon", "jobs"}) {
            fs::create_directories(root_ / folder);
        }
        // The backend may run as another user: it must reach the job folder and write there.
        ::chmod(root_.c_str(), 0755);
        ::chmod((root_ / "jobs").c_str(), 01777);
        fs::create_symlink(CUPS_EXEC_PROGRAM, root_ / "bin/daemon/cups-exec");
        write(root_ / "bin/backend/qvxjobs", BACKEND, 0755);
        std::ostringstream printers;
        for (const CupsQueue& queue : queues) {
            const char* block = queue.is_default ? "DefaultPrinter" : "Printer";
            printers << "<" << block << " " << queue.name << ">\n"
                     << "Info QVX test queue " << queue.name << "\n"
                     << "DeviceURI qvxjobs:" << (root_ / "jobs").string() << "\n"
                     << "State Idle\nAccepting " << (queue.accepting ? "Yes" : "No")
                     << "\nShared No\n</" << block << ">\n";
            write(root_ / "etc/ppd" / (queue.name + ".ppd"), PPD, 0644);
        }
        write(root_ / "etc/printers.conf", printers.str(), 0600);
        write(root_ / "etc/cupsd.conf",
              "Listen " + socket().string() +
                  "\nBrowsing Off\nWebInterface No\nLogLevel warn\nDefaultAuthType None\n"
                  "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                  "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n",
              0644);
        write(root_ / "etc/cups-files.conf",
              "ServerRoot " + (root_ / "etc").string() + "\nServerBin " + (root_ / "bin").string() +
                  "\nRequestRoot " + (root_ / "spool").string() + "\nTempDir " +
                  (root_ / "spool/tmp").string() + "\nCacheDir " + (root_ / "cache").string() +
                  "\nStateDir " + (root_ / "state").string() + "\nErrorLog " +
                  (root_ / "log/error_log").string() + "\nAccessLog " +
                  (root_ / "log/access_log").string() + "\nPageLog " +
                  (root_ / "log/page_log").string() + "\nFileDevice No\n",
              0644);

        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            const std::string config = (root_ / "etc/cupsd.conf").string();
            const std::string files = (root_ / "etc/cups-files.conf").string();
            ::execl(CUPSD_PROGRAM, CUPSD_PROGRAM, "-f", "-c", config.c_str(), "-s", files.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) {
            error = "cannot start cupsd";
            return false;
        }
        ::setenv("CUPS_SERVER", socket().c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (answers()) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error = "cupsd ended at start: " + read(root_ / "log/error_log");
                return false;
            }
            // Waiting for the server's socket to take connections.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error = "cupsd did not answer on " + socket().string();
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::filesystem::path socket() const { return root_ / "cups.sock"; }
    std::filesystem::path jobs_folder() const { return root_ / "jobs"; }
    std::string error_log() const { return read(root_ / "log/error_log"); }

    // The jobs the backend has finished, by job number.
    std::vector<CupsJob> finished_jobs() const {
        std::vector<CupsJob> jobs;
        for (int id = 1; id < 1000; ++id) {
            const std::filesystem::path base = jobs_folder() / ("job-" + std::to_string(id));
            const std::filesystem::path document = base.string() + ".pdf";
            if (!std::filesystem::exists(document)) {
                if (id > 20) break;
                continue;
            }
            jobs.push_back(CupsJob{line(base.string() + ".title"), line(base.string() + ".options"),
                                   line(base.string() + ".copies"), document});
        }
        return jobs;
    }

  private:
    // Writes the job's title, options and copies, then the document, renamed into place last so
    // that a job seen is a job complete.
    static constexpr const char* BACKEND = R"SH(#!/bin/sh
# qvxjobs: writes each job into the folder of its device URI.
[ $# -eq 0 ] && exit 0
folder=${DEVICE_URI#qvxjobs:}
out="$folder/job-$1"
printf '%s\n' "$3" > "$out.title"
printf '%s\n' "$5" > "$out.options"
printf '%s\n' "$4" > "$out.copies"
if [ -n "$6" ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi
mv "$out.part" "$out.pdf"
)SH";

    // A printer that takes PDF as it is, with three sizes and three trays.
    static constexpr const char* PPD = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "QVXJOBS.PPD"
*Manufacturer: "QVX"
*Product: "(QVX test queue)"
*ModelName: "QVX test queue"
*ShortNickName: "QVX test queue"
*NickName: "QVX test queue"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]>>setpagedevice"
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea A5/A5: "0 0 420 595"
*ImageableArea Letter/US Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension A5/A5: "420 595"
*PaperDimension Letter/US Letter: "612 792"
*OpenUI *InputSlot/Media Source: PickOne
*OrderDependency: 20 AnySetup *InputSlot
*DefaultInputSlot: Upper
*InputSlot Upper/Upper Tray: ""
*InputSlot Lower/Lower Tray: ""
*InputSlot Manual/Manual Feed: ""
*CloseUI: *InputSlot
)PPD";

    static void write(const std::filesystem::path& path, const std::string& text, mode_t mode) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string line(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    }

    bool answers() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path root_;
    pid_t pid_ = -1;
};

}  // namespace qvx::test
