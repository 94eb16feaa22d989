/*
 * Turns a camera setting into a backend object: one function picks the choice text, the other
 * splits it at the first colon and passes the options to the matching factory.
 */
#include "link/camera_select.h"

#include <cstdlib>

#include "link/libusb_kit.h"
#include "sim/sim_kit.h"

namespace qvx::link {

std::string camera_choice(std::string_view setting) {
    // An empty QVX_CAMERA counts as unset, so the program's setting still applies.
    if (const char* env = std::getenv("QVX_CAMERA"); env && *env) return env;
    if (!setting.empty()) return std::string(setting);
    return "usb";
}

std::unique_ptr<UsbKit> make_camera_kit(std::string_view choice, std::string* error) {
    const auto colon = choice.find(':');
    const std::string_view backend = choice.substr(0, colon);
    // Without a colon, npos + 1 would wrap to 0 and the options would repeat the backend name,
    // hence the test; "sim" gives no options, "sim:busy=20" gives "busy=20".
    const std::string_view options =
        colon == std::string_view::npos ? std::string_view{} : choice.substr(colon + 1);
    if (backend == "usb") {
        if (!options.empty()) {
            if (error)
                *error = "the usb camera takes no options (got \"" + std::string(options) + "\")";
            return nullptr;
        }
        return make_libusb_kit(usb_id_list_from_environment());
    }
    if (backend == "sim") {
        std::string why;
        auto parsed = sim::SimOptions::parse(options, &why);
        if (!parsed) {
            if (error) *error = "simulated camera: " + why;
            return nullptr;
        }
        return sim::make_sim_kit(*parsed);
    }
    if (error) {
        *error = "unknown camera \"" + std::string(backend) + "\": use usb or sim[:options]";
    }
    return nullptr;
}

}  // namespace qvx::link
