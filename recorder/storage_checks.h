#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_text.h"

// The guards around a recording's size: the expected-size display, the free-space check before
// a time-limited recording, the notice for volumes that cannot hold a file over 4 GiB, and the
// time limit's timer period. Pure functions; the dialog supplies the volume facts (volume_info.h).
namespace qvx::recorder {

// Data rates of the estimate, in kilobytes per minute.
inline constexpr std::uint32_t RATE_VIDEO_NONE_KB = 690'000;
inline constexpr std::uint32_t RATE_VIDEO_XVID_KB = 5'100;
inline constexpr std::uint32_t RATE_VIDEO_MPEG4_LOW_KB = 1'700;  // the sound is not added
inline constexpr std::uint32_t RATE_AUDIO_NONE_KB = 11'000;
inline constexpr std::uint32_t RATE_AUDIO_ADPCM_KB = 2'500;

// The estimate's label; the dialog shows it in the program's language before the number.
inline constexpr std::string_view ESTIMATE_LABEL = QVX_TEXT("qvx", "예상 용량 : ");

struct Estimate {
    // The expected size in kilobytes. The products are unsigned 32-bit, as the size display
    // always computed them, so the upper 32 bits are always 0 and a huge minute count wraps.
    std::uint64_t kilobytes = 0;
    // "예상 용량 : %.2f Mbyte" (compressed) or "예상 용량 : %.2f Gbyte" (uncompressed).
    std::string text;
};

// UpdateEstimate's arithmetic for the video and sound codes and the minutes of the time limit.
Estimate compute_estimate(std::uint8_t video, std::uint8_t audio, std::uint32_t minutes);

// The minutes field read as a decimal number; an empty or non-numeric text, or one that does
// not fit 32 bits, reads 0.
std::uint32_t parse_minutes(std::string_view text);

// The free-space check: fails when the estimate is greater than or equal to the volume's free
// kilobytes (all free bytes, not only those available to the user, shifted right by 10). When
// the system cannot tell the free space the check passes: the recording then meets a full disk
// as any recording does, with AVI00030, and keeps what it wrote.
bool free_space_check_passes(std::uint64_t estimate_kb, std::optional<std::uint64_t> free_bytes);

// True for the file systems whose files cannot exceed 4 GiB: the FAT family (vfat, msdos and
// FUSE's fusefat). exFAT, NTFS and the Linux file systems have no such limit.
bool has_fat_file_limit(std::string_view file_system);

// The time limit's timer period, minutes x 60,000 ms, in 64 bits so that long limits do not
// wrap (the 32-bit product wrapped above 71,582 minutes).
constexpr std::uint64_t time_limit_period_ms(std::uint32_t minutes) {
    return std::uint64_t{minutes} * 60'000u;
}

}  // namespace qvx::recorder
