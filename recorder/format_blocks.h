#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The format blocks a recording describes its two streams with, as the chain's media types
// take them.
namespace qvx::recorder::media {

inline constexpr std::size_t VIDEO_INFO_BYTES = 88;
inline constexpr std::size_t WAVE_FORMAT_BYTES = 18;

// The video format block (VIDEOINFOHEADER, little-endian) for a 512 x 384 bottom-up 24-bit
// picture at `frame_rate`, and the sound block (WAVEFORMATEX, PCM 44.1 kHz 16-bit stereo).
std::array<std::uint8_t, VIDEO_INFO_BYTES> video_info_header(std::int32_t frame_rate);
std::array<std::uint8_t, WAVE_FORMAT_BYTES> wave_format_pcm();

}  // namespace qvx::recorder::media
