#pragma once

#include <cstdint>
#include <string_view>

// The cameras the test guest can plug in. qemu forwards each guest port to a fresh camera
// server with that scenario's options (one server process per connection), so a guest test
// chooses its camera by the port it imports from.
namespace qvx::usbip::vm {

// The host as the guest sees it (inside qemu's user network; no packet leaves qemu).
inline constexpr const char* VM_HOST_ADDRESS = "10.0.2.100";
inline constexpr const char* VM_GUEST_ADDRESS = "10.0.2.15";

struct VmScenario {
    std::string_view name;
    std::uint16_t port;
    std::string_view options;  // the simulated camera's options (a log= is added per scenario)
};

inline constexpr VmScenario VM_SCENARIOS[] = {
    {"tool", 3240, "busy=3"},                 // qvxcam status, query, zoom, send
    {"tool_full_speed", 3241, "speed=full"},  // qvxcam status at full speed
    {"tool_unplug", 3242, ""},                // the harness kills it while qvxcam waits
    {"frames", 3243, "throughput=unlimited"},
    {"frames_full_speed", 3244, "speed=full,throughput=unlimited"},
    {"stall_abort", 3245, "stall_after_frames=1,throughput=unlimited"},
    {"stall_timeout", 3246, "stall_after_frames=0"},
    {"killed", 3247, "stall_after_frames=0"},  // the harness kills this server
    {"unplug_frames", 3248, "unplug_after_frames=2,throughput=unlimited"},
    {"unplug_timed", 3249, "stall_after_frames=0,unplug_after_ms=3500"},
    {"bench", 3250, "throughput=unlimited"},
};

constexpr const VmScenario* find_scenario(std::string_view name) {
    for (const auto& s : VM_SCENARIOS) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Lines the guest writes on its console for the harness; everything else is only logged.
inline constexpr std::string_view VM_MARK = "@@QVX ";
// "@@QVX kill NAME": the guest has a read pending on scenario NAME and asks the host to kill
// that server now.
inline constexpr std::string_view VM_KILL = "kill ";
// "@@QVX result NAME PASS|FAIL": one step of the guest's shell tests.
inline constexpr std::string_view VM_RESULT = "result ";

}  // namespace qvx::usbip::vm
