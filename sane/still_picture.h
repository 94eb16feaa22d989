#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "link/stream_types.h"
#include "sane/scan_request.h"

namespace qvx::sane {

// Turns a raw still into the bytes of a scan, as scan_parameters(request) describes them: top
// row first, RGB, grey or packed line art (1 = black). The picture is made as the viewer makes
// its frozen picture: the still converter of the effect mode, then the mode's library effect on
// a Bitmap of the frame's size. `raw` holds format.bytes in the camera's row order
// (`bottom_up`: the bottom row first). Empty when the picture could not be made (no memory).
std::vector<std::uint8_t> make_scan_picture(std::span<const std::uint8_t> raw,
                                            const link::FrameFormat& format, bool bottom_up,
                                            const ScanRequest& request);

}  // namespace qvx::sane
