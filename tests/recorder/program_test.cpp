// The qvxavicap program itself, run as a user would start it (on the offscreen platform, with
// its message boxes logged and closed by themselves), and a recording cut off by SIGKILL.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/messages.h"
#include "platform/instance_lock.h"
#include "recorder/recorder_messages.h"
#include "recorder/recorder_types.h"
#include "recorder_test_support.h"
#include "support/case_name.h"

// POSIX leaves this declaration to the program. run_program copies the list and adds to it for its
// child, and record_and_kill hands it on as it is.
extern char** environ;

namespace qvx::test::recorder {
namespace {

// The exit code stays -1 when the program could not be started or was ended by a signal. A real
// status lies between 0 and 255, so a comparison with an expected one then fails.
struct ProgramRun {
    int exit_code = -1;
    bool timed_out = false;
    std::string log;
    std::string error_output;
};

// Runs `program` with `args` and extra environment `env`; kills it after `timeout_ms`.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& stderr_file,
                       int timeout_ms) {
    std::vector<std::string> all_env;
    for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
    for (const auto& e : env) all_env.push_back(e);
    // Pointers are taken only once all the strings are in place. Growing the vector moves the
    // strings, and a short string keeps its characters inside itself, so an earlier pointer would
    // dangle.
    std::vector<char*> envp;
    for (auto& e : all_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child opens the file as its descriptor 2 before the program starts. This process's own
    // standard error is untouched, and the child's standard output stays that of the test.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    ProgramRun run;
    // posix_spawn returns the error number instead of setting errno. The run given back then has
    // exit code -1 and timed_out false.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the child runs, and its pid once it has ended and
        // been reaped.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            run.timed_out = true;
            // SIGKILL cannot be caught or ignored, so the blocking wait after it ends, and it
            // leaves no zombie behind. The status then tells of a signal, which keeps exit_code at
            // -1.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    // The file is read only after the child is gone, so it holds everything the child wrote.
    std::ifstream err(stderr_file);
    std::stringstream buffer;
    buffer << err.rdbuf();
    run.error_output = buffer.str();
    return run;
}

// A file that cannot be opened gives an empty string, so a log that was never written shows up as
// a failed comparison and not as an error here.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The message log keeps each message on one line, so a newline inside the text is expected as a
// backslash and an n. A text of "a", newline, "b" thus becomes four characters. Other characters,
// tabs included, pass unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

struct ProgramRow {
    std::string name;
    std::string camera;
    bool lock_taken;
    std::string caption;
    std::string text;
    int exit_code;  // the program ends on a failure, and says so in its status
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ProgramRow& row, std::ostream* os) {
    *os << row.name;
}
class ProgramTest : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(ProgramTest, EndsWithItsMessage) {
    const auto& row = GetParam();
    TempDir dir;
    const std::string log = dir.file("messages.log");
    const std::string runtime = dir.file("run");
    mkdir(runtime.c_str(), 0700);
    // Declared at this level so that the lock is held until the test ends, well past the program's
    // run.
    std::unique_ptr<platform::InstanceLock> other;
    if (row.lock_taken) {
        // The lock file lives in the runtime folder; take it there as another program would.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        const std::string saved = old ? old : "";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        other = std::make_unique<platform::InstanceLock>();
        // A variable that was not set is removed again, because an empty value is not the same as
        // none to the programs that read it.
        if (old) {
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        // Without the lock in hand the row would test an ordinary start, so the test stops here.
        ASSERT_TRUE(other->held()) << other->error();
    }
    const ProgramRun run = run_program(
        QVX_AVICAP, {},
        {"QVX_CAMERA=" + row.camera, "QT_QPA_PLATFORM=offscreen", "QVX_MESSAGE_LOG=" + log,
         "QVX_MESSAGE_AUTOCLOSE=20", "XDG_RUNTIME_DIR=" + runtime, "QVX_LANG=ko"},
        dir.file("stderr.txt"), 30'000);
    ASSERT_FALSE(run.timed_out) << run.error_output;
    EXPECT_EQ(run.exit_code, row.exit_code) << run.error_output;
    // The whole log is compared, so a second message fails the test as surely as a wrong one.
    EXPECT_EQ(read_file(log), row.caption + "\t" + escaped(row.text) + "\n");
    // The box's text is on standard error as well.
    EXPECT_NE(run.error_output.find("qvxavicap: " + row.caption + ": " + row.text),
              std::string::npos)
        << run.error_output;
}

// Each row pairs a way to fail with its own exit status: 5 for the full speed camera, 2 for the
// absent one, 4 for the lock already taken. The caption's code and the status must both match.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramTest,
    ::testing::Values(ProgramRow{"FullSpeedCamera", "sim:speed=full", false, "Error (USB00001)",
                                 std::string(qvx::recorder::TEXT_USB00001), 5},
                      ProgramRow{"NoCamera", "sim:absent=1", false, "Error (AHL00001)",
                                 std::string(link::LINK_LOST_TEXT), 2},
                      ProgramRow{"AlreadyRunning", "sim", true, "Error (AWN00001)",
                                 std::string(qvx::recorder::TEXT_AWN00001), 4}),
    test::CaseName{});

// The status 2 is also that of the NoCamera row, so the text on standard error is what tells the
// refused choice from a lost camera.
TEST(ProgramTest, MalformedCameraChoiceIsRefused) {
    TempDir dir;
    const ProgramRun run =
        run_program(QVX_AVICAP, {}, {"QVX_CAMERA=sim:nonsense=1", "QT_QPA_PLATFORM=offscreen"},
                    dir.file("stderr.txt"), 30'000);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.error_output.find("qvxavicap: simulated camera"), std::string::npos)
        << run.error_output;
}

// --- SIGKILL mid-recording -----------------------------------------------------------------

struct CrashRow {
    // The two format numbers go to the crash helper as decimal arguments; the name only labels the
    // row.
    std::string name;
    int video;
    int audio;
};
void PrintTo(const CrashRow& row, std::ostream* os) {
    *os << row.name;
}
class CrashTest : public ::testing::TestWithParam<CrashRow> {};

// Records into `path` in the crash helper and kills it with SIGKILL after 50 pictures; the
// pictures delivered by then.
std::uint64_t record_and_kill(const std::string& path, const CrashRow& row) {
    // The helper's standard output becomes the write end of this pipe, and it reports there, one
    // number a line, how many pictures have been delivered.
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {QVX_CRASH_HELPER, path, std::to_string(row.video),
                                     std::to_string(row.audio)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, QVX_CRASH_HELPER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its own write end. While it stayed open, the reading loop after
    // the kill would never see the end of the pipe and would hang.
    close(out[1]);
    std::FILE* reader = fdopen(out[0], "r");
    unsigned long long delivered = 0;
    char line[64];
    // If the helper ends early, fgets returns null and the loop stops with a count below 50, which
    // the callers' ASSERT_GE then reports.
    while (delivered < 50 && std::fgets(line, sizeof line, reader))
        delivered = std::strtoull(line, nullptr, 10);
    kill(pid, SIGKILL);
    // Reports written between the 50th picture and the kill are still in the pipe. The maximum is
    // kept because the last line may be cut short: a "5" left of "53" must not lower the count.
    while (std::fgets(line, sizeof line, reader))
        delivered = std::max(delivered, std::strtoull(line, nullptr, 10));
    std::fclose(reader);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit of the helper's own accord would mean a recording that was not cut off, and the
    // tests after it would prove nothing.
    EXPECT_TRUE(WIFSIGNALED(status));
    return delivered;
}

TEST_P(CrashTest, KilledRecordingLeavesADecodableFile) {
    TempDir dir;
    const std::string path = dir.file("killed.avi");
    const std::uint64_t delivered = record_and_kill(path, GetParam());
    ASSERT_GE(delivered, 50u);

    // Only one picture is kept, though all of them are decoded and counted.
    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Everything up to about the last second before the kill decodes.
    EXPECT_GE(decoded.frame_count + 20, delivered);
    // With the check above, 53 delivered pictures allow 33 to 54 decoded ones. The one extra
    // leaves room for a picture that reached the file while its report did not reach the pipe.
    EXPECT_LE(decoded.frame_count, delivered + 1);
    EXPECT_GT(decoded.sound.size(), 0u);
    ASSERT_FALSE(decoded.frames.empty());
}

// The file has no index (the muxer writes it at the end), but its header gives the length of
// what reached the disk by the last once-a-second sync, so that a player shows its duration;
// and FFmpeg's stream copy, as the README tells, writes it again with an index.
TEST_P(CrashTest, KilledRecordingShowsItsLengthAndFfmpegRebuildsItsIndex) {
    TempDir dir;
    const std::string path = dir.file("killed.avi");
    const std::uint64_t delivered = record_and_kill(path, GetParam());
    ASSERT_GE(delivered, 50u);

    // The chunks are read directly here, without FFmpeg, so the header's own numbers are checked
    // and not lengths that a demuxer has estimated.
    const AviLayout layout = read_avi_layout(path);
    ASSERT_TRUE(layout.ok) << layout.error;
    EXPECT_FALSE(layout.has_index);
    const int video = layout.stream_of("vids");
    const int audio = layout.stream_of("auds");
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    const Decoded decoded = decode_file(path, 0);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Counted at a sync: at most a second (20 pictures) behind what decodes.
    const std::uint32_t counted = layout.stream_lengths[static_cast<std::size_t>(video)];
    EXPECT_EQ(layout.total_frames, counted);
    // If 53 pictures decode, the header may say 33 to 53. It may lag behind the data but must not
    // promise pictures that are not there.
    EXPECT_GE(counted + 20, decoded.frame_count);
    EXPECT_LE(counted, decoded.frame_count);
    // A count of 20 or more shows that a sync had updated the header before the kill.
    EXPECT_GE(counted, 20u);
    EXPECT_GT(layout.stream_lengths[static_cast<std::size_t>(audio)], 0u);

    // A skip returns from the test, so the checks that need no outside program come first.
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    auto probe = ffprobe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ((*probe.video)["nb_frames"], std::to_string(counted));
    // Twenty pictures at 20 a second last one second; 0.9 leaves a margin for rounding.
    EXPECT_GT(std::atof((*probe.video)["duration"].c_str()), 0.9);

    const std::string ffmpeg = find_program("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
    const std::string fixed = dir.file("fixed.avi");
    // The single quotes hold because paths from TempDir contain none. With -nostdin, ffmpeg does
    // not read the terminal of the test run.
    const std::string command =
        ffmpeg + " -v error -nostdin -i '" + path + "' -c copy '" + fixed + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const AviLayout rebuilt = read_avi_layout(fixed);
    ASSERT_TRUE(rebuilt.ok) << rebuilt.error;
    EXPECT_TRUE(rebuilt.has_index);
    const Decoded copied = decode_file(fixed, 0);
    ASSERT_TRUE(copied.ok) << copied.error;
    // The copy must lose no picture, and its new header must count everything that decodes, not
    // just what the last sync had counted.
    EXPECT_EQ(copied.frame_count, decoded.frame_count);
    EXPECT_EQ(rebuilt.total_frames, decoded.frame_count);
}

// AUDIO_NONE means sound without compression, not a silent file: both tests demand sound from
// every row.
INSTANTIATE_TEST_SUITE_P(Table, CrashTest,
                         ::testing::Values(CrashRow{"XvidAdpcm", qvx::recorder::VIDEO_XVID,
                                                    qvx::recorder::AUDIO_ADPCM},
                                           CrashRow{"UncompressedPcm", qvx::recorder::VIDEO_NONE,
                                                    qvx::recorder::AUDIO_NONE},
                                           CrashRow{"Div3Pcm", qvx::recorder::VIDEO_MPEG4_LOW,
                                                    qvx::recorder::AUDIO_NONE}),
                         test::CaseName{});

}  // namespace
}  // namespace qvx::test::recorder
