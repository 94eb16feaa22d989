/*
 * Turns the recording settings into an expected size and tests that size against the volume. The
 * minutes come from parse_minutes(), compute_estimate() multiplies them by the rates, and its
 * kilobytes fit the first argument of free_space_check_passes(). The functions share no state.
 */
#include "recorder/storage_checks.h"

#include <array>
#include <charconv>

#include "recorder/recorder_types.h"

namespace qvx::recorder {

namespace {

// "%.2f" without the process's locale: the decimal point is always a full stop.
std::string two_decimals(double value) {
    // Ample: the largest size, 2^32 - 1 divided by 1'024, prints as "4194304.00", so the result's
    // error code needs no look.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 2);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

Estimate compute_estimate(std::uint8_t video, std::uint8_t audio, std::uint32_t minutes) {
    // Stays 0 for any other sound code.
    std::uint32_t sound = 0;
    if (audio == AUDIO_NONE) {
        sound = RATE_AUDIO_NONE_KB;
    } else if (audio == AUDIO_ADPCM) {
        sound = RATE_AUDIO_ADPCM_KB;
    }
    Estimate estimate;
    if (is_compressed(video)) {
        // Stays 0 for any other compressed code, which then shows "0.00 Mbyte".
        std::uint32_t size = 0;
        if (video == VIDEO_XVID) {
            size = (RATE_VIDEO_XVID_KB + sound) * minutes;
        } else if (video == VIDEO_MPEG4_LOW) {
            size = RATE_VIDEO_MPEG4_LOW_KB * minutes;
        }
        estimate.kilobytes = size;
        estimate.text = std::string(ESTIMATE_LABEL) +
                        two_decimals(static_cast<double>(size) / 1'024.0) + " Mbyte";
    } else {
        // Ten minutes with AUDIO_NONE: (690'000 + 11'000) * 10 = 7'010'000 KB, shown as "6.69
        // Gbyte".
        const std::uint32_t size = (RATE_VIDEO_NONE_KB + sound) * minutes;
        estimate.kilobytes = size;
        estimate.text = std::string(ESTIMATE_LABEL) +
                        two_decimals(static_cast<double>(size) / 1'048'576.0) + " Gbyte";
    }
    return estimate;
}

std::uint32_t parse_minutes(std::string_view text) {
    std::uint32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the whole text to be consumed turns "15 min" into 0 rather than 15; a leading
    // blank or sign fails in from_chars itself.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return 0;
    return value;
}

bool free_space_check_passes(std::uint64_t estimate_kb, std::optional<std::uint64_t> free_bytes) {
    if (!free_bytes) return true;
    // The shift drops a partial kilobyte: 2'047 free bytes count as 1 KB, so an estimate of 1 KB
    // fails.
    return estimate_kb < (*free_bytes >> 10);
}

bool has_fat_file_limit(std::string_view file_system) {
    static constexpr std::array<std::string_view, 6> FAT_FAMILY = {
        "vfat", "msdos", "umsdos", "fat", "fuse.fusefat", "fuseblk.fusefat"};
    for (const auto name : FAT_FAMILY) {
        if (file_system == name) return true;
    }
    return false;
}

}  // namespace qvx::recorder
