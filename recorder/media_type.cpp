/*
 * Builds up the description of one stream, part by part, and accepts only the one picture format
 * and the one sound format the chain records. The major type must come first, because the subtype,
 * format type and sample size are checked against it; the format block needs an accepted format
 * type before it. A refused part returns an error and leaves the stored values unchanged.
 * complete() then tells whether all parts are there and fit together.
 */
#include "recorder/media_type.h"

#include <algorithm>
#include <cctype>

#include "recorder/byte_order.h"
#include "recorder/recorder_types.h"

namespace qvx::recorder::media {

bool same_identifier(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower on a negative char is undefined, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

Result MediaType::step(Step video_step) const {
    // The sound type's results are never looked at by the recording thread; faults are
    // injected into the video type only.
    return video_ ? injected(faults_, video_step) : MEDIA_OK;
}

Result MediaType::set_major_type(std::string_view guid) {
    if (auto r = step(Step::SET_VIDEO_MAJOR_TYPE); failed(r)) return r;
    if (same_identifier(guid, MEDIATYPE_VIDEO)) {
        kind_ = Kind::VIDEO;
    } else if (same_identifier(guid, MEDIATYPE_AUDIO)) {
        kind_ = Kind::SOUND;
    } else {
        return MEDIA_E_INVALID;
    }
    return MEDIA_OK;
}

Result MediaType::set_subtype(std::string_view guid) {
    if (auto r = step(Step::SET_VIDEO_SUBTYPE); failed(r)) return r;
    // With the kind still unknown neither side matches, so a subtype set too early is refused.
    const bool ok = (kind_ == Kind::VIDEO && same_identifier(guid, MEDIASUBTYPE_RGB24)) ||
                    (kind_ == Kind::SOUND && same_identifier(guid, MEDIASUBTYPE_PCM));
    if (!ok) return MEDIA_E_INVALID;
    subtype_ok_ = true;
    return MEDIA_OK;
}

Result MediaType::set_format_type(std::string_view guid) {
    if (auto r = step(Step::SET_VIDEO_FORMAT_TYPE); failed(r)) return r;
    const bool ok = (kind_ == Kind::VIDEO && same_identifier(guid, FORMAT_VIDEOINFO)) ||
                    (kind_ == Kind::SOUND && same_identifier(guid, FORMAT_WAVEFORMATEX));
    if (!ok) return MEDIA_E_INVALID;
    format_type_ok_ = true;
    return MEDIA_OK;
}

Result MediaType::set_format_data(std::span<const std::uint8_t> block) {
    if (auto r = step(Step::SET_VIDEO_FORMAT_DATA); failed(r)) return r;
    if (!format_type_ok_) return MEDIA_E_STATE;
    if (kind_ == Kind::VIDEO) {
        // The chain records one picture format: 512 x 384, 24 bits, uncompressed, bottom-up.
        if (block.size() != VIDEO_INFO_BYTES) return MEDIA_E_INVALID;
        // The bitmap header starts after two rectangles (32 bytes), two 4-byte rates and the
        // 8-byte time per frame at 40: 32 + 8 + 8 = 48.
        const std::uint8_t* bih = block.data() + 48;
        const std::int64_t per_frame = get_le64(block.data() + 40);
        // The height must be positive, which in a bitmap header means bottom row first. The time
        // per frame must be above zero because MediaWriter divides by it to get the frame rate.
        if (get_le32(bih) != 40 || static_cast<std::int32_t>(get_le32(bih + 4)) != FRAME_WIDTH ||
            static_cast<std::int32_t>(get_le32(bih + 8)) != FRAME_HEIGHT ||
            get_le16(bih + 12) != 1 || get_le16(bih + 14) != 24 || get_le32(bih + 16) != 0 ||
            per_frame <= 0) {
            return MEDIA_E_INVALID;
        }
        width_ = FRAME_WIDTH;
        height_ = FRAME_HEIGHT;
        time_per_frame_ = per_frame;
    } else {
        if (block.size() != WAVE_FORMAT_BYTES) return MEDIA_E_INVALID;
        const std::uint8_t* p = block.data();
        if (get_le16(p) != 1 || get_le16(p + 2) != SOUND_CHANNELS ||
            get_le32(p + 4) != SOUND_RATE || get_le32(p + 8) != SOUND_BYTES_PER_SECOND ||
            get_le16(p + 12) != SOUND_BLOCK_ALIGN || get_le16(p + 14) != 16) {
            return MEDIA_E_INVALID;
        }
    }
    format_ok_ = true;
    return MEDIA_OK;
}

Result MediaType::set_fixed_size_samples(bool fixed) {
    if (auto r = step(Step::SET_VIDEO_FIXED_SIZE); failed(r)) return r;
    // The value alone cannot show that it was set, since false is what video needs;
    // fixed_size_set_ keeps the two apart.
    fixed_size_ = fixed;
    fixed_size_set_ = true;
    return MEDIA_OK;
}

Result MediaType::set_sample_size(std::uint32_t bytes) {
    if (auto r = step(Step::SET_VIDEO_SAMPLE_SIZE); failed(r)) return r;
    const std::uint32_t expected = kind_ == Kind::VIDEO
                                       ? static_cast<std::uint32_t>(PICTURE_BYTES)
                                       : static_cast<std::uint32_t>(SOUND_BYTES_PER_SECOND);
    // An unknown kind would be measured against the sound size above, so it is refused explicitly.
    if (kind_ == Kind::UNKNOWN || bytes != expected) return MEDIA_E_INVALID;
    sample_size_ = bytes;
    return MEDIA_OK;
}

bool MediaType::complete() const {
    if (kind_ == Kind::UNKNOWN || !subtype_ok_ || !format_type_ok_ || !format_ok_ ||
        !fixed_size_set_ || sample_size_ == 0) {
        return false;
    }
    // Video samples vary in size once compressed; sound samples are whole blocks.
    return kind_ == Kind::VIDEO ? !fixed_size_ : fixed_size_;
}

}  // namespace qvx::recorder::media
