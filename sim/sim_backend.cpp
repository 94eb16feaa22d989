/*
 * Turns an option string into a ready-made simulated USB kit, or into null and a prefixed error
 * sentence when parsing fails.
 */
#include "sim/sim_backend.h"

#include "sim/sim_kit.h"
#include "sim/sim_options.h"

namespace qvx::sim {

std::unique_ptr<link::UsbKit> make_sim_camera_kit(std::string_view options, std::string* error) {
    std::string why;
    const auto parsed = SimOptions::parse(options, &why);
    if (!parsed) {
        if (error) *error = "simulated camera: " + why;
        return nullptr;
    }
    return make_sim_kit(*parsed);
}

}  // namespace qvx::sim
