/*
 * Supplies the recorder's tests with a camera, sound and a host that need no hardware or user, and
 * with several independent ways to read back what was recorded. A Harness joins the engine to a
 * simulated camera: a test starts a preview or a recording, waits on the engine's counters, and
 * stops it, which joins the threads. Sound comes from a pulseaudio server run as a child process
 * or from a thread that pushes a tone. Finished files are decoded with FFmpeg's libraries,
 * described by ffprobe, or walked chunk by chunk, so that a fault in one reader does not hide one
 * in the writer.
 */
#include "recorder_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "pipeline/convert.h"
#include "pipeline/convert_yuv420.h"
#include "platform/clock.h"
#include "recorder/format_blocks.h"
#include "recorder/frame_feed.h"
#include "recorder/media_type.h"
#include "recorder/media_writer.h"
#include "recorder/recorder_types.h"
#include "recorder/sample_source.h"
#include "sim/firmware.h"
#include "sim/scene.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace qvx::test::recorder {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- TestHost ------------------------------------------------------------------------------

void TestHost::show_message(const std::string& caption, const std::string& text,
                            link::MessageIcon icon) {
    // Each change is made and announced under the mutex that the waiting methods hold while they
    // test their condition, so no wake-up can fall between test and sleep.
    std::lock_guard lock(mutex_);
    messages_.push_back({caption, text, icon});
    changed_.notify_all();
}

void TestHost::request_close() {
    std::lock_guard lock(mutex_);
    ++close_requests_;
    changed_.notify_all();
}

void TestHost::show_uncompressed_video() {
    std::lock_guard lock(mutex_);
    ++uncompressed_;
    changed_.notify_all();
}

// A copy is returned, so the caller can go through it while other threads go on adding messages.
std::vector<ShownMessage> TestHost::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> TestHost::captions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(m.caption);
    return out;
}

int TestHost::close_requests() const {
    std::lock_guard lock(mutex_);
    return close_requests_;
}

int TestHost::uncompressed_calls() const {
    std::lock_guard lock(mutex_);
    return uncompressed_;
}

// The list is looked through before any sleep, so a message shown earlier counts at once. Messages
// are never removed here, so a second wait for the same caption is satisfied by the first one.
bool TestHost::wait_for_caption(const std::string& caption, int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (const auto& m : messages_) {
            if (m.caption == caption) return true;
        }
        return false;
    });
}

// True as soon as there has been one request, even one made before the call.
bool TestHost::wait_for_close(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return close_requests_ > 0; });
}

void RecordingPresenter::present(const desktop::Message& message, QWidget*) {
    ShownMessage m{message.caption, message.text, message.icon};
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(m);
    }
    // Called with the mutex released: a hook that asks for messages() or captions() would
    // otherwise lock the same mutex twice and deadlock.
    if (on_present) on_present(m);
}

std::vector<ShownMessage> RecordingPresenter::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordingPresenter::captions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(m.caption);
    return out;
}

// --- Qt ------------------------------------------------------------------------------------

void ensure_qt_application() {
    // Qt allows one application object in a process, so one made elsewhere is kept.
    if (QCoreApplication::instance()) return;
    // The last argument 0 leaves a platform chosen in the environment in force.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static.
    static int argc = 1;
    static char name[] = "recorder_test";
    static char* argv[] = {name, nullptr};
    // Made once and kept for the whole process (reachable, so no leak report).
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

void warm_up_camera() {
    // The simulated camera draws its page on first use; under the sanitizers that takes longer
    // than a 5-second watchdog divided by a test's time divisor.
    (void)sim::Scene::instance();
}

// --- SoundServer ---------------------------------------------------------------------------

SoundServer* SoundServer::instance(std::string* why) {
    // The server is started at most once per process. A failure is remembered as well, so later
    // tests get the same reason at once and do not wait for another attempt.
    static std::unique_ptr<SoundServer> server;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto candidate = std::unique_ptr<SoundServer>(new SoundServer());
        // A candidate that fails is destroyed at the end of this block, and its destructor ends
        // whatever process had been started.
        if (candidate->start(&failure)) server = std::move(candidate);
    }
    if (!server && why) *why = failure;
    return server.get();
}

// Looks through PATH in order, as a shell does, and returns an empty string if no entry has an
// executable of that name.
std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

