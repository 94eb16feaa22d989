/*
 * Turns key presses into command words queued on the camera link. Hold keys send a start word on
 * press and the stop word on release, and set the context flags that show the zoom or iris value;
 * the about window's timers clear those flags later. Toggle keys work out their word from the
 * state last stored in the context.
 */
#include "viewer/camera_keys.h"

#include "viewer/about_window.h"
#include "viewer/skin_button.h"
#include "viewer/viewer.h"

namespace qvx::viewer {

std::optional<link::CommandWord> number_key_command(std::uint8_t key_mode, int number) {
    using namespace link;
    if (number < 1 || number > 8) return std::nullopt;
    const auto argument = static_cast<std::uint16_t>(number);
    switch (key_mode) {
        case KEY_MODE_PRESET_EXECUTE:
            // The presets end before the image memories do: key 6 gives nothing here but is a
            // valid argument in the image modes.
            if (number > PRESET_LAST) return std::nullopt;
            return make_command(FN_PRESET_EXECUTE, argument);
        case KEY_MODE_PRESET_SAVE:
            if (number > PRESET_LAST) return std::nullopt;
            return make_command(FN_PRESET_SAVE, argument);
        case KEY_MODE_IMAGE_SAVE:
            return make_command(FN_IMAGE_SAVE, argument);
        case KEY_MODE_IMAGE_RECALL:
            return make_command(FN_IMAGE_RECALL, argument);
        case KEY_MODE_IMAGE_DIVIDE:
            return make_command(FN_IMAGE_DIVIDE, argument);
        default:
            return std::nullopt;
    }
}

void CameraKeys::attach_hold_key(SkinButton* button, HoldKey key) {
    // The button is also the connection's context, so the connection ends with it; this object is
    // captured by pointer and must outlive the key presses.
    QObject::connect(button, &QAbstractButton::pressed, button, [this, key] { hold_pressed(key); });
    QObject::connect(button, &QAbstractButton::released, button,
                     [this, key] { hold_released(key); });
}

void CameraKeys::hold_pressed(HoldKey key) {
    const HoldKeyInfo info = hold_key_info(key);
    held_[static_cast<int>(key)] = true;
    send(info.start);
    auto& context = viewer_.context();
    AboutWindow* about = viewer_.about_window();
    if (info.overlay == Overlay::ZOOM) {
        context.zoom_shown.store(true);
        context.iris_shown.store(false);
        // A timer left from the last release would hide the value during the new hold: pressed
        // again after 1.5 seconds, it would vanish half a second later.
        if (about) about->stop_zoom_timer();
    } else if (info.overlay == Overlay::IRIS) {
        context.iris_shown.store(true);
        context.zoom_shown.store(false);
        if (about) about->stop_iris_timer();
    }
}

void CameraKeys::hold_released(HoldKey key) {
    // A release without a recorded press, or a second release, sends no stop word.
    if (!held_[static_cast<int>(key)]) return;
    held_[static_cast<int>(key)] = false;
    send(link::CMD_STOP);
    // The value stays on the picture for two seconds after the key is let go.
    const Overlay overlay = hold_key_info(key).overlay;
    AboutWindow* about = viewer_.about_window();
    if (!about) return;
    if (overlay == Overlay::ZOOM) about->start_zoom_timer();
    if (overlay == Overlay::IRIS) about->start_iris_timer();
}

void CameraKeys::send(link::CommandWord word) {
    viewer_.link().queue_command(word);
}

void CameraKeys::toggle_internal() {
    // The word depends on the stored state and not on earlier presses, so a second press before
    // that state changes starts from the same value.
    send(link::internal_toggle_command(
        link::CameraStateWord{viewer_.context().camera_state.load()}));
}
void CameraKeys::toggle_negative() {
    send(link::negative_toggle_command(
        link::CameraStateWord{viewer_.context().camera_state.load()}));
}
void CameraKeys::toggle_aperture() {
    send(link::aperture_toggle_command(
        link::CameraStateWord{viewer_.context().camera_state.load()}));
}
void CameraKeys::toggle_hz() {
    send(link::hz_toggle_command(link::CameraStateWord{viewer_.context().camera_state.load()}));
}
void CameraKeys::toggle_freeze() {
    // Freeze and rotation go by the image state word, where the toggles above use the camera state
    // word.
    send(link::freeze_toggle_command(link::ImageStateWord{viewer_.context().image_state.load()}));
}
void CameraKeys::rotate() {
    send(link::rotate_command(link::ImageStateWord{viewer_.context().image_state.load()}));
}

}  // namespace qvx::viewer
