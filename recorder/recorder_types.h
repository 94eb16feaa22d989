#pragma once

#include <cstddef>
#include <cstdint>

// What every part of the recorder agrees on: the codec choices and the one picture format.
namespace qvx::recorder {

// The video choice of the dialog's radio buttons. A code means a compressed recording exactly
// when its bit 3 is set.
enum VideoCompression : std::uint8_t {
    VIDEO_NONE = 1,        // uncompressed bottom-up 24-bit RGB
    VIDEO_XVID = 12,       // MPEG-4 ASP tagged XVID (the "high quality" of the FAT notice)
    VIDEO_MPEG4_LOW = 10,  // MS-MPEG-4 v3 tagged DIV3 (the "low quality"); no radio offers it
};
// The sound choice.
enum AudioCompression : std::uint8_t {
    AUDIO_NONE = 5,    // PCM 16-bit 44.1 kHz stereo
    AUDIO_ADPCM = 10,  // Microsoft ADPCM
};

constexpr bool is_compressed(std::uint8_t video) {
    return (video & 8u) != 0;
}

// The recorder always streams the half-size frame and records it at a fixed rate.
inline constexpr int FRAME_WIDTH = 512;
inline constexpr int FRAME_HEIGHT = 384;
inline constexpr std::size_t RAW_FRAME_BYTES = FRAME_WIDTH * FRAME_HEIGHT * 2;  // 393,216
inline constexpr std::size_t PICTURE_ROW_BYTES = FRAME_WIDTH * 3;               // 1,536
inline constexpr std::size_t PICTURE_BYTES = PICTURE_ROW_BYTES * FRAME_HEIGHT;  // 589,824
// The same picture as the video encoders take it: I420, the luma plane and the two chroma
// planes of half the width and height, one after the other.
inline constexpr std::size_t PICTURE_Y_BYTES = FRAME_WIDTH * FRAME_HEIGHT;  // 196,608
inline constexpr std::size_t PICTURE_CHROMA_BYTES = PICTURE_Y_BYTES / 4;    // 49,152
inline constexpr std::size_t PICTURE_YUV420_BYTES = PICTURE_Y_BYTES + 2 * PICTURE_CHROMA_BYTES;

// The picture a video sample carries: uncompressed, the bottom-up 24-bit picture that the file
// stores as it is (PICTURE_BYTES); compressed, the encoders' own I420 (PICTURE_YUV420_BYTES,
// BT.601 limited range, top row first), which the recording thread makes straight from the
// camera's frame.
enum class VideoPicture : std::uint8_t { BGR_BOTTOM_UP, YUV420 };
inline constexpr std::int32_t FRAME_RATE = 20;

// Sound: 16-bit stereo at 44.1 kHz, one 0.05 s buffer per frame.
inline constexpr int SOUND_RATE = 44'100;
inline constexpr int SOUND_CHANNELS = 2;
inline constexpr int SOUND_BLOCK_ALIGN = 4;
inline constexpr int SOUND_BYTES_PER_SECOND = SOUND_RATE * SOUND_BLOCK_ALIGN;  // 176,400
inline constexpr double SOUND_BUFFER_SECONDS = 0.05;
inline constexpr std::size_t SOUND_BUFFER_BYTES = SOUND_BYTES_PER_SECOND / 20;  // 8,820

}  // namespace qvx::recorder
