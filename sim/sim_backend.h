#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/camera_backend.h"
#include "link/usb_kit.h"

namespace qvx::sim {

// The simulated camera, its options (sim_options.h) after the colon of a choice, e.g.
// "sim:speed=full,busy=20". Refuses options it cannot read, saying which.
std::unique_ptr<link::UsbKit> make_sim_camera_kit(std::string_view options, std::string* error);

inline constexpr link::CameraBackend SIM_CAMERA_BACKEND{
    "sim",
    "the simulated camera, for tests and demos (options such as speed=full,busy=20)",
    true,
    &make_sim_camera_kit,
};

}  // namespace qvx::sim
