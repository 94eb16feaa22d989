#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/auto_reset_event.h"
#include "recorder/recorder_types.h"

namespace qvx::recorder {

// The four events between the dialog, the stream thread and its consumer, all auto-reset and
// created unsignalled. A fresh set is made before every stream start; each thread keeps the set
// it was started with, so a late set() from a thread of an earlier run can never reach a newer
// one.
struct StreamEvents {
    platform::AutoResetEvent frame_ready;     // stream -> consumer: the raw buffer holds a frame
    platform::AutoResetEvent buffer_free;     // consumer -> stream: the buffer may be filled
    platform::AutoResetEvent consumer_ended;  // the consumer has returned
    platform::AutoResetEvent stream_stopped;  // the stream ended while the program closes
};

// The recorder's shared state, one per process (tests build their own). The flags are polled
// across threads and so are atomics; the two strings are written by the dialog only while no
// recording runs and read by the recording thread at its start, under a lock.
class RecorderState {
  public:
    std::atomic<std::uint32_t> high_speed{0};
    std::atomic<std::uint32_t> streaming{0};
    std::atomic<std::uint32_t> consuming{0};
    std::atomic<std::uint32_t> recording{0};
    std::atomic<std::uint32_t> closing{0};
    std::atomic<std::uint32_t> cancel_done{0};
    std::atomic<std::uint32_t> time_limit_on{0};
    std::atomic<std::uint32_t> stamp_time_on{0};
    std::atomic<std::uint32_t> caption_on{0};
    std::atomic<std::uint32_t> flip_on{0};  // read every frame, also during the preview
    std::atomic<std::uint8_t> video_compression{VIDEO_XVID};
    std::atomic<std::uint8_t> audio_compression{AUDIO_ADPCM};
    std::atomic<std::int32_t> frame_rate{FRAME_RATE};
    std::atomic<std::uint64_t> estimate{0};   // kilobytes
    std::atomic<std::int64_t> start_time{0};  // seconds since the epoch, at capture start

    void set_caption(std::string caption) {
        std::lock_guard lock(mutex_);
        caption_ = std::move(caption);
    }
    std::string caption() const {
        std::lock_guard lock(mutex_);
        return caption_;
    }
    void set_output_path(std::string path) {
        std::lock_guard lock(mutex_);
        output_path_ = std::move(path);
    }
    std::string output_path() const {
        std::lock_guard lock(mutex_);
        return output_path_;
    }

    // The current set of events (never null).
    std::shared_ptr<StreamEvents> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Closes the old set and creates a new, unsignalled one.
    void renew_events() {
        auto fresh = std::make_shared<StreamEvents>();
        std::lock_guard lock(mutex_);
        events_ = std::move(fresh);
    }

  private:
    mutable std::mutex mutex_;
    std::string caption_;      // UTF-8
    std::string output_path_;  // UTF-8, as the file system takes it
    std::shared_ptr<StreamEvents> events_ = std::make_shared<StreamEvents>();
};

}  // namespace qvx::recorder
