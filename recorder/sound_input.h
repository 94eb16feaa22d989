#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "recorder/media_result.h"

// Sound input for a recording: the capture object (SoundInput) that records the sound server's
// default source (PulseAudio, or PipeWire through its PulseAudio service) in buffers of 0.05 s,
// and the audio target that hands the captured buffers to the recording thread one per frame.
namespace qvx::recorder {

// The captured buffers, oldest first. The capture side pushes, the recording thread takes.
// Bounded: when the recording falls behind by more than `capacity` buffers the oldest are
// dropped, so a recording that stops taking sound cannot make memory grow without end. The
// default holds twelve seconds: more than the ten seconds of sound a sound server may hold back
// and then hand over at once (a source of fixed, long latency delivers in such bursts).
// Thread-safe.
class SoundTarget {
  public:
    static constexpr std::size_t DEFAULT_CAPACITY = 240;

    explicit SoundTarget(std::size_t capacity = DEFAULT_CAPACITY) : capacity_(capacity) {}
    SoundTarget(const SoundTarget&) = delete;
    SoundTarget& operator=(const SoundTarget&) = delete;

    // Capture side: never blocks for long.
    void push(const std::uint8_t* data, std::size_t bytes);
    // The next captured buffer, waiting at most `timeout_ms` of system time (platform/clock.h).
    // MEDIA_E_TIMEOUT when none came. `out` keeps its capacity between calls.
    media::Result next(std::uint32_t timeout_ms, std::vector<std::uint8_t>& out);

    std::uint64_t pushed() const;
    std::size_t queued() const;
    std::uint64_t dropped() const;
    // When the last buffer came, in the system's milliseconds (platform::now_ms()); 0 before
    // the first.
    std::uint64_t last_arrival_ms() const;

  private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<std::uint8_t>> buffers_;
    std::vector<std::vector<std::uint8_t>> spare_;  // reused, so capture allocates only at first
    std::uint64_t pushed_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t last_arrival_ms_ = 0;
};

// The capture object. Results of the device selection and of start() are not looked at by the
// recording thread: a machine without sound input shows up as no captured buffer (AVI00032).
class SoundInput {
  public:
    virtual ~SoundInput() = default;
    // The sound server's default source stands for the first device.
    virtual media::Result select_first_device() = 0;
    // Refused for durations that give no whole sample frame.
    virtual media::Result set_buffer_duration(double seconds) = 0;
    virtual media::Result set_target(std::shared_ptr<SoundTarget> target) = 0;
    // Starts capturing in the background; returns at once.
    virtual media::Result start() = 0;
    // Stops capturing; no buffer is pushed after it returns. Idempotent.
    virtual void stop() = 0;
    // How long the sound server may hold captured sound back before it hands it over, in
    // milliseconds: the latency of the source it records, which a source of fixed latency
    // keeps whatever fragment size was asked for. 0 while unknown (and for a capture object
    // that delivers at once). May be called from any thread.
    virtual std::uint32_t source_latency_ms() const { return 0; }
};

// Makes the capture object of one recording; null when it cannot be made.
using SoundInputFactory = std::function<std::unique_ptr<SoundInput>()>;

// The libpulse capture object (PulseAudio, or PipeWire's PulseAudio service).
std::unique_ptr<SoundInput> make_pulse_sound_input();

}  // namespace qvx::recorder
