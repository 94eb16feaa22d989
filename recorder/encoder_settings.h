#pragma once

#include <cstdint>
#include <string>

#include "recorder/compressor_list.h"

// The settings the recorder opens its encoders with, in one place: the writer opens them so, and
// whatever must do the same work (the benchmark's FFmpeg command line, the tests' recording the
// former way) takes them from here.
namespace qvx::recorder::media {

struct VideoEncoderSettings {
    std::string encoder;          // the FFmpeg encoder: "libxvid", "mpeg4" or "msmpeg4"
    std::uint32_t codec_tag = 0;  // four-character code in the file (XVID, DIV3)
    std::int64_t bit_rate = 0;    // bits a second
    int gop_size = 0;             // pictures from one key frame to the next
    int max_b_frames = 0;
    int thread_count = 1;
    int width = 0;
    int height = 0;
    int frame_rate = 0;
    const char* pixel_format = "yuv420p";  // I420, BT.601 limited range
};

// For a compressor of the video list at `frame_rate` pictures a second: 5,100 KB a minute for
// Xvid and 1,700 for div3 (the size estimate counts on them), a key frame every five seconds,
// no B-frames, one thread.
VideoEncoderSettings video_encoder_settings(const Compressor& compressor, int frame_rate);

struct SoundEncoderSettings {
    std::string encoder;  // "adpcm_ms"
    int sample_rate = 0;
    int channels = 0;
    int thread_count = 1;
};

SoundEncoderSettings sound_encoder_settings(const Compressor& compressor);

}  // namespace qvx::recorder::media
