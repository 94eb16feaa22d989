/*
 * Holds the one table of camera backends, picks the choice text, and hands both to the link layer,
 * which builds the kit; the text is not checked before that.
 */
#include "backends/camera_backends.h"

#include <array>
#include <cstdlib>

#include "link/libusb_backend.h"
#include "sim/sim_backend.h"

namespace qvx::backends {

namespace {

// The default first.
constexpr std::array<link::CameraBackend, 2> BACKENDS{
    link::USB_CAMERA_BACKEND,
    sim::SIM_CAMERA_BACKEND,
};

}  // namespace

std::span<const link::CameraBackend> camera_backends() {
    return BACKENDS;
}

std::string camera_choice(std::string_view setting) {
    // An empty variable counts as unset, so the program's setting still applies.
    if (const char* env = std::getenv("QVX_CAMERA"); env && *env) return env;
    if (!setting.empty()) return std::string(setting);
    return std::string(BACKENDS.front().name);
}

std::unique_ptr<link::UsbKit> make_camera_kit(std::string_view choice, std::string* error) {
    return link::make_camera_kit(BACKENDS, choice, error);
}

}  // namespace qvx::backends
