#pragma once

#include <sane/sane.h>

#include <cstdint>

#include "link/stream_types.h"

namespace qvx::sane {

// How the picture is delivered: SANE's colour, grey and line-art frames.
enum class ScanMode : std::uint8_t { COLOR, GRAY, LINEART };

// Everything one scan needs, as the options stand when it starts.
struct ScanRequest {
    link::FrameFormat frame = link::FRAME_FULL;
    ScanMode mode = ScanMode::COLOR;
    // The viewer's effect mode byte (EffectMode): chooses the converter and the library effect.
    std::uint8_t effect_mode = 128;
    std::uint8_t threshold = 128;  // of the binarisation (line art)
    std::int32_t rotation = 180;   // as EffectSettings keeps it: degrees + 180
    std::int32_t sharpness = 8;

    bool operator==(const ScanRequest&) const = default;
};

// The frame parameters of a scan: one frame, top row first; 8-bit RGB, 8-bit grey, or 1 bit per
// pixel with 1 for black, rows packed without padding.
inline SANE_Parameters scan_parameters(const ScanRequest& request) {
    SANE_Parameters p{};
    p.format = request.mode == ScanMode::COLOR ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    p.pixels_per_line = request.frame.width;
    p.lines = request.frame.height;
    p.depth = request.mode == ScanMode::LINEART ? 1 : 8;
    switch (request.mode) {
        case ScanMode::COLOR:
            p.bytes_per_line = request.frame.width * 3;
            break;
        case ScanMode::GRAY:
            p.bytes_per_line = request.frame.width;
            break;
        case ScanMode::LINEART:
            p.bytes_per_line = (request.frame.width + 7) / 8;
            break;
    }
    return p;
}

}  // namespace qvx::sane
