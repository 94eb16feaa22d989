#include "twain/camera_access.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/camera_backends.h"
#include "link/still_grab.h"
#include "pipeline/convert.h"

namespace qvx::twain {

CameraConnection open_camera(std::string_view choice, link::LinkHost& host) {
    const std::string chosen = choice.empty() ? backends::camera_choice() : std::string(choice);
    std::string error;
    auto kit = backends::make_camera_kit(chosen, &error);
    if (!kit) std::fprintf(stderr, "qvxtwain: %s\n", error.c_str());
    CameraConnection camera;
    camera.kit = kit.get();
    camera.link = std::make_unique<link::CameraLink>(std::move(kit), host);
    camera.link->open_device();
    return camera;
}

std::optional<ScanPicture> grab_still(CameraConnection& camera, const link::FrameFormat& frame,
                                      bool high_speed, GrabFailure* failure) {
    const auto fail = [failure](GrabFailure why) -> std::optional<ScanPicture> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    if (failure) *failure = GrabFailure::NONE;
    if (!camera.kit) return fail(GrabFailure::NOT_OPEN);
    const link::StillBytes raw = link::grab_still(*camera.link, frame, high_speed);
    if (raw.failure == link::StillFailure::NOT_OPEN) return fail(GrabFailure::NOT_OPEN);
    if (raw.failure != link::StillFailure::NONE) return fail(GrabFailure::READ_FAILED);

    ScanPicture still;
    still.width = frame.width;
    still.height = frame.height;
    still.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
    pipeline::convert_color(still.pixels.data(), raw.bytes->data(), raw.bytes->size());
    if (!high_speed) {
        // Top row first: turn the rows over.
        const std::size_t row = static_cast<std::size_t>(frame.width) * 3;
        std::vector<std::uint8_t> swap(row);
        for (int top = 0, bottom = frame.height - 1; top < bottom; ++top, --bottom) {
            std::uint8_t* a = still.pixels.data() + static_cast<std::size_t>(top) * row;
            std::uint8_t* b = still.pixels.data() + static_cast<std::size_t>(bottom) * row;
            std::memcpy(swap.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, swap.data(), row);
        }
    }
    return still;
}

void interrupt_camera(CameraConnection& camera) {
    if (!camera.link) return;
    camera.link->drop_device();
    if (camera.kit) camera.kit->abort(link::FRAME_ENDPOINT_ENTRY);
}

}  // namespace qvx::twain
