#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The lengths in an AVI file's header, which the muxer fills in only when it finishes the file:
// where they stand, found in the header as written. A recording writes them again once a
// second (media_writer.cpp), so that a file cut short (the program killed, the power gone)
// still shows its length to a player; its index is missing, and `ffmpeg -i cut.avi -c copy
// fixed.avi` writes a new one. The sizes of the RIFF and of the movi list count too: a reader
// that finds them unset takes the file for one cut off far from its end and scales its
// duration down to almost nothing.
namespace qvx::recorder::media {

struct AviCountFields {
    std::uint64_t total_frames = 0;                // offset of the main header's dwTotalFrames
    std::vector<std::uint64_t> stream_lengths;     // offsets of each stream header's dwLength
    static constexpr std::uint64_t RIFF_SIZE = 4;  // offset of the RIFF's size; it counts from 8
    std::uint64_t movi_size = 0;   // offset of the movi list's size; 0 when not found
    std::uint64_t movi_start = 0;  // where the movi list's size counts from (its type)
};

// Reads the RIFF header from the start of a file up to its 'movi' list. Nothing when the bytes
// are no AVI header with a main header and at least one stream header.
std::optional<AviCountFields> find_avi_count_fields(std::span<const std::uint8_t> header);

}  // namespace qvx::recorder::media
