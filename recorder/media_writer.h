#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The recording chain (the MediaWriter layer): a sample source that the recording thread fills
// with video and sound samples, and the writer (the convert object) that compresses them and
// writes the AVI file, on FFmpeg
// (libavformat's AVI muxer with OpenDML, libavcodec's encoders). The operations and their
// failure points are those the recording thread relies on, so each of its error codes stands
// where its step stands: a media type refuses identifiers and format blocks it cannot record, a
// compressor list holds only the encoders this FFmpeg build has, the output file is refused when
// its folder cannot take it, and a source stops handing out samples once the file can no longer
// grow.
//
// Threading: every object is created, used and destroyed on one thread (the recording thread).
// Only the writer's file syncer runs on a thread of its own, and it touches nothing but
// the file descriptor.
namespace qvx::recorder::media {

// Negative on failure, like the operating system's error numbers (which the disk errors carry:
// a full disk is -28, a file at its size limit -27).
using Result = std::int32_t;
inline constexpr Result MEDIA_OK = 0;
inline constexpr Result MEDIA_E_STATE = -1;  // called in the wrong state
inline constexpr Result MEDIA_E_NO_MEMORY = -12;
inline constexpr Result MEDIA_E_INVALID = -22;   // a value the chain cannot record
inline constexpr Result MEDIA_E_NOT_FOUND = -2;  // no such device or file
inline constexpr Result MEDIA_E_TIMEOUT = -110;
inline constexpr Result MEDIA_E_INJECTED = -1000;  // a test's fault (FaultPlan)
constexpr bool failed(Result r) {
    return r < 0;
}

// Identifiers passed as text, exactly as stored.
inline constexpr std::string_view MEDIATYPE_VIDEO = "{73646976-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view MEDIASUBTYPE_RGB24 = "{e436eb7d-524f-11ce-9f53-0020af0ba770}";
inline constexpr std::string_view FORMAT_VIDEOINFO = "{05589f80-c356-11ce-bf01-00aa0055595a}";
inline constexpr std::string_view MEDIATYPE_AUDIO = "{73647561-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view MEDIASUBTYPE_PCM = "{00000001-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view FORMAT_WAVEFORMATEX = "{05589F81-C356-11CE-BF01-00AA0055595A}";
inline constexpr std::string_view CODEC_XVID =
    "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\xvid";
inline constexpr std::string_view CODEC_DIV3 =
    "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\div3";
inline constexpr std::string_view CODEC_MS_ADPCM =
    "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\2Microsoft ADPCM";

inline constexpr int STREAM_SOUND = 0;
inline constexpr int STREAM_VIDEO = 1;
inline constexpr int TARGET_FORMAT_AVI = 0;
inline constexpr std::size_t VIDEO_INFO_BYTES = 88;
inline constexpr std::size_t WAVE_FORMAT_BYTES = 18;

// The video format block (VIDEOINFOHEADER, little-endian) for a 512 x 384 bottom-up 24-bit
// picture at `frame_rate`, and the sound block (WAVEFORMATEX, PCM 44.1 kHz 16-bit stereo).
std::array<std::uint8_t, VIDEO_INFO_BYTES> video_info_header(std::int32_t frame_rate);
std::array<std::uint8_t, WAVE_FORMAT_BYTES> wave_format_pcm();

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

// Which encoders count as installed: those of the FFmpeg build in use, less the hidden ones
// (tests hide them to play a machine without a codec).
struct EncoderCatalog {
    std::set<std::string> hidden;  // FFmpeg encoder names, e.g. "libxvid", "mpeg4", "adpcm_ms"
    bool has(const std::string& ffmpeg_name) const;
};

// A media type: major type, subtype, format type and format block, sample sizes.
class MediaType {
  public:
    enum class Kind : std::uint8_t { UNKNOWN, VIDEO, SOUND };

    explicit MediaType(const FaultPlan* faults = nullptr, bool video = true)
        : faults_(faults), video_(video) {}

    Result set_major_type(std::string_view guid);
    Result set_subtype(std::string_view guid);
    Result set_format_type(std::string_view guid);
    Result set_format_data(std::span<const std::uint8_t> block);
    Result set_fixed_size_samples(bool fixed);
    Result set_sample_size(std::uint32_t bytes);

    Kind kind() const { return kind_; }
    // True when every part a stream needs is set and consistent.
    bool complete() const;
    // From the video block: the picture and the time per frame in 100 ns units.
    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t time_per_frame() const { return time_per_frame_; }

  private:
    Result step(Step video_step) const;

    const FaultPlan* faults_;
    bool video_;
    Kind kind_ = Kind::UNKNOWN;
    bool subtype_ok_ = false;
    bool format_type_ok_ = false;
    bool format_ok_ = false;
    bool fixed_size_ = false;
    bool fixed_size_set_ = false;
    std::uint32_t sample_size_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::int64_t time_per_frame_ = 0;
};

// One compressor the list offers: its display name and the FFmpeg encoders that can play it,
// the first installed one winning.
struct Compressor {
    std::string display_name;
    std::string ffmpeg_encoder;   // the installed encoder chosen for it
    std::uint32_t codec_tag = 0;  // four-character code in the file; 0 for the encoder's own
};

// The installed compressors of one category.
class CompressorList {
  public:
    CompressorList(std::vector<Compressor> entries, const FaultPlan* faults, bool video)
        : entries_(std::move(entries)), faults_(faults), video_(video) {}

    // Index of the display name (compared without regard to case), -1 when not installed.
    Result find(std::string_view display_name, std::int32_t* index) const;
    // -1 selects none.
    Result select(std::int32_t index);
    const Compressor* selected() const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::vector<Compressor> entries_;
    const FaultPlan* faults_;
    bool video_;
    std::int32_t selected_ = -1;
};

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

// What the writer wrote, for tests and the benchmark.
struct WriterStats {
    std::uint64_t video_frames = 0;   // video samples taken
    std::uint64_t sound_samples = 0;  // sound sample frames written (silence included)
    std::uint64_t bytes_written = 0;  // bytes that reached the file
    std::string video_encoder;        // "rawvideo", "libxvid", "mpeg4", "msmpeg4"
    std::string audio_encoder;        // "pcm_s16le", "adpcm_ms"
    std::uint32_t video_tag = 0;      // four-character code written
    std::uint32_t audio_lists_requested = 0;
    std::uint32_t video_lists_requested = 0;
    Result io_error = MEDIA_OK;  // the first write failure
};

// The writer, the chain's convert object: encodes the source's samples and writes the AVI file.
class MediaWriter : public SampleSink {
  public:
    explicit MediaWriter(const EncoderCatalog& catalog = {}, const FaultPlan* faults = nullptr);
    ~MediaWriter() override;
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // The installed video compressors (Xvid, div3) and sound compressors (Microsoft ADPCM).
    // The lists belong to the writer and live as long as it does.
    Result video_compressors(CompressorList** out);
    Result audio_compressors(CompressorList** out);
    Result set_source(SampleSource* source);
    // Refused when the folder does not exist, is not a folder, or cannot take a new file, and
    // when the path names something that is not a writable regular file. Creates nothing.
    Result set_output_file(const std::string& path);
    Result set_target_format(int format);
    // Opens the encoders, creates the file and writes its header.
    Result start();
    // Flushes the encoders and finishes the file (index, header counts); closes it. Safe to
    // call after a write failure: what reached the file stays playable.
    Result stop();
    bool started() const { return started_; }

    Result take_sample(const MediaSample& sample) override;
    Result lasting_failure() const override;

    WriterStats stats() const;

  private:
    struct Impl;
    const FaultPlan* faults_;
    EncoderCatalog catalog_;
    std::unique_ptr<CompressorList> video_list_;
    std::unique_ptr<CompressorList> audio_list_;
    SampleSource* source_ = nullptr;
    std::string path_;
    bool target_set_ = false;
    bool started_ = false;
    std::unique_ptr<Impl> impl_;
    std::uint32_t audio_lists_requested_ = 0;
    std::uint32_t video_lists_requested_ = 0;
};

}  // namespace qvx::recorder::media
