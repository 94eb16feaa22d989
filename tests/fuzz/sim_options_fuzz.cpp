// The simulated camera's options as a user writes them (QVX_CAMERA=sim:..., the USB/IP server's
// arguments), through SimOptions::parse(). What parses is then put to use where times and counts
// turn into deadlines: the USB/IP camera's import (FirmwareCamera::attach) and the in-process
// camera's open (SimKit::open), which must neither overflow nor unplug a camera at once that
// was told to unplug later.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/sim_kit.h"
#include "sim/sim_options.h"
#include "sim/usbip/firmware_camera.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto options = qvx::sim::SimOptions::parse(text, &error);
    if (!options) {
        check(!error.empty());
        return 0;
    }
    check(!options->unplug_after_ms ||
          *options->unplug_after_ms <= qvx::sim::SIM_MAX_UNPLUG_AFTER_MS);
    options->log_path.clear();  // no files written where the input says
    options->absent = false;
    // Far enough ahead that a camera found unplugged right away is a deadline gone wrong, not a
    // slow machine.
    const bool later = options->unplug_after_ms && *options->unplug_after_ms >= 60'000;

    qvx::usbip::FirmwareCamera exported(*options);
    const auto before = std::chrono::steady_clock::now();
    check(exported.attach(nullptr));
    if (later) {
        check(exported.unplug_deadline() && *exported.unplug_deadline() > before);
        check(!exported.unplugged());
    }

    auto kit = qvx::sim::make_sim_kit(*options);
    if (kit->open() && later) check(kit->is_open());
    return 0;
}
