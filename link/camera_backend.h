#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "link/usb_kit.h"

namespace qvx::link {

// One way of reaching a camera, as the programs choose it by name ("usb", "sim:OPTIONS"). Each
// backend provides its own record beside its UsbKit (the libusb backend in link/, the simulated
// camera in sim/); the table that names the backends a program may choose lives above both
// (backends/), so that the camera link knows no backend of its own.
struct CameraBackend {
    // Builds the backend's kit from the text after the colon of a choice (empty without one).
    // Null, with `error` saying what is wrong (if given), for options it cannot use. The kit is
    // not opened yet. Blocks only briefly; any thread.
    using MakeKit = std::unique_ptr<UsbKit> (*)(std::string_view options, std::string* error);

    std::string_view name;
    // One line for a person: what the backend reaches, e.g. in a tool's list of cameras.
    std::string_view description;
    // False: the backend takes no options, and a choice that gives some is refused before
    // make_kit is called.
    bool takes_options = false;
    MakeKit make_kit = nullptr;
};

// The record named `name` in `backends`, or null.
const CameraBackend* find_camera_backend(std::span<const CameraBackend> backends,
                                         std::string_view name);

// Builds the kit of a choice, "NAME" or "NAME:OPTIONS", from `backends`. Null, with `error`
// saying why, for an unknown name, for options given to a backend that takes none, and for
// options the backend refuses. The kit is not opened yet.
std::unique_ptr<UsbKit> make_camera_kit(std::span<const CameraBackend> backends,
                                        std::string_view choice, std::string* error);

}  // namespace qvx::link
