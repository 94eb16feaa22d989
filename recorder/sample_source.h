#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "recorder/fault_plan.h"
#include "recorder/media_result.h"
#include "recorder/media_type.h"

// The sample source of the recording chain: two streams whose samples the recording thread
// takes empty, fills (data, times, sync point) and delivers to the writer. A source stops
// handing out samples once the file can no longer grow.
namespace qvx::recorder::media {

inline constexpr int STREAM_SOUND = 0;
inline constexpr int STREAM_VIDEO = 1;

// A sample handed out by the source and filled by the recording thread.
class MediaSample {
  public:
    // Copies the bytes (the caller's buffer may be reused at once).
    Result set_data(std::span<const std::uint8_t> data);
    Result set_time(std::int64_t start, std::int64_t stop);
    Result set_media_time(std::int64_t start, std::int64_t stop);
    Result set_sync_point(bool sync);

    int stream() const { return stream_; }
    std::span<const std::uint8_t> data() const { return {bytes_.data(), length_}; }
    std::int64_t start_time() const { return start_; }
    std::int64_t stop_time() const { return stop_; }
    std::int64_t media_start() const { return media_start_; }
    std::int64_t media_stop() const { return media_stop_; }
    bool sync_point() const { return sync_; }
    bool has_time() const { return timed_; }

  private:
    friend class SampleSource;
    void reset(int stream, const FaultPlan* faults);

    int stream_ = 0;
    const FaultPlan* faults_ = nullptr;
    std::vector<std::uint8_t> bytes_;
    std::size_t length_ = 0;
    std::int64_t start_ = 0;
    std::int64_t stop_ = 0;
    std::int64_t media_start_ = 0;
    std::int64_t media_stop_ = 0;
    bool sync_ = false;
    bool timed_ = false;
};

// Where the source's delivered samples go (the writer).
class SampleSink {
  public:
    virtual ~SampleSink() = default;
    // Writes or encodes the sample; negative when it cannot be taken.
    virtual Result take_sample(const MediaSample& sample) = 0;
    // The sink's lasting failure (a disk that is full, a file at its size limit), MEDIA_OK
    // while it can still grow the file.
    virtual Result lasting_failure() const = 0;
};

// The sample source: two streams (0 sound, 1 video) whose samples the program fills. Samples
// are pooled, so a recording allocates them once.
class SampleSource {
  public:
    struct Pool;
    struct Return {
        std::shared_ptr<Pool> pool;
        void operator()(MediaSample* sample) const;
    };
    using SamplePtr = std::unique_ptr<MediaSample, Return>;

    explicit SampleSource(const FaultPlan* faults = nullptr);
    ~SampleSource();
    SampleSource(const SampleSource&) = delete;
    SampleSource& operator=(const SampleSource&) = delete;

    Result set_stream_count(int count);
    // Stream 1 takes a complete video type, stream 0 a complete sound type.
    Result set_media_type(int stream, const MediaType& type);
    // An empty sample of the stream's type. Fails with the sink's lasting failure once the file
    // can no longer grow; `timeout_ms` bounds the wait for a free sample, which a synchronous
    // chain never has to do.
    Result get_sample_buffer(int stream, std::uint32_t timeout_ms, SamplePtr& out);
    // Hands the sample to the writer; the sample returns to the pool either way.
    Result deliver(int stream, std::uint32_t timeout_ms, SamplePtr sample);

    const MediaType* media_type(int stream) const;
    void attach(SampleSink* sink) { sink_ = sink; }

  private:
    const FaultPlan* faults_;
    int stream_count_ = 0;
    std::optional<MediaType> video_type_;
    std::optional<MediaType> sound_type_;
    SampleSink* sink_ = nullptr;
    std::shared_ptr<Pool> pool_;
};

}  // namespace qvx::recorder::media
