/*
 * Finds the byte offsets at which an AVI header keeps its frame count and stream lengths. After a
 * check of the RIFF and AVI marks, a recursive walk passes over the chunks, enters the header and
 * stream lists and notes offsets in one shared result. It ends at the movi list or where the bytes
 * run out. Without a movi list the result can still be given, with both movi offsets left at 0.
 */
#include "recorder/avi_counts.h"

#include <algorithm>

#include "recorder/byte_order.h"

namespace qvx::recorder::media {

namespace {

constexpr std::uint32_t RIFF = four_cc('R', 'I', 'F', 'F');
constexpr std::uint32_t AVI = four_cc('A', 'V', 'I', ' ');
constexpr std::uint32_t LIST = four_cc('L', 'I', 'S', 'T');
constexpr std::uint32_t HDRL = four_cc('h', 'd', 'r', 'l');
constexpr std::uint32_t STRL = four_cc('s', 't', 'r', 'l');
constexpr std::uint32_t MOVI = four_cc('m', 'o', 'v', 'i');
constexpr std::uint32_t AVIH = four_cc('a', 'v', 'i', 'h');
constexpr std::uint32_t STRH = four_cc('s', 't', 'r', 'h');
constexpr std::uint64_t AVIH_TOTAL_FRAMES = 16;  // dwMicroSecPerFrame, dwMaxBytesPerSec, ...
constexpr std::uint64_t STRH_LENGTH = 32;        // fccType, fccHandler, dwFlags, ... dwStart
constexpr std::uint64_t CHUNK_HEADER = 8;

// Walks the chunks of [begin, end), descending into the header and stream lists. False at the
// movi list (the header's end).
bool walk(std::span<const std::uint8_t> bytes, std::uint64_t begin, std::uint64_t end,
          AviCountFields& fields, bool& has_main) {
    std::uint64_t at = begin;
    // Offsets are 64-bit and a chunk's size is a 32-bit field, so the sums below cannot wrap,
    // whatever size the bytes claim.
    while (at + CHUNK_HEADER <= end) {
        const std::uint32_t id = get_le32(bytes.data() + at);
        const std::uint64_t size = get_le32(bytes.data() + at + 4);
        const std::uint64_t data = at + CHUNK_HEADER;
        if (id == LIST) {
            if (data + 4 > end) return false;
            const std::uint32_t type = get_le32(bytes.data() + data);
            if (type == MOVI) {
                // For a list at byte 2000 the size field stands at 2004, and the size counts from
                // 2008.
                fields.movi_size = at + 4;
                fields.movi_start = data;
                return false;
            }
            if (type == HDRL || type == STRL) {
                // Cut to the parent's end, so that a size too large cannot lead the walk past the
                // bytes.
                if (!walk(bytes, data + 4, std::min(end, data + size), fields, has_main)) {
                    return false;
                }
            }
        } else if (id == AVIH && size >= AVIH_TOTAL_FRAMES + 4 && data + size <= end) {
            fields.total_frames = data + AVIH_TOTAL_FRAMES;
            has_main = true;
        } else if (id == STRH && size >= STRH_LENGTH + 4 && data + size <= end) {
            fields.stream_lengths.push_back(data + STRH_LENGTH);
        }
        // A chunk at 100 with 5 data bytes puts the next one at 100 + 8 + 5 + 1 = 114.
        at = data + size + (size & 1);  // chunks are padded to an even size
    }
    return true;
}

}  // namespace

std::optional<AviCountFields> find_avi_count_fields(std::span<const std::uint8_t> header) {
    if (header.size() < 12 || get_le32(header.data()) != RIFF ||
        get_le32(header.data() + 8) != AVI) {
        return std::nullopt;
    }
    AviCountFields fields;
    bool has_main = false;
    (void)walk(header, 12, header.size(), fields, has_main);
    if (!has_main || fields.stream_lengths.empty()) return std::nullopt;
    return fields;
}

}  // namespace qvx::recorder::media
