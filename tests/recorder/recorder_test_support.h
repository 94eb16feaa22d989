#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/message_presenter.h"
#include "link/camera_link.h"
#include "recorder/recorder_engine.h"
#include "recorder/recorder_state.h"
#include "recorder/sound_input.h"
#include "sim/sim_kit.h"

// What the recorder's tests share: a host and a presenter that record what the recorder shows,
// a private sound server, a fake sound input, a harness around the engine on the simulated
// camera, and ffprobe and decoding helpers to check the files written.
namespace qvx::test::recorder {

using qvx::recorder::RecorderEngine;
using qvx::recorder::RecorderState;

struct ShownMessage {
    std::string caption;
    std::string text;
    link::MessageIcon icon;
};

// A RecorderHost that records every call. Thread-safe.
class TestHost : public qvx::recorder::RecorderHost {
  public:
    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon icon) override;
    void request_close() override;
    void show_uncompressed_video() override;

    std::vector<ShownMessage> messages() const;
    std::vector<std::string> captions() const;
    int close_requests() const;
    int uncompressed_calls() const;
    // Waits (real time) until a message with `caption` was shown.
    bool wait_for_caption(const std::string& caption, int timeout_ms);
    bool wait_for_close(int timeout_ms);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ShownMessage> messages_;
    int close_requests_ = 0;
    int uncompressed_ = 0;
};

// The test build's message boxes: recorded and answered at once. Dialog thread only.
class RecordingPresenter : public desktop::MessagePresenter {
  public:
    void present(const desktop::Message& message, QWidget* owner) override;
    std::vector<ShownMessage> messages() const;
    std::vector<std::string> captions() const;
    // Runs after a box is recorded (e.g. to check the dialog's state while a box is up).
    std::function<void(const ShownMessage&)> on_present;

  private:
    mutable std::mutex mutex_;
    std::vector<ShownMessage> messages_;
};

// A QApplication on the offscreen platform, made once per process (the recording thread's text
// needs the font database; the dialog tests need widgets).
void ensure_qt_application();

// Makes the simulated camera's page before a test starts its clock (see the .cpp).
void warm_up_camera();

// A PulseAudio daemon of this process's own, with a sine wave as its default source, in a
// private runtime folder (XDG_RUNTIME_DIR of this process points at it). Started on first use
// and stopped when the process ends. Null when it cannot run, with the reason in `why`.
class SoundServer {
  public:
    static SoundServer* instance(std::string* why);
    ~SoundServer();
    const std::string& runtime_dir() const { return runtime_; }

  private:
    SoundServer() = default;
    bool start(std::string* why);
    int pid_ = -1;
    std::string base_;
    std::string runtime_;
};

// Another program recording the sound server's default source at the same time (parec, from
// Debian's pulseaudio-utils), into a file of its own. ready() once it has received sound, so
// that the source runs at the other program's pace before the recorder starts; the reason in
// why() when it cannot run. Stopped by the destructor.
class SecondSoundReader {
  public:
    explicit SecondSoundReader(const SoundServer& server);
    ~SecondSoundReader();
    SecondSoundReader(const SecondSoundReader&) = delete;
    SecondSoundReader& operator=(const SecondSoundReader&) = delete;
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

  private:
    int pid_ = -1;
    bool ready_ = false;
    std::string why_;
    std::string output_;
};

// Sound capture without a server: 0.05 s buffers of a 1 kHz tone on a thread of its own, either
// at the real pace of a sound card (one buffer per 50 ms of system time) or as fast as the
// recording takes them (AHEAD_BUFFERS kept queued); optionally only so many buffers, as from a
// source that then stops.
class FakeSoundInput : public qvx::recorder::SoundInput {
  public:
    enum class Pace { REAL_TIME, AS_NEEDED, NONE };
    static constexpr std::uint64_t FOREVER = ~std::uint64_t{0};
    static constexpr std::size_t AHEAD_BUFFERS = 8;
    // `buffers`: how many it delivers before it goes quiet for good.
    explicit FakeSoundInput(Pace pace, std::uint64_t buffers = FOREVER)
        : pace_(pace), buffers_(buffers) {}
    ~FakeSoundInput() override;
    qvx::recorder::media::Result select_first_device() override { return 0; }
    qvx::recorder::media::Result set_buffer_duration(double seconds) override;
    qvx::recorder::media::Result set_target(
        std::shared_ptr<qvx::recorder::SoundTarget> target) override;
    qvx::recorder::media::Result start() override;
    void stop() override;

    static qvx::recorder::SoundInputFactory factory(Pace pace, std::uint64_t buffers = FOREVER);

