#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/camera_link.h"
#include "link/link_host.h"
#include "platform/screen_saver.h"
#include "platform/worker_set.h"
#include "recorder/frame_feed.h"
#include "recorder/media_writer.h"
#include "recorder/recorder_state.h"
#include "recorder/sound_input.h"

// The recorder's frame feed: the stream thread that reads half-size frames from the camera and
// its consumer, the preview thread or the recording thread.
//
// Threads and hand-overs. The dialog starts the stream thread (start_stream); the stream thread
// starts one consumer and the two take turns on a single raw buffer: the stream reads a frame
// into it and sets frame_ready; the consumer converts it and sets buffer_free. Each event is set
// by one side and waited for by the other, so the buffer is never read while it is written. The
// stream thread reads through the camera link's frame reader (link/frame_reader.h), whose
// thread lives as long as the stream; the raw buffer is shared by the stream thread, the
// consumer and that reader, so that a read still running after the 5-second watchdog never
// writes into freed memory. Stopping is by the flags of RecorderState: the stream sets
// frame_ready when it ends and the consumers set buffer_free when they end, so neither is left
// waiting. The stream thread joins its consumer before it ends; the dialog joins the stream
// thread before the next start (and at its end), so no thread of one run ever meets the events
// of the next. Only the recording thread touches the recording chain and its drawing surface.
// Nothing here touches a widget: messages, close requests and the radio change go to the host,
// pictures to the sink.
namespace qvx::recorder {

// What the recorder's threads ask of the dialog. Every call may come from any thread and must
// not wait for the dialog thread (which may itself be waiting for these threads to end).
class RecorderHost : public link::LinkHost {
  public:
    // After AVI00014: the video radio buttons show "압축안함"; the recorder's own video code is
    // left as it was.
    virtual void show_uncompressed_video() = 0;
};

struct EngineOptions {
    SoundInputFactory make_sound_input = make_pulse_sound_input;
    media::EncoderCatalog catalog;
    std::shared_ptr<media::FaultPlan> faults;       // null: none
    PictureSink* sink = nullptr;                    // null: the picture is not painted
    platform::ScreenSaver* screen_saver = nullptr;  // null: left alone
    // The wall clock of the overlay; null: the local time now.
    std::function<std::tm()> local_time;
    // The clock that picture time follows, in milliseconds, read once as each camera frame
    // arrives; null: the system's time (platform::now_ms()). A benchmark that must not wait for
    // real time gives each frame its own 50 ms.
    std::function<std::uint64_t()> picture_clock;
};

// What one recording did, for the tests and the benchmark.
struct RecordingReport {
    bool started = false;                 // the chain was built and the conversion started
    bool finished = false;                // the recording thread has ended
    int failure_code = 0;                 // the AVI code that ended it; 0 when it ended normally
    std::uint64_t frames_delivered = 0;   // pictures written, repeats included
    std::uint64_t pictures_repeated = 0;  // slots filled again with the last picture
    std::uint64_t frames_dropped = 0;     // camera frames not recorded (early, or before sound)
    std::uint64_t sound_dropped = 0;
    std::uint32_t sound_source_latency_ms = 0;  // as the sound server gave it; 0 when unknown
    media::WriterStats convert;
    double cpu_seconds = 0;   // the recording thread's processor time in its frame loop
    double wall_seconds = 0;  // the frame loop's real time
};

class RecorderEngine {
  public:
    RecorderEngine(RecorderState& state, link::CameraLink& link, RecorderHost& host,
                   EngineOptions options = {});
    // Wakes and joins every thread (aborting a frame read still in progress).
    ~RecorderEngine();
    RecorderEngine(const RecorderEngine&) = delete;
    RecorderEngine& operator=(const RecorderEngine&) = delete;

    // Starts the stream thread with the state's current events at the highest priority. Its
    // consumer is the recording thread when `recording` is 1, else the preview thread. A
    // previous stream thread must have been joined (join()) before streaming was set to 1 again;
    // one still running is joined here. Dialog thread only.
    void start_stream();
    // Waits for the stream thread (and so its consumer) to end. Dialog thread only.
    void join();
    // Sets buffer_free and frame_ready of the current events so that both threads wake.
    void wake_threads();

    // Frames read, frames the preview painted, the state of the last recording.
    std::uint64_t frames_read() const { return frames_read_.load(); }
    std::uint64_t preview_frames() const { return preview_frames_.load(); }
    std::uint64_t stream_starts() const { return stream_starts_.load(); }
    // Frames the current (or last) recording has delivered so far.
    std::uint64_t frames_delivered() const { return frames_delivered_.load(); }
    RecordingReport last_recording() const;
    // Processor time of the stream threads so far, in seconds.
    double stream_cpu_seconds() const;

  private:
    using RawBuffer = std::vector<std::uint8_t>;

    void stream_thread(std::shared_ptr<StreamEvents> events);
    void preview_thread(std::shared_ptr<RawBuffer> raw, std::shared_ptr<StreamEvents> events);
    void recording_thread(std::shared_ptr<RawBuffer> raw, std::shared_ptr<StreamEvents> events);
    std::tm local_time() const;
    void update_report(const std::function<void(RecordingReport&)>& change);

    RecorderState& state_;
    link::CameraLink& link_;
    RecorderHost& host_;
    EngineOptions options_;

    std::atomic<std::uint64_t> frames_read_{0};
    std::atomic<std::uint64_t> preview_frames_{0};
    std::atomic<std::uint64_t> stream_starts_{0};
    std::atomic<std::uint64_t> frames_delivered_{0};
    std::atomic<std::uint64_t> stream_cpu_ns_{0};
    mutable std::mutex report_mutex_;
    RecordingReport report_;

    std::thread stream_;
    // The frame readers' threads, one per stream start; declared last so that it is joined
    // first, while everything it uses exists.
    platform::WorkerSet read_workers_;
};

}  // namespace qvx::recorder
