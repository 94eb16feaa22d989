/*
 * Derives the next key command from a state word the caller passes in; nothing is sent or
 * remembered here, so the argument is only as current as that word.
 */
#include "link/command_set.h"

namespace qvx::link {

namespace {
constexpr CommandWord toggle(std::uint16_t function, bool bit) {
    return make_command(function, bit ? ARG_TOGGLE_SET : ARG_TOGGLE_CLEAR);
}
}  // namespace

CommandWord internal_toggle_command(CameraStateWord state) {
    return toggle(FN_INTERNAL, state.external());
}
CommandWord negative_toggle_command(CameraStateWord state) {
    // With bit 7 set (raw 0x80) this gives 0x00050005, with it clear 0x0005000A.
    return toggle(FN_NEGATIVE, state.negative());
}
CommandWord aperture_toggle_command(CameraStateWord state) {
    return toggle(FN_APERTURE, state.aperture_off());
}
CommandWord hz_toggle_command(CameraStateWord state) {
    return toggle(FN_HZ, state.hz());
}

// Freeze is the one toggle that runs the other way: a frozen camera is told 0x000A.
CommandWord freeze_toggle_command(ImageStateWord state) {
    return toggle(FN_FREEZE, !state.frozen());
}

CommandWord rotate_command(ImageStateWord state) {
    static constexpr std::uint16_t NEXT_STEP[4] = {ARG_ROTATE_FROM_0, ARG_ROTATE_FROM_90,
                                                   ARG_ROTATE_FROM_180, ARG_ROTATE_FROM_270};
    // rotation_step() masks to two bits, so the index stays within 0 to 3; raw 0x2000 is step 2
    // and gives 0x0011000D.
    return make_command(FN_ROTATE, NEXT_STEP[state.rotation_step()]);
}

}  // namespace qvx::link
