#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "recorder/fault_plan.h"
#include "recorder/format_blocks.h"
#include "recorder/media_result.h"

// The media types of the recording chain: what a stream of the sample source carries, set part
// by part (major type, subtype, format type, format block, sample sizes) as the recording thread
// sets them. A type refuses identifiers and format blocks the chain cannot record.
namespace qvx::recorder::media {

// Identifiers passed as text, exactly as stored.
inline constexpr std::string_view MEDIATYPE_VIDEO = "{73646976-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view MEDIASUBTYPE_RGB24 = "{e436eb7d-524f-11ce-9f53-0020af0ba770}";
inline constexpr std::string_view FORMAT_VIDEOINFO = "{05589f80-c356-11ce-bf01-00aa0055595a}";
inline constexpr std::string_view MEDIATYPE_AUDIO = "{73647561-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view MEDIASUBTYPE_PCM = "{00000001-0000-0010-8000-00AA00389B71}";
inline constexpr std::string_view FORMAT_WAVEFORMATEX = "{05589F81-C356-11CE-BF01-00AA0055595A}";

// Identifiers compare without regard to case.
bool same_identifier(std::string_view a, std::string_view b);

// A media type: major type, subtype, format type and format block, sample sizes.
class MediaType {
  public:
    enum class Kind : std::uint8_t { UNKNOWN, VIDEO, SOUND };

    explicit MediaType(const FaultPlan* faults = nullptr, bool video = true)
        : faults_(faults), video_(video) {}

    Result set_major_type(std::string_view guid);
    Result set_subtype(std::string_view guid);
    Result set_format_type(std::string_view guid);
    Result set_format_data(std::span<const std::uint8_t> block);
    Result set_fixed_size_samples(bool fixed);
    Result set_sample_size(std::uint32_t bytes);

    Kind kind() const { return kind_; }
    // True when every part a stream needs is set and consistent.
    bool complete() const;
    // From the video block: the picture and the time per frame in 100 ns units.
    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t time_per_frame() const { return time_per_frame_; }

  private:
    Result step(Step video_step) const;

    const FaultPlan* faults_;
    bool video_;
    Kind kind_ = Kind::UNKNOWN;
    bool subtype_ok_ = false;
    bool format_type_ok_ = false;
    bool format_ok_ = false;
    bool fixed_size_ = false;
    bool fixed_size_set_ = false;
    std::uint32_t sample_size_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::int64_t time_per_frame_ = 0;
};

}  // namespace qvx::recorder::media
