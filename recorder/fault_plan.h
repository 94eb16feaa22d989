#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "recorder/media_result.h"

// Faults injected on purpose into the recording chain and the recording thread's drawing
// surface: every point where they can fail, and the plan a test hands to the objects of one
// recording to make some of them fail.
namespace qvx::recorder::media {

// Every point where the chain (and the recording thread's drawing surface) can fail, for tests
// that make one of them fail on purpose.
enum class Step : std::uint8_t {
    THREAD_INIT,
    CREATE_CAPTURE,
    SET_CAPTURE_BUFFER,
    CREATE_CONVERT,
    CREATE_SOURCE,
    SET_STREAM_COUNT,
    CREATE_VIDEO_TYPE,
    SET_VIDEO_MAJOR_TYPE,
    SET_VIDEO_SUBTYPE,
    SET_VIDEO_FORMAT_TYPE,
    GET_VIDEO_COMPRESSORS,
    FIND_VIDEO_COMPRESSOR,
    SELECT_VIDEO_COMPRESSOR,
    SET_VIDEO_FORMAT_DATA,
    SET_VIDEO_FIXED_SIZE,
    SET_VIDEO_SAMPLE_SIZE,
    SET_VIDEO_MEDIA_TYPE,
    CREATE_AUDIO_TARGET,
    CREATE_AUDIO_TYPE,
    SET_AUDIO_MEDIA_TYPE,
    SET_CONVERT_SOURCE,
    SET_OUTPUT_FILE,
    SET_TARGET_FORMAT,
    CREATE_SURFACE,
    CREATE_PICTURE,
    CREATE_FONT,
    START_CONVERT,
    GET_VIDEO_SAMPLE,
    GET_SOUND_SAMPLE,
    GET_CAPTURED_SOUND,
    SET_SOUND_DATA,
    SET_VIDEO_TIME,
    SET_MEDIA_TIME,
    SET_SYNC_POINT,
    SET_VIDEO_DATA,
    DELIVER_VIDEO,
    STOP_CONVERT,
};

// Faults to inject, shared by the objects of one recording. Thread-safe.
class FaultPlan {
  public:
    // The step fails from its (after_calls + 1)-th call on, `times` calls in a row, with `result`.
    void fail(Step step, std::uint32_t after_calls = 0, Result result = MEDIA_E_INJECTED,
              std::uint32_t times = 0xFFFFFFFFu);
    // Counts a call of `step` and gives its injected result (MEDIA_OK when none).
    Result check(Step step) const;
    std::uint32_t calls(Step step) const;

  private:
    struct Fault {
        std::uint32_t after_calls = 0;
        Result result = MEDIA_E_INJECTED;
        std::uint32_t times = 0xFFFFFFFFu;
    };
    mutable std::mutex mutex_;
    std::map<Step, Fault> faults_;
    mutable std::map<Step, std::uint32_t> calls_;
};

// MEDIA_OK when `plan` is null.
Result injected(const FaultPlan* plan, Step step);

}  // namespace qvx::recorder::media
