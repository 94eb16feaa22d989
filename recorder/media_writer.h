#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder/compressor_list.h"
#include "recorder/fault_plan.h"
#include "recorder/media_result.h"
#include "recorder/recorder_types.h"
#include "recorder/sample_source.h"

// The writer of the recording chain (its convert object), on FFmpeg: libavformat's AVI muxer
// with OpenDML and libavcodec's encoders. It offers the installed compressors, takes the
// source's delivered samples, encodes them and writes the AVI file. The operations and their
// failure points are those the recording thread relies on, so each of its error codes stands
// where its step stands: the output file is refused when its folder cannot take it, and the
// source stops handing out samples once the file can no longer grow (the writer's lasting
// failure).
//
// Threading: created, used and destroyed on one thread (the recording thread); only its file's
// syncer (muxer_file.h) runs on a thread of its own.
namespace qvx::recorder::media {

inline constexpr int TARGET_FORMAT_AVI = 0;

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
    // What the video samples must carry (recorder_types.h), by the compressor selected so far.
    VideoPicture video_picture() const;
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