  private:
    void run();
    const Pace pace_;
    const std::uint64_t buffers_;
    std::size_t bytes_ = 8'820;
    std::shared_ptr<qvx::recorder::SoundTarget> target_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A folder under /tmp removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The engine on the simulated camera, driven as the dialog drives it.
class Harness {
  public:
    explicit Harness(const std::string& sim_options = "",
                     qvx::recorder::EngineOptions options = {});
    ~Harness();

    void start_preview();
    void start_recording(const std::string& path);
    // Waits (real time) until the recording has delivered `frames` frames or has ended.
    bool wait_delivered(std::uint64_t frames, int timeout_ms);
    bool wait_recording_finished(int timeout_ms);
    bool wait_frames_read(std::uint64_t frames, int timeout_ms);
    // Stop as the dialog stops: the flags cleared, then the threads joined.
    void stop();

    sim::SimKit& kit() { return *kit_; }
    link::CameraLink& link() { return link_; }
    RecorderState& state() { return state_; }
    TestHost& host() { return host_; }
    RecorderEngine& engine() { return *engine_; }

  private:
    sim::SimKit* kit_;
    TestHost host_;
    link::CameraLink link_;
    RecorderState state_;
    std::unique_ptr<RecorderEngine> engine_;
};

// One stream of ffprobe's report (-show_streams -count_frames -count_packets), key to value.
using ProbeStream = std::map<std::string, std::string>;
struct Probe {
    bool ok = false;
    std::string error;
    std::optional<ProbeStream> video;
    std::optional<ProbeStream> audio;
};
// Empty `ok` with the reason when ffprobe is missing or fails.
Probe ffprobe(const std::string& path);
bool have_ffprobe();

// Decoded pictures (top row first, blue-green-red, 512 x 384) and sound (interleaved 16-bit).
struct Decoded {
    bool ok = false;
    std::string error;
    std::vector<std::vector<std::uint8_t>> frames;  // the first `max_frames` only
    std::uint64_t frame_count = 0;                  // every frame that decoded
    std::vector<std::int16_t> sound;
    int sound_rate = 0;
    int sound_channels = 0;
};
Decoded decode_file(const std::string& path, std::size_t max_frames);

// The parts of an AVI file the tests look at, read from its bytes as a player would: the main
// header's picture count, each stream's type, length and format block, the bytes of data
// chunks per stream, and whether an index (idx1) follows the data. Lengths that the muxer
// left unset (a file cut short) are read as the end of the file.
struct AviLayout {
    bool ok = false;
    std::string error;
    std::uint32_t total_frames = 0;                         // avih dwTotalFrames
    std::vector<std::string> stream_types;                  // strh fccType: "vids", "auds"
    std::vector<std::uint32_t> stream_lengths;              // strh dwLength
    std::vector<std::vector<std::uint8_t>> stream_formats;  // strf
    std::vector<std::uint64_t> data_bytes;                  // per stream, in the movi lists
    bool has_index = false;
    // The index of the first stream of `type`, -1 when there is none.
    int stream_of(const std::string& type) const;
};
AviLayout read_avi_layout(const std::string& path);

// The simulated camera's half-size frame as the recorder converts it (bottom-up rows), from a
// firmware of the same defaults, and the same picture top row first.
std::vector<std::uint8_t> reference_picture_bottom_up();
std::vector<std::uint8_t> top_down(const std::vector<std::uint8_t>& bottom_up);
// That frame as the camera sends it (groups Cr, Y, Cb, Y, bottom-up).
std::vector<std::uint8_t> reference_frame();
// The frame as the compressed recordings now hand it to the encoder: convert_yuv420, turned
// when asked (PICTURE_YUV420_BYTES).
std::vector<std::uint8_t> reference_picture_yuv420(bool flip);
// A bottom-up RGB picture as the writer used to hand it to the encoder before: swscale's
// bilinear BGR24 to YUV420P, the picture read from its last row up (PICTURE_YUV420_BYTES).
std::vector<std::uint8_t> former_yuv420(const std::vector<std::uint8_t>& bottom_up_bgr);
// Writes `frames` copies of `picture` (in the form the writer takes for `video`: I420 when
// compressed, bottom-up RGB otherwise) through a writer of `video` with PCM sound, as the
// recording thread builds the chain. The pictures written; 0 when the chain refuses.
std::uint64_t write_pictures(const std::string& path, std::uint8_t video, int frames,
                             const std::vector<std::uint8_t>& picture);
// Peak signal to noise ratio of two pictures of the same size, in dB (99 when equal).
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// The full path of a program on PATH; empty when it is not installed.
std::string find_program(const char* name);

// Waits (real time) for `condition`, polling.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

}  // namespace qvx::test::recorder
