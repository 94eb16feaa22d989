/*
 * Decides which compressors can be offered and keeps the choice made among them. The two
 * installed_ functions ask the catalog for each FFmpeg encoder and build the entries of a list;
 * find turns a display name into an index, select stores that index, and selected gives the entry
 * back. For a video list, find and select first ask the fault plan and return its failure before
 * doing anything else.
 */
#include "recorder/compressor_list.h"

#include "recorder/byte_order.h"
#include "recorder/media_type.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qvx::recorder::media {

bool EncoderCatalog::has(const std::string& ffmpeg_name) const {
    if (hidden.count(ffmpeg_name) != 0) return false;
    return avcodec_find_encoder_by_name(ffmpeg_name.c_str()) != nullptr;
}

Result CompressorList::find(std::string_view display_name, std::int32_t* index) const {
    if (video_) {
        if (auto r = injected(faults_, Step::FIND_VIDEO_COMPRESSOR); failed(r)) return r;
    }
    // A name that is not in the list is no failure: the result is MEDIA_OK and the index -1, so
    // the caller must look at both.
    if (!index) return MEDIA_E_INVALID;
    *index = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (same_identifier(entries_[i].display_name, display_name)) {
            *index = static_cast<std::int32_t>(i);
            break;
        }
    }
    return MEDIA_OK;
}

Result CompressorList::select(std::int32_t index) {
    if (video_) {
        if (auto r = injected(faults_, Step::SELECT_VIDEO_COMPRESSOR); failed(r)) return r;
    }
    // A refused index leaves the earlier selection as it was.
    if (index < -1 || index >= static_cast<std::int32_t>(entries_.size())) return MEDIA_E_INVALID;
    selected_ = index;
    return MEDIA_OK;
}

const Compressor* CompressorList::selected() const {
    // The pointer leads into this list's own entries and must not outlive it.
    return selected_ < 0 ? nullptr : &entries_[static_cast<std::size_t>(selected_)];
}

std::vector<Compressor> installed_video_compressors(const EncoderCatalog& catalog) {
    std::vector<Compressor> entries;
    // Xvid: the Xvid encoder where this FFmpeg has it, else FFmpeg's own MPEG-4 ASP encoder;
    // either way tagged XVID, which every MPEG-4 ASP decoder takes.
    for (const char* name : {"libxvid", "mpeg4"}) {
        if (catalog.has(name)) {
            entries.push_back({std::string(CODEC_XVID), name, four_cc('X', 'V', 'I', 'D')});
            break;
        }
    }
    if (catalog.has("msmpeg4")) {
        entries.push_back({std::string(CODEC_DIV3), "msmpeg4", four_cc('D', 'I', 'V', '3')});
    }
    return entries;
}

std::vector<Compressor> installed_audio_compressors(const EncoderCatalog& catalog) {
    std::vector<Compressor> entries;
    // Tag 0 leaves the choice of tag to the encoder.
    if (catalog.has("adpcm_ms")) entries.push_back({std::string(CODEC_MS_ADPCM), "adpcm_ms", 0});
    return entries;
}

}  // namespace qvx::recorder::media