namespace {

// A socket file may exist before its server listens or after it has died, so only a connection
// that succeeds counts. It is closed again at once.
bool socket_accepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool SoundServer::start(std::string* why) {
    const std::string program = find_program("pulseaudio");
    if (program.empty()) {
        *why = "pulseaudio is not installed (Debian package pulseaudio)";
        return false;
    }
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    char base_template[] = "/tmp/qvx-sound-XXXXXX";
    if (!mkdtemp(base_template)) {
        *why = std::string("cannot make a runtime folder: ") + std::strerror(errno);
        return false;
    }
    // Set before anything else can fail, because the destructor removes the folder by this name.
    base_ = base_template;
    runtime_ = base_ + "/run";
    const std::string home = base_ + "/home";
    mkdir(runtime_.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    const std::string log = base_ + "/pulseaudio.log";

    const std::string env_runtime = "XDG_RUNTIME_DIR=" + runtime_;
    const std::string env_home = "HOME=" + home;
    // -n skips the default script, so only the two modules named here are loaded, and the sine
    // source is the one sound to record. Without daemonizing, the server stays a direct child that
    // can be watched and reaped, and the idle time of -1 keeps it running between tests.
    std::vector<std::string> args = {program,
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--disable-shm=yes",
                                     "--log-target=stderr",
                                     "--load=module-native-protocol-unix",
                                     "--load=module-sine-source"};
    // All strings and pointer arrays are built before the fork. In a child forked from a program
    // with several threads, another thread may have held the allocator's lock, so allocating there
    // could hang.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server gets this short environment alone, so the user's own sound settings do not reach
    // it.
    std::vector<std::string> env = {env_runtime, env_home, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    // The death signal set below survives execve. Linux ties it to the thread that forked, not to
    // the whole process, so the first call of instance() belongs on a thread that lasts as long as
    // the tests.
    if (pid == 0) {
        // The server must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed. _exit leaves out the exit handlers and the buffered
        // output that the child inherited from the test, and 127 is the shell's status for a
        // command not found.
        _exit(127);
    }
    pid_ = pid;
    const std::string socket_path = runtime_ + "/pulse/native";
    // 200 tries, 25 ms apart, make the 5 seconds named in the message below.
    for (int i = 0; i < 200; ++i) {
        if (socket_accepts(socket_path)) {
            // From here on, sound clients in this process look for the server's socket in this
            // folder. PULSE_SERVER would take precedence over it and is removed. Both changes last
            // for the rest of the process.
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            unsetenv("PULSE_SERVER");
            return true;
        }
        int status = 0;
        // A server that cannot start is noticed on the next turn and not after 5 seconds. The
        // child is reaped here, so pid_ is cleared: its number may be given to another process,
        // which the destructor must not signal.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "pulseaudio ended at once; see " + log;
            return false;
        }
        std::this_thread::sleep_for(25ms);
    }
    *why = "pulseaudio did not open its socket within 5 s; see " + log;
    return false;
}

// The server is stopped and reaped first, since its socket and log lie in the folder removed
// afterwards. The error_code form of remove_all reports failure without throwing out of the
// destructor.
SoundServer::~SoundServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (!base_.empty()) {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
}

// --- SecondSoundReader -------------------------------------------------------------------

SecondSoundReader::SecondSoundReader(const SoundServer& server) {
    const std::string program = find_program("parec");
    if (program.empty()) {
        why_ = "parec is not installed (Debian package pulseaudio-utils)";
        return;
    }
    // The file lies in the server's runtime folder, so the server must outlive this reader.
    output_ = server.runtime_dir() + "/second-reader.raw";
    // Two channels of 16 bits at 44,100 a second: 176,400 bytes for each second of sound.
    std::vector<std::string> args = {program,        "--raw",        "--format=s16le",
                                     "--rate=44100", "--channels=2", "--client-name=second reader"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string env_runtime = "XDG_RUNTIME_DIR=" + server.runtime_dir();
    std::vector<std::string> env = {env_runtime, "PATH=/usr/bin:/bin"};
    if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        why_ = std::string("fork failed: ") + std::strerror(errno);
        return;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Only standard output, which carries the raw sound, goes to the file. Messages from parec
        // stay on the test's standard error.
        if (out >= 0) dup2(out, 1);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    pid_ = pid;
    // The source's first burst reached it: the source now runs at its pace.
    ready_ = wait_until(
        [&] {
            // For a file not yet made, file_size returns the largest value of its type and sets
            // ec. The size alone would look like received sound, so the error is checked too.
            std::error_code ec;
            return fs::file_size(output_, ec) > 0 && !ec;
        },
        10'000);
    // The child is left running here; the destructor ends it whether or not it became ready.
    if (!ready_) why_ = "parec received no sound within 10 s";
}

SecondSoundReader::~SecondSoundReader() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (!output_.empty()) {
        std::error_code ec;
        fs::remove(output_, ec);
    }
}

// --- FakeSoundInput ----------------------------------------------------------------------

FakeSoundInput::~FakeSoundInput() {
    // The thread works on this object's members, and a std::thread destroyed while joinable ends
    // the whole program.
    stop();
}

qvx::recorder::media::Result FakeSoundInput::set_buffer_duration(double seconds) {
    // Rounded to whole samples of both channels, 4 bytes each, so that a buffer never splits a
    // left and right pair. At 44,100 a second, 0.05 s gives 2,205 pairs and 8,820 bytes.
    bytes_ = static_cast<std::size_t>(std::lround(seconds * qvx::recorder::SOUND_RATE)) * 4;
    return bytes_ > 0 ? 0 : qvx::recorder::media::MEDIA_E_INVALID;
}

qvx::recorder::media::Result FakeSoundInput::set_target(
    std::shared_ptr<qvx::recorder::SoundTarget> target) {
    target_ = std::move(target);
    return 0;
}

qvx::recorder::media::Result FakeSoundInput::start() {
    // run() uses the target without a check, so one must be set before the start. A second start
    // without a stop between is refused, since assigning over a running thread would end the
    // program.
    if (!target_ || thread_.joinable()) return qvx::recorder::media::MEDIA_E_STATE;
    if (pace_ == Pace::NONE) return 0;  // a sound card that never delivers
    // Cleared before the thread exists; after an earlier stop() the new thread would otherwise
    // leave its loop at once.
    stopping_.store(false);
    thread_ = std::thread([this] { run(); });
    return 0;
}

void FakeSoundInput::stop() {
    // The thread looks at the flag between its short sleeps, the longest being about the 50 ms
    // between two paced buffers, so the join is brief. Without a thread, as with Pace::NONE,
    // nothing is waited for.
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

void FakeSoundInput::run() {
    // The size is taken once, so set_buffer_duration must come before start.
    std::vector<std::uint8_t> buffer(bytes_);
    // One second of the tone, which holds a whole number of its periods, made once and then
    // handed out in turn, as a sound card hands out what it has captured: the recording's cost
    // must not include a sine per sample that no real sound input makes in this process.
    const std::size_t second_bytes =
        static_cast<std::size_t>(qvx::recorder::SOUND_BYTES_PER_SECOND);
    std::vector<std::uint8_t> tone(second_bytes);
    // The same value goes to both channels. A period is 44.1 samples: sample 11, just short of the
    // quarter period at 11.025, gives 7,999, near the peak of 8,000. After 44,100 samples exactly
    // 1,000 periods have passed, so the end joins the start without a click.
    for (std::size_t i = 0, sample = 0; i + 3 < tone.size(); i += 4, ++sample) {
        const auto v = static_cast<std::int16_t>(
            8'000.0 * std::sin(2.0 * M_PI * 1'000.0 * static_cast<double>(sample) / 44'100.0));
        std::memcpy(tone.data() + i, &v, 2);
        std::memcpy(tone.data() + i + 2, &v, 2);
    }
    // The place in the tone is carried from one buffer to the next, so the sound runs on without a
    // jump.
    std::size_t at = 0;
    const std::uint64_t started = platform::now_ms();
    std::uint64_t sent = 0;
    while (!stopping_.load()) {
        if (sent >= buffers_) {
            platform::sleep_ms(10);  // gone quiet: only the stop is awaited
            continue;
        }
        if (pace_ == Pace::REAL_TIME) {
            // One wake a buffer, as a sound card's interrupt gives it.
            const std::uint64_t due = started + (sent + 1) * 50;
            // Due times count from the start and not from the last push: the first buffer is due
            // at 50 ms, the twentieth at 1,000 ms. A late wake therefore does not add up, and
            // buffers that have fallen behind go out one after another without a sleep.
            if (const std::uint64_t now = platform::now_ms(); now < due) {
                platform::sleep_ms(static_cast<std::uint32_t>(due - now));
                // Back to the top, so that both the stop flag and the clock are looked at again
                // after the sleep.
                continue;
            }
        } else if (target_->queued() >= AHEAD_BUFFERS) {
            // A look every two milliseconds, topping the queue up to AHEAD_BUFFERS: an unpaced
            // recording takes a buffer in about one and a half, and a wake for each (this
            // thread's own cost, which no sound input puts into the recorder's process) weighed
            // on what the benchmarks measure.
            std::this_thread::sleep_for(2ms);
            continue;
        }
        // Copies in pieces where the tone's end falls inside a buffer. With a tone of 176,400
        // bytes, a buffer of 8,820 and at = 176,000, the first piece is 400 bytes, at wraps to 0,
        // and the second is 8,420.
        for (std::size_t done = 0; done < buffer.size();) {
            const std::size_t now = std::min(buffer.size() - done, tone.size() - at);
            std::memcpy(buffer.data() + done, tone.data() + at, now);
            done += now;
            at = (at + now) % tone.size();
        }
        target_->push(buffer.data(), buffer.size());
        ++sent;
    }
}

// The two values are captured by copy, so the factory may outlive this call, and each input it
// makes counts its buffers from zero.
qvx::recorder::SoundInputFactory FakeSoundInput::factory(Pace pace, std::uint64_t buffers) {
    return [pace, buffers] { return std::make_unique<FakeSoundInput>(pace, buffers); };
}

// --- TempDir -------------------------------------------------------------------------------

TempDir::TempDir() {
    char name[] = "/tmp/qvx-recorder-XXXXXX";
    // If the folder cannot be made, path_ stays empty and the destructor has nothing to remove.
    if (mkdtemp(name)) path_ = name;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A folder without write permission for its owner cannot be emptied, so a test that took it
    // away gets it put back here. The folder alone is changed, not what lies in it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// --- Harness -------------------------------------------------------------------------------

namespace {

// The kit's ownership goes to the caller, who passes it on to the link; raw keeps a way to reach
// it from the test. Bad options abort the run, since this is called where a constructor builds its
// members and no test assertion can return from there.
std::unique_ptr<sim::SimKit> make_kit(const std::string& options, sim::SimKit** raw) {
    std::string why;
    auto parsed = sim::SimOptions::parse(options, &why);
    if (!parsed) {
        std::fprintf(stderr, "bad simulator options \"%s\": %s\n", options.c_str(), why.c_str());
        std::abort();
    }
    auto kit = sim::make_sim_kit(*parsed);
    *raw = kit.get();
    return kit;
}

}  // namespace

// make_kit fills kit_ while link_ is being built. Members are initialized in the order of their
// declaration, so kit_ must be declared before link_, or the nullptr would wipe out the pointer.
Harness::Harness(const std::string& sim_options, qvx::recorder::EngineOptions options)
    : kit_(nullptr), link_(make_kit(sim_options, &kit_), host_) {
    ensure_qt_application();
    warm_up_camera();
    // The device is opened before the engine exists, so the engine is given a link that has
    // already tried its camera.
    link_.open_device();
    engine_ = std::make_unique<RecorderEngine>(state_, link_, host_, std::move(options));
}

// The engine holds state_, link_ and host_, so its threads are joined and it is destroyed before
// them. After that the link's own workers are waited for, while the members they may use still
// exist.
Harness::~Harness() {
    stop();
    engine_.reset();
    link_.wait_workers();
}

// The threads of an earlier run are joined before the events are renewed, as they could still be
// waiting on the old ones. The flags are set before start_stream because the new threads read
// them.
void Harness::start_preview() {
    engine_->join();
    state_.renew_events();
    state_.recording.store(0);
    state_.streaming.store(1);
    engine_->start_stream();
}

// The same order as for a preview, with the path placed in the state before the threads can ask
// for it.
void Harness::start_recording(const std::string& path) {
    state_.set_output_path(path);
    engine_->join();
    state_.renew_events();
    state_.recording.store(1);
    state_.streaming.store(1);
    engine_->start_stream();
}

// A recording that has finished ends the wait as well, so one that failed early does not cost the
// whole timeout. True therefore does not prove that the count was reached; a test that needs it
// must check it.
bool Harness::wait_delivered(std::uint64_t frames, int timeout_ms) {
    return wait_until(
        [&] { return engine_->frames_delivered() >= frames || engine_->last_recording().finished; },
        timeout_ms);
}

bool Harness::wait_recording_finished(int timeout_ms) {
    return wait_until([&] { return engine_->last_recording().finished; }, timeout_ms);
}

// Waits for the count alone, so a stream that stops short of it takes the full timeout.
bool Harness::wait_frames_read(std::uint64_t frames, int timeout_ms) {
    return wait_until([&] { return engine_->frames_read() >= frames; }, timeout_ms);
}

// The flags are cleared first, then the threads are woken, then joined. A thread woken before the
// flags changed could go back to waiting, and the join would hang. The destructor calls this again
// after a test's own call, so it must bear repeating.
void Harness::stop() {
    state_.streaming.store(0);
    state_.consuming.store(0);
    engine_->wake_threads();
    engine_->join();
}

// --- ffprobe -------------------------------------------------------------------------------

bool have_ffprobe() {
    return !find_program("ffprobe").empty();
}

Probe ffprobe(const std::string& path) {
    Probe probe;
    const std::string program = find_program("ffprobe");
    if (program.empty()) {
        probe.error = "ffprobe is not installed (Debian package ffmpeg)";
        return probe;
    }
    // -count_frames makes ffprobe decode the whole file, and the flat writer prints one key and
    // value per line. The path stands in single quotes and so must contain none. Error messages
    // are merged into the same output.
    const std::string command =
        program + " -v error -count_frames -count_packets -show_streams -of flat=s=_ '" + path +
        "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        probe.error = "cannot run ffprobe";
        return probe;
    }
    std::map<int, ProbeStream> streams;
    char line[4096];
    std::string unparsed;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        // streams_stream_0_codec_name="rawvideo"
        const std::string prefix = "streams_stream_";
        const auto eq = s.find('=');
        // Lines that are not stream properties, such as error messages, are kept for the report.
        if (s.rfind(prefix, 0) != 0 || eq == std::string::npos) {
            unparsed += s + "\n";
            continue;
        }
        // In the line shown above, the prefix is 15 characters long, the underscore after the
        // stream number is at 16 and the equals sign at 27. That gives index 0, key codec_name
        // from 17 on with 10 characters, and value rawvideo once its quotes are gone.
        const auto underscore = s.find('_', prefix.size());
        const int index = std::atoi(s.substr(prefix.size(), underscore - prefix.size()).c_str());
        const std::string key = s.substr(underscore + 1, eq - underscore - 1);
        std::string value = s.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        streams[index][key] = value;
    }
    // pclose waits for the command and returns its wait status, so any value but 0 means that
    // ffprobe failed.
    const int status = pclose(pipe);
    if (status != 0) {
        probe.error = "ffprobe failed: " + unparsed;
        return probe;
    }
    // The map goes by stream number, so of two streams of one kind the later would replace the
    // earlier.
    for (auto& [index, stream] : streams) {
        if (stream["codec_type"] == "video") probe.video = stream;
        if (stream["codec_type"] == "audio") probe.audio = stream;
    }
    probe.ok = true;
    // A successful probe can still carry text here: warnings that ffprobe printed while it exited
    // with 0.
    probe.error = unparsed;
    return probe;
}

// --- Decoding ------------------------------------------------------------------------------

Decoded decode_file(const std::string& path, std::size_t max_frames) {
    Decoded out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path;
        return out;
    }
    // Closes the file on every way out from here. It is declared before the two streams and so
    // destroyed after them: the decoders are freed first, the file last.
    struct Closer {
        AVFormatContext** f;
        ~Closer() { avformat_close_input(f); }
    } closer{&format};
    if (avformat_find_stream_info(format, nullptr) < 0) {
        out.error = "no stream information";
        return out;
    }
    // An index of -1 marks a stream that is absent or has no working decoder, and no packet
    // carries that number. Freeing a null codec is allowed, so such a stream needs no special care
    // at the end.
    struct Stream {
        int index = -1;
        AVCodecContext* codec = nullptr;
        ~Stream() { avcodec_free_context(&codec); }
    } video, audio;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* st = format->streams[i];
        Stream* target = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO   ? &video
                         : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? &audio
                                                                          : nullptr;
        // The first stream of each kind that can be decoded is taken; others are passed over.
        if (!target || target->index >= 0) continue;
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        // A missing decoder is not an error of the whole call: ok can be true with no pictures or
        // no sound, so callers check the counts too.
        if (!decoder) continue;
        target->codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(target->codec, st->codecpar);
        target->codec->thread_count = 1;
        if (avcodec_open2(target->codec, decoder, nullptr) < 0) {
            avcodec_free_context(&target->codec);
            continue;
        }
        target->index = static_cast<int>(i);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    auto take_video = [&] {
        ++out.frame_count;
        // Pictures past the limit are counted but not converted, which spares 589,824 bytes each
        // in a long file. A limit of 0 only counts.
        if (out.frames.size() >= max_frames) return;
        // The scaler is reused while size and pixel format stay the same. Rows come out from the
        // top down, 1,536 bytes each, unlike the bottom-up pictures used by the recorder.
        scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                      static_cast<AVPixelFormat>(frame->format), 512, 384,
                                      AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        std::vector<std::uint8_t> bgr(512 * 384 * 3);
        std::uint8_t* planes[1] = {bgr.data()};
        int strides[1] = {512 * 3};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        out.frames.push_back(std::move(bgr));
    };
    auto take_audio = [&] {
        out.sound_rate = frame->sample_rate;
        out.sound_channels = frame->ch_layout.nb_channels;
        const int channels = frame->ch_layout.nb_channels;
        // nb_samples counts per channel. This format already has the channels interleaved in the
        // first plane, while the planar one has a plane per channel and is woven into left, right,
        // left, right below. Samples of other formats are not collected.
        if (frame->format == AV_SAMPLE_FMT_S16) {
            const auto* s = reinterpret_cast<const std::int16_t*>(frame->data[0]);
            out.sound.insert(out.sound.end(), s, s + frame->nb_samples * channels);
        } else if (frame->format == AV_SAMPLE_FMT_S16P) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < channels; ++c) {
                    out.sound.push_back(reinterpret_cast<const std::int16_t*>(frame->data[c])[i]);
                }
            }
        }
    };
    auto receive = [&](Stream& s, bool is_video) {
        // One packet can give no frame, one or several, so frames are taken until the decoder
        // wants more input or has reached its end.
        while (avcodec_receive_frame(s.codec, frame) == 0) {
            if (is_video) {
                take_video();
            } else {
                take_audio();
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video.index && video.codec) {
            // A packet that the decoder refuses is passed over and reading goes on, so a damaged
            // picture at the end of a killed recording does not discard those before it.
            if (avcodec_send_packet(video.codec, packet) >= 0) receive(video, true);
        } else if (packet->stream_index == audio.index && audio.codec) {
            if (avcodec_send_packet(audio.codec, packet) >= 0) receive(audio, false);
        }
        av_packet_unref(packet);
    }
    if (video.codec) {
        // An empty packet tells the decoder that the input has ended, and it gives out the frames
        // it was holding back. Without this the count could fall short for codecs that delay their
        // output.
        avcodec_send_packet(video.codec, nullptr);
        receive(video, true);
    }
    if (audio.codec) {
        avcodec_send_packet(audio.codec, nullptr);
        receive(audio, false);
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    out.ok = true;
    return out;
}

// --- AVI layout ----------------------------------------------------------------------------

namespace {

// RIFF numbers are stored lowest byte first: the bytes 14 00 00 00 (hexadecimal) read as 20. The
// caller makes sure that four bytes are there.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::string fourcc_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Collects the facts of a file by going down through its nested lists. It only refers to the bytes
// and the result, so both must outlive it.
struct AviWalk {
    const std::vector<std::uint8_t>& bytes;
    AviLayout& out;

    // Walks the chunks between begin and end, which lie inside one list of the given type, and
    // calls itself for each list within. The loop needs room for a full 8-byte header, so a few
    // stray bytes at the end are ignored.
    void chunks(std::size_t begin, std::size_t end, const std::string& list) {
        std::size_t at = begin;
        while (at + 8 <= end) {
            const std::string id = fourcc_at(bytes, at);
            std::size_t size = le32_at(bytes, at + 4);
            const std::size_t data = at + 8;
            // The loop's condition ensures that data is not past end, so the subtraction cannot
            // wrap. The cut keeps every read below within the file, whatever size a chunk claims.
            if (size > end - data) size = end - data;  // unset (0xFFFFFFFF) or cut short
            if (id == "RIFF" || id == "LIST") {
                // The first four bytes of a list are its type, and its chunks follow them.
                if (size >= 4) chunks(data + 4, data + size, fourcc_at(bytes, data));
            } else if (id == "avih" && size >= 20) {
                // The picture count is the fifth 32-bit field of the main header, hence the 20
                // bytes demanded above.
                out.total_frames = le32_at(bytes, data + 16);
            } else if (id == "strh" && size >= 36) {
                // Type and length are pushed together, so one index fits both. The length is at
                // offset 32 of the stream header, and the 36 bytes demanded above reach just past
                // it.
                out.stream_types.push_back(fourcc_at(bytes, data));
                out.stream_lengths.push_back(le32_at(bytes, data + 32));
            } else if (id == "strf") {
                out.stream_formats.emplace_back(
                    bytes.begin() + static_cast<std::ptrdiff_t>(data),
                    bytes.begin() + static_cast<std::ptrdiff_t>(data + size));
            } else if (id == "idx1") {
                out.has_index = true;
            } else if (list == "movi" && std::isdigit(static_cast<unsigned char>(id[0])) &&
                       std::isdigit(static_cast<unsigned char>(id[1]))) {
                // Data chunks start with the two digits of their stream: 01wb belongs to stream 1.
                // Only sizes are added up, without the chunk headers.
                const auto stream = static_cast<std::size_t>((id[0] - '0') * 10 + (id[1] - '0'));
                if (out.data_bytes.size() <= stream) out.data_bytes.resize(stream + 1);
                out.data_bytes[stream] += size;
            }
            // RIFF pads a chunk of odd size with one byte that its size leaves out: 5 bytes of
            // data at 100 put the next chunk at 106.
            at = data + size + (size & 1);
        }
    }
};

}  // namespace

// The first stream of that type, or -1 if there is none. Callers check this before they use it as
// an index.
int AviLayout::stream_of(const std::string& type) const {
    for (std::size_t i = 0; i < stream_types.size(); ++i) {
        if (stream_types[i] == type) return static_cast<int>(i);
    }
    return -1;
}

AviLayout read_avi_layout(const std::string& path) {
    AviLayout out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        out.error = "cannot open " + path;
        return out;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
    // The first 12 bytes are RIFF, a size and the form type. The size is not compared here, since
    // a cut-off recording may not have a true one.
    if (bytes.size() < 12 || fourcc_at(bytes, 0) != "RIFF" || fourcc_at(bytes, 8) != "AVI ") {
        out.error = path + " is no AVI file";
        return out;
    }
    // The walk starts at the file's first byte and so treats RIFF as one more chunk; a further
    // RIFF part after the first is therefore read too.
    AviWalk{bytes, out}.chunks(0, bytes.size(), "");
    // Gives every stream an entry, 0 if it had no data, and drops numbers for which no stream
    // header was found.
    out.data_bytes.resize(out.stream_types.size());
    out.ok = true;
    return out;
}

std::vector<std::uint8_t> reference_frame() {
    // Each call works on a Firmware object of its own, so it does not disturb the camera of a
    // running Harness. The command comes before the frame is read.
    sim::Firmware firmware;
    firmware.handle_command(0x00310001);
    std::vector<std::uint8_t> raw(qvx::recorder::RAW_FRAME_BYTES);
    firmware.read_frame_bytes(raw);
    return raw;
}

std::vector<std::uint8_t> reference_picture_yuv420(bool flip) {
    using namespace qvx::recorder;
    const std::vector<std::uint8_t> raw = reference_frame();
    std::vector<std::uint8_t> yuv(PICTURE_YUV420_BYTES);
    // The three planes lie one after another in a single buffer. A chroma row is half as wide as a
    // luma row, so the rows follow each other without gaps.
    const pipeline::Yuv420Planes planes{yuv.data(), yuv.data() + PICTURE_Y_BYTES,
                                        yuv.data() + PICTURE_Y_BYTES + PICTURE_CHROMA_BYTES,
                                        FRAME_WIDTH, FRAME_WIDTH / 2};
    pipeline::convert_yuv420(planes, {raw.data(), FRAME_WIDTH, FRAME_HEIGHT, true}, flip);
    return yuv;
}

std::vector<std::uint8_t> former_yuv420(const std::vector<std::uint8_t>& bottom_up_bgr) {
    using namespace qvx::recorder;
    std::vector<std::uint8_t> yuv(PICTURE_YUV420_BYTES);
    SwsContext* scaler =
        sws_getContext(FRAME_WIDTH, FRAME_HEIGHT, AV_PIX_FMT_BGR24, FRAME_WIDTH, FRAME_HEIGHT,
                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // The top row of a bottom-up picture is the last in memory. Starting there with a negative
    // stride, libswscale reads the rows from top to bottom and writes an upright picture. Source
    // and target sizes are equal, so only the colours are converted.
    const std::uint8_t* top = bottom_up_bgr.data() + (FRAME_HEIGHT - 1) * PICTURE_ROW_BYTES;
    const std::uint8_t* in[1] = {top};
    const int in_strides[1] = {-static_cast<int>(PICTURE_ROW_BYTES)};
    std::uint8_t* out[3] = {yuv.data(), yuv.data() + PICTURE_Y_BYTES,
                            yuv.data() + PICTURE_Y_BYTES + PICTURE_CHROMA_BYTES};
    const int out_strides[3] = {FRAME_WIDTH, FRAME_WIDTH / 2, FRAME_WIDTH / 2};
    sws_scale(scaler, in, in_strides, 0, FRAME_HEIGHT, out, out_strides);
    sws_freeContext(scaler);
    return yuv;
}

std::uint64_t write_pictures(const std::string& path, std::uint8_t video, int frames,
                             const std::vector<std::uint8_t>& picture) {
    using namespace qvx::recorder;
    using namespace qvx::recorder::media;
    SampleSource source;  // before the writer, which lets go of it when it goes
    MediaWriter convert;
    if (failed(source.set_stream_count(2))) return 0;
    // A compressor is looked up and selected only for the compressed formats, before the writer is
    // started.
    if (is_compressed(video)) {
        CompressorList* list = nullptr;
        std::int32_t index = -1;
        if (failed(convert.video_compressors(&list)) ||
            failed(list->find(video == VIDEO_XVID ? CODEC_XVID : CODEC_DIV3, &index)) ||
            failed(list->select(index))) {
            return 0;
        }
    }
    MediaType video_type(nullptr, true);
    (void)video_type.set_major_type(MEDIATYPE_VIDEO);
    (void)video_type.set_subtype(MEDIASUBTYPE_RGB24);
    (void)video_type.set_format_type(FORMAT_VIDEOINFO);
    (void)video_type.set_format_data(video_info_header(FRAME_RATE));
    (void)video_type.set_fixed_size_samples(false);
    (void)video_type.set_sample_size(static_cast<std::uint32_t>(PICTURE_BYTES));
    MediaType sound_type(nullptr, false);
    (void)sound_type.set_major_type(MEDIATYPE_AUDIO);
    (void)sound_type.set_subtype(MEDIASUBTYPE_PCM);
    (void)sound_type.set_format_type(FORMAT_WAVEFORMATEX);
    (void)sound_type.set_format_data(wave_format_pcm());
    (void)sound_type.set_fixed_size_samples(true);
    (void)sound_type.set_sample_size(static_cast<std::uint32_t>(SOUND_BYTES_PER_SECOND));
    // The conditions run in order and stop at the first failure: both stream types are set before
    // the writer gets the source, and the output file and format before it starts.
    if (failed(source.set_media_type(STREAM_VIDEO, video_type)) ||
        failed(source.set_media_type(STREAM_SOUND, sound_type)) ||
        failed(convert.set_source(&source)) || failed(convert.set_output_file(path)) ||
        failed(convert.set_target_format(TARGET_FORMAT_AVI)) || failed(convert.start())) {
        return 0;
    }
    // Each picture is accompanied by one buffer of silence, which keeps the two streams equally
    // long.
    const std::vector<std::uint8_t> silence(SOUND_BUFFER_BYTES, 0);
    // Both streams take their times from this one clock, which moves on once per picture, after
    // both samples have been delivered.
    SampleClock clock(FRAME_RATE);
    std::uint64_t written = 0;
    for (int i = 0; i < frames; ++i) {
        SampleSource::SamplePtr v;
        SampleSource::SamplePtr a;
        if (failed(source.get_sample_buffer(STREAM_VIDEO, 2'000, v)) ||
            failed(source.get_sample_buffer(STREAM_SOUND, 1'000, a))) {
            break;
        }
        (void)v->set_data(picture);
        (void)v->set_time(clock.video_start(), clock.video_stop());
        (void)a->set_data(silence);
        (void)a->set_time(clock.sound_start(), clock.sound_stop());
        // A picture counts only once the source has accepted it. If this fails, the loop ends and
        // the smaller count tells the caller.
        if (failed(source.deliver(STREAM_VIDEO, 2'000, std::move(v)))) break;
        (void)source.deliver(STREAM_SOUND, 2'000, std::move(a));
        ++written;
        clock.advance();
    }
    // A failed stop gives 0 whatever was delivered, because the file may then be unfinished.
    return failed(convert.stop()) ? 0 : written;
}

// Peak signal-to-noise ratio in decibels over all bytes; higher is closer. If every byte is off by
// 1, the mean square is 1 and the result about 48.1. Equal pictures would give infinity and get 99
// instead, while empty or unequal sizes give 0, which fails a lower bound.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double e = double(a[i]) - double(b[i]);
        squares += e * e;
    }
    const double mse = squares / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<std::uint8_t> reference_picture_bottom_up() {
    const std::vector<std::uint8_t> raw = reference_frame();
    std::vector<std::uint8_t> picture(qvx::recorder::PICTURE_BYTES);
    pipeline::convert_color(picture.data(), raw.data(), raw.size());
    return picture;
}

// Reverses the order of the rows and leaves each row as it is: of three rows, the last becomes the
// first. Applied twice, it gives the input again. The size must be a whole number of rows.
std::vector<std::uint8_t> top_down(const std::vector<std::uint8_t>& bottom_up) {
    std::vector<std::uint8_t> out(bottom_up.size());
    const std::size_t row = qvx::recorder::PICTURE_ROW_BYTES;
    const std::size_t rows = bottom_up.size() / row;
    for (std::size_t y = 0; y < rows; ++y) {
        std::memcpy(out.data() + y * row, bottom_up.data() + (rows - 1 - y) * row, row);
    }
    return out;
}

// The condition runs on the calling thread about every 5 ms, so it must do its own locking where
// it reads shared data.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // A last look after the deadline catches a condition that came true during the final sleep. It
    // also means that a timeout of 0 still tests the condition once.
    return condition();
}

}  // namespace qvx::test::recorder
