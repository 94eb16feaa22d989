#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder/fault_plan.h"
#include "recorder/media_result.h"

// The compressors a recording can choose from: the display names the recording thread looks
// for, the FFmpeg encoders that stand behind them, and the list of one category, which holds
// only the encoders this FFmpeg build has.
namespace qvx::recorder::media {

// Display names, exactly as stored.
inline constexpr std::string_view CODEC_XVID =
    "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\xvid";
inline constexpr std::string_view CODEC_DIV3 =
    "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\div3";
inline constexpr std::string_view CODEC_MS_ADPCM =
    "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\2Microsoft ADPCM";

// Which encoders count as installed: those of the FFmpeg build in use, less the hidden ones
// (tests hide them to play a machine without a codec).
struct EncoderCatalog {
    std::set<std::string> hidden;  // FFmpeg encoder names, e.g. "libxvid", "mpeg4", "adpcm_ms"
    bool has(const std::string& ffmpeg_name) const;
};

// One compressor the list offers: its display name and the FFmpeg encoders that can play it,
// the first installed one winning.
struct Compressor {
    std::string display_name;
    std::string ffmpeg_encoder;   // the installed encoder chosen for it
    std::uint32_t codec_tag = 0;  // four-character code in the file; 0 for the encoder's own
};

// The installed compressors of one category.
class CompressorList {
  public:
    CompressorList(std::vector<Compressor> entries, const FaultPlan* faults, bool video)
        : entries_(std::move(entries)), faults_(faults), video_(video) {}

    // Index of the display name (compared without regard to case), -1 when not installed.
    Result find(std::string_view display_name, std::int32_t* index) const;
    // -1 selects none.
    Result select(std::int32_t index);
    const Compressor* selected() const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::vector<Compressor> entries_;
    const FaultPlan* faults_;
    bool video_;
    std::int32_t selected_ = -1;
};

// The installed compressors of each category, by the catalog: Xvid (the Xvid encoder where this
// FFmpeg has it, else FFmpeg's own MPEG-4 ASP encoder, either way tagged XVID) and div3 (tagged
// DIV3) for video, Microsoft ADPCM for sound.
std::vector<Compressor> installed_video_compressors(const EncoderCatalog& catalog);
std::vector<Compressor> installed_audio_compressors(const EncoderCatalog& catalog);

}  // namespace qvx::recorder::media
