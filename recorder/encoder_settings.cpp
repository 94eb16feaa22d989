#include "recorder/encoder_settings.h"

#include "recorder/byte_order.h"
#include "recorder/recorder_types.h"

namespace qvx::recorder::media {

namespace {
// The bit rates the size estimate counts on: 5,100 KB a minute for Xvid, 1,700 for div3.
constexpr std::int64_t XVID_BIT_RATE = 5'100LL * 1'024 * 8 / 60;
constexpr std::int64_t DIV3_BIT_RATE = 1'700LL * 1'024 * 8 / 60;
// A key frame every five seconds: a lesson can be searched, and a damaged stretch heals soon.
constexpr int KEY_FRAME_SECONDS = 5;
}  // namespace

VideoEncoderSettings video_encoder_settings(const Compressor& compressor, int frame_rate) {
    VideoEncoderSettings s;
    s.encoder = compressor.ffmpeg_encoder;
    s.codec_tag = compressor.codec_tag;
    s.bit_rate =
        compressor.codec_tag == four_cc('D', 'I', 'V', '3') ? DIV3_BIT_RATE : XVID_BIT_RATE;
    s.frame_rate = frame_rate > 0 ? frame_rate : FRAME_RATE;
    s.gop_size = s.frame_rate * KEY_FRAME_SECONDS;
    s.max_b_frames = 0;
    s.thread_count = 1;
    s.width = FRAME_WIDTH;
    s.height = FRAME_HEIGHT;
    return s;
}

SoundEncoderSettings sound_encoder_settings(const Compressor& compressor) {
    return {compressor.ffmpeg_encoder, SOUND_RATE, SOUND_CHANNELS, 1};
}

}  // namespace qvx::recorder::media
