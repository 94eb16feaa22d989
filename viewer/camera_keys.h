#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "link/command_set.h"

namespace qvx::viewer {

class SkinButton;
class Viewer;

// The hold keys: each runs its camera function from press to release.
enum class HoldKey : std::uint8_t {
    TELE,
    WIDE,
    IRIS_PLUS,
    IRIS_MINUS,
    NEAR,
    FAR,
    BLUE_PLUS,
    BLUE_MINUS,
    RED_PLUS,
    RED_MINUS
};
inline constexpr int HOLD_KEY_COUNT = 10;

// Which value a hold key puts over the picture while it runs.
enum class Overlay : std::uint8_t { NONE, ZOOM, IRIS };

struct HoldKeyInfo {
    link::CommandWord start;
    Overlay overlay;
};

constexpr HoldKeyInfo hold_key_info(HoldKey key) {
    using namespace link;
    switch (key) {
        case HoldKey::TELE:
            return {make_command(FN_ZOOM, ARG_ZOOM_TELE), Overlay::ZOOM};
        case HoldKey::WIDE:
            return {make_command(FN_ZOOM, ARG_ZOOM_WIDE), Overlay::ZOOM};
        case HoldKey::IRIS_PLUS:
            return {make_command(FN_IRIS, ARG_IRIS_PLUS), Overlay::IRIS};
        case HoldKey::IRIS_MINUS:
            return {make_command(FN_IRIS, ARG_IRIS_MINUS), Overlay::IRIS};
        case HoldKey::NEAR:
            return {make_command(FN_FOCUS, ARG_FOCUS_NEAR), Overlay::NONE};
        case HoldKey::FAR:
            return {make_command(FN_FOCUS, ARG_FOCUS_FAR), Overlay::NONE};
        case HoldKey::BLUE_PLUS:
            return {make_command(FN_BLUE, ARG_BLUE_PLUS), Overlay::NONE};
        case HoldKey::BLUE_MINUS:
            return {make_command(FN_BLUE, ARG_BLUE_MINUS), Overlay::NONE};
        case HoldKey::RED_PLUS:
            return {make_command(FN_RED, ARG_RED_PLUS), Overlay::NONE};
        case HoldKey::RED_MINUS:
            return {make_command(FN_RED, ARG_RED_MINUS), Overlay::NONE};
    }
    return {0, Overlay::NONE};
}

// What number key 1 to 8 sends in a key mode; nothing in mode 0, nothing for keys 5 to 8 in
// the preset modes 1 and 2.
std::optional<link::CommandWord> number_key_command(std::uint8_t key_mode, int number);

// The camera keys' side of the viewer: hold keys with their held flags and overlays, the
// one-shot and toggle keys, and the number keys. Every key only queues its word (the stream
// sends it with the next frame); nothing here waits for the camera. Window thread only.
class CameraKeys {
  public:
    explicit CameraKeys(Viewer& viewer) : viewer_(viewer) {}

    // Connects a key of either panel to its hold function.
    void attach_hold_key(SkinButton* button, HoldKey key);
    void hold_pressed(HoldKey key);
    void hold_released(HoldKey key);
    bool held(HoldKey key) const { return held_[static_cast<int>(key)]; }

    void send(link::CommandWord word);
    // The toggle keys choose their argument from the last polled state word.
    void toggle_internal();
    void toggle_negative();
    void toggle_aperture();
    void toggle_hz();
    void toggle_freeze();
    void rotate();

  private:
    Viewer& viewer_;
    std::array<bool, HOLD_KEY_COUNT> held_{};
};

}  // namespace qvx::viewer
