/*
 * Builds the video and sound format blocks by writing little-endian fields at fixed offsets into
 * zeroed arrays, so bytes left unwritten stay 0.
 */
#include "recorder/format_blocks.h"

#include <algorithm>

#include "recorder/byte_order.h"
#include "recorder/recorder_types.h"

namespace qvx::recorder::media {

namespace {
constexpr std::int64_t UNITS_PER_SECOND = 10'000'000;  // the block's times are in 100 ns units
}  // namespace

std::array<std::uint8_t, VIDEO_INFO_BYTES> video_info_header(std::int32_t frame_rate) {
    std::array<std::uint8_t, VIDEO_INFO_BYTES> block{};
    std::uint8_t* p = block.data();
    // Source and target rectangles stay 0.
    put_le32(p + 32, static_cast<std::uint32_t>(frame_rate) * 4'718'592u);
    put_le32(p + 36, 0);
    // Time per picture: 10,000,000 / 20 gives 500,000 at 20 frames per second. The max keeps a
    // rate of 0 from dividing by zero.
    put_le64(p + 40, static_cast<std::uint64_t>(UNITS_PER_SECOND / std::max(frame_rate, 1)));
    // The bitmap header fills the rest of the block: its own size, 40, after 48 bytes makes 88.
    std::uint8_t* bih = p + 48;
    put_le32(bih + 0, 40);
    put_le32(bih + 4, FRAME_WIDTH);
    put_le32(bih + 8, FRAME_HEIGHT);  // positive: bottom row first
    put_le16(bih + 12, 1);
    put_le16(bih + 14, 24);
    put_le32(bih + 16, 0);
    put_le32(bih + 20, static_cast<std::uint32_t>(PICTURE_BYTES));
    return block;
}

std::array<std::uint8_t, WAVE_FORMAT_BYTES> wave_format_pcm() {
    std::array<std::uint8_t, WAVE_FORMAT_BYTES> block{};
    std::uint8_t* p = block.data();
    put_le16(p + 0, 1);
    put_le16(p + 2, SOUND_CHANNELS);
    put_le32(p + 4, SOUND_RATE);
    put_le32(p + 8, SOUND_BYTES_PER_SECOND);
    put_le16(p + 12, SOUND_BLOCK_ALIGN);
    put_le16(p + 14, 16);
    // No extra format bytes follow, so the block ends at 18.
    put_le16(p + 16, 0);
    return block;
}

}  // namespace qvx::recorder::media
