#pragma once

// What the backend's tests share: a private folder with a SANE configuration and a runtime
// folder of its own (so the single-instance lock of a program on this machine, or of a parallel
// test, never gets in the way), programs run with an environment of the test's choosing, and
// the picture the simulated camera gives, taken directly from a simulated camera of the test's
// own and decoded by the test's own arithmetic.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/command_set.h"
#include "link/stream_types.h"
#include "link/usb_kit.h"
#include "sim/sim_kit.h"
#include "sim/sim_options.h"
#include "sim/sim_test_support.h"

extern char** environ;

namespace qvx::sane::test {

namespace fs = std::filesystem;

// A folder of the test's own: conf/ with a dll.conf that names only our backend, run/ for the
// runtime folder, and room for pictures and the simulated camera's log.
class ScanFolder {
  public:
    ScanFolder() {
        char name[] = "/tmp/qvx-sane-test-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("cannot make a test folder");
        root_ = name;
        fs::create_directory(conf());
        fs::create_directory(run());
        std::ofstream(conf() / "dll.conf") << "qvx\n";
    }
    ~ScanFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ScanFolder(const ScanFolder&) = delete;
    ScanFolder& operator=(const ScanFolder&) = delete;

    fs::path root() const { return root_; }
    fs::path conf() const { return root_ / "conf"; }
    fs::path run() const { return root_ / "run"; }
    fs::path log() const { return root_ / "camera.log"; }
    void write_qvx_conf(const std::string& text) const {
        std::ofstream(conf() / "qvx.conf") << text;
    }

    // The command words the simulated camera logged so far, in order.
    std::vector<std::uint32_t> logged_words() const {
        std::vector<std::uint32_t> words;
        std::ifstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty())
                words.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
        }
        return words;
    }

  private:
    fs::path root_;
};

inline bool contains(const std::vector<std::uint32_t>& words, std::uint32_t word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Waits until `done` holds, looking every few milliseconds, for at most `limit` (a generous
// bound that only a hung program reaches).
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A program started with the test's environment plus `extra` ("NAME=value"; an entry "NAME="
// removes NAME), its output going into files.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
          const fs::path& out, const fs::path& err)
        : out_(out), err_(err) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& x : extra) replaced |= x.substr(0, x.find('=')) == name;
            if (!replaced) env.push_back(entry);
        }
        for (const std::string& x : extra) {
            if (x.back() != '=') env.push_back(x);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const {
        if (pid_ > 0) kill(pid_, number);
    }
    // The exit code; 128 + the signal for a program a signal ended, -1 if it never started.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return read_all(out_); }
    std::string err() const { return read_all(err_); }

    static std::string read_all(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    pid_t pid_ = -1;
    fs::path out_, err_;
};

// A frame as the simulated camera sends it right after it was plugged in, for a frame-size
// command of `format`: read from a simulated camera of the test's own with `options`.
struct ReferenceFrame {
    std::vector<std::uint8_t> bytes;
    bool bottom_up = true;
};

inline ReferenceFrame reference_frame(const std::string& options, const link::FrameFormat& format) {
    std::string why;
    const auto parsed = sim::SimOptions::parse(options, &why);
    EXPECT_TRUE(parsed) << why;
    if (!parsed) return {};
    auto kit = sim::make_sim_kit(*parsed);
    EXPECT_TRUE(kit->open()) << kit->open_error();
    std::array<std::uint8_t, 4> reply{};
    EXPECT_TRUE(
        kit->control_in(link::CAMERA_REQUEST, link::FN_FRAME_SIZE, format.size_argument, reply));
    ReferenceFrame frame;
    frame.bytes.resize(format.bytes);
    frame.bottom_up = parsed->rows_bottom_up();
    // Whole at high speed; in chunks at full speed, where one request carries at most a chunk.
    const std::size_t chunk =
        parsed->speed == sim::BusSpeed::HIGH ? format.bytes : format.chunk_bytes;
    for (std::size_t at = 0; at < format.bytes; at += chunk) {
        EXPECT_TRUE(kit->bulk_in(std::span(frame.bytes).subspan(at, chunk)));
    }
    return frame;
}

// The picture a colour scan must give: RGB, top row first, decoded by the test's own
// arithmetic (sim/sim_test_support.h).
inline std::vector<std::uint8_t> expected_rgb(const ReferenceFrame& frame,
                                              const link::FrameFormat& format) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(format.width) * format.height * 3);
    for (int y = 0; y < format.height; ++y) {
        for (int x = 0; x < format.width; ++x) {
            const sim::Rgb p = sim::testing::decode_pixel(frame.bytes, format.width, format.height,
                                                          x, y, frame.bottom_up);
            rgb.insert(rgb.end(), {p.r, p.g, p.b});
        }
    }
    return rgb;
}

// A grey scan: the luma, raised to 16 where it is below (the viewer's B/W).
inline std::vector<std::uint8_t> expected_gray(const ReferenceFrame& frame,
                                               const link::FrameFormat& format) {
    std::vector<std::uint8_t> grey;
    for (int y = 0; y < format.height; ++y) {
        for (int x = 0; x < format.width; ++x) {
            const int luma = sim::testing::luma_at(frame.bytes, format.width, format.height, x, y,
                                                   frame.bottom_up);
            grey.push_back(static_cast<std::uint8_t>(std::max(luma, 16)));
        }
    }
    return grey;
}

// A line-art scan, one byte per pixel: true (black) where the luma is not above the threshold.
inline std::vector<bool> expected_black(const ReferenceFrame& frame,
                                        const link::FrameFormat& format, int threshold) {
    std::vector<bool> black;
    for (int y = 0; y < format.height; ++y) {
        for (int x = 0; x < format.width; ++x) {
            black.push_back(sim::testing::luma_at(frame.bytes, format.width, format.height, x, y,
                                                  frame.bottom_up) <= threshold);
        }
    }
    return black;
}

// How many bytes of two equally long pictures differ.
inline std::size_t differing_bytes(const std::vector<std::uint8_t>& a,
                                   const std::vector<std::uint8_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// The middle of each patch of the scene's colour chart, as an RGB picture of `width` x `height`
// shows it at the wide end of the zoom, within `tolerance` per channel.
inline void expect_colour_chart(const std::vector<std::uint8_t>& rgb, int width, int height,
                                int tolerance) {
    for (const sim::ScenePatch& patch : sim::colour_chart()) {
        const int x = sim::testing::frame_x(patch.x + patch.width / 2, width);
        const int y = sim::testing::frame_y(patch.y + patch.height / 2, height);
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        EXPECT_NEAR(p[0], patch.colour.r, tolerance) << "patch at " << x << "," << y;
        EXPECT_NEAR(p[1], patch.colour.g, tolerance) << "patch at " << x << "," << y;
        EXPECT_NEAR(p[2], patch.colour.b, tolerance) << "patch at " << x << "," << y;
    }
}

}  // namespace qvx::sane::test
