/*
 * Builds the floating camera panel, wires its keys and keeps their enabled state in step with the
 * camera. Presses go out through CameraKeys, as request flags in the view context or as calls on
 * the Viewer. The polled state words come back through apply_status, which sets the indicators and
 * decides which keys may be used. Between the two lies a number-key mode held in the viewer's
 * state: start_key_mode stores it, begin_key_mode shows its prompt, and a number key, Free or
 * timer 2 ends it. Whoever ends it here stores KEY_MODE_NONE first, as end_key_mode only tidies
 * the panel.
 */
#include "viewer/control_panel.h"

#include <QPainter>

#include "link/command_set.h"
#include "viewer/camera_keys.h"
#include "viewer/control_ids.h"
#include "viewer/key_tips.h"
#include "viewer/main_window.h"
#include "viewer/mini_bar.h"
#include "viewer/timing.h"
#include "viewer/viewer.h"
#include "viewer/window_drag.h"

namespace qvx::viewer {

namespace {

constexpr int DRAG_STRIP = 22;

// The optics and colour keys.
constexpr int OPTICS_KEYS[] = {PANEL_TELE,      PANEL_WIDE,       PANEL_IRIS_PLUS, PANEL_IRIS_MINUS,
                               PANEL_AF,        PANEL_AWC,        PANEL_NEAR,      PANEL_FAR,
                               PANEL_BLUE_PLUS, PANEL_BLUE_MINUS, PANEL_RED_PLUS,  PANEL_RED_MINUS};
// All of these are drawn at the same place in the strip, so begin_key_mode hides the whole list
// before it shows one of them.
constexpr int PROMPTS[] = {PROMPT_PRESET_EXECUTE, PROMPT_PRESET_SAVE,  PROMPT_IMAGE_RECALL,
                           PROMPT_IMAGE_SAVE,     PROMPT_IMAGE_DIVIDE, IND_DIVIDED,
                           PROMPT_NINE_WAY};
// The pictures that end_key_mode hides: the prompts proper, not the two pictures after them.
constexpr int KEY_MODE_PROMPTS[] = {PROMPT_PRESET_EXECUTE, PROMPT_PRESET_SAVE, PROMPT_IMAGE_RECALL,
                                    PROMPT_IMAGE_SAVE, PROMPT_IMAGE_DIVIDE};

// Gives 0 for KEY_MODE_NONE and for a mode without a picture; begin_key_mode takes 0 as "show no
// prompt".
int prompt_for(std::uint8_t mode) {
    switch (mode) {
        case KEY_MODE_PRESET_EXECUTE:
            return PROMPT_PRESET_EXECUTE;
        case KEY_MODE_PRESET_SAVE:
            return PROMPT_PRESET_SAVE;
        case KEY_MODE_IMAGE_SAVE:
            return PROMPT_IMAGE_SAVE;
        case KEY_MODE_IMAGE_RECALL:
            return PROMPT_IMAGE_RECALL;
        case KEY_MODE_IMAGE_DIVIDE:
            return PROMPT_IMAGE_DIVIDE;
        default:
            return 0;
    }
}

// apply_status compares state words by this half alone: 0x00011234 and 0x00021234 both give 0x1234
// and count as the same state, so a change in the upper half redraws nothing.
constexpr std::uint32_t low16(std::uint32_t word) {
    return word & 0xFFFF;
}

}  // namespace

// The order matters: the background picture comes first because later siblings are stacked above
// it, and the keys must be in the map before they are wired, since key() gives nullptr for a
// number not yet added.
ControlPanel::ControlPanel(QWidget* owner, Viewer& viewer, const FrontProfile& profile)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), viewer_(viewer) {
    setObjectName("control_panel");
    setWindowTitle("Control Panel");
    resize(245, 524);
    // The client area is one pixel smaller on each side (245 - 2 = 243, 524 - 2 = 522), which
    // leaves room for the frame that paintEvent draws. Key and picture places are relative to it,
    // not to the window.
    client_ = new QWidget(this);
    client_->setGeometry(1, 1, 243, 522);
    add_picture(PANEL_BACKGROUND, "131", {0, 0, 243, 522});

    add_key(PANEL_WIDE, {133, 134, 342}, {13, 57, 42, 44});
    add_key(PANEL_TELE, {132, 135, 341}, {64, 57, 42, 44});
    add_key(PANEL_IRIS_MINUS, {136, 137, 343}, {132, 57, 42, 44});
    add_key(PANEL_IRIS_PLUS, {138, 139, 344}, {183, 57, 42, 44});
    add_key(PANEL_NEAR, {143, 177, 346}, {12, 105, 44, 26});
    add_key(PANEL_FAR, {144, 176, 345}, {63, 105, 44, 26});
    add_key(PANEL_BLUE_MINUS, {145, 178, 348}, {131, 105, 44, 26});
    add_key(PANEL_BLUE_PLUS, {146, 179, 347}, {182, 105, 44, 26});
    add_key(PANEL_RED_MINUS, {147, 181, 350}, {131, 133, 44, 26});
    add_key(PANEL_RED_PLUS, {148, 180, 349}, {182, 133, 44, 26});
    add_key(PANEL_AF, {141, 174, 336}, {13, 159, 42, 44});
    add_key(PANEL_AWC, {142, 175, 335}, {64, 159, 42, 44});
    add_key(PANEL_LAMP_ON, {149, 182, 352}, {131, 177, 44, 26});
    add_key(PANEL_LAMP_OFF, {150, 183, 351}, {182, 177, 44, 26});
    add_key(PANEL_NEGA, {151, 191, 432}, {10, 229, 42, 44});
    add_key(PANEL_APERTURE, {152, 185, 354}, {56, 229, 42, 44});
    add_key(PANEL_FREEZE, {153, 186, 353}, {102, 229, 42, 44});
    add_key(PANEL_HZ, {154, 189, 356}, {148, 229, 42, 44});
    add_key(PANEL_EXTERNAL, {155, 187, 355}, {194, 229, 42, 44});
    // Rot. and the XGA key keep places outside the panel's visible area.
    add_key(PANEL_ROTATE, {157, 190, 357}, {300, 229, 42, 44});
    add_key(PANEL_XGA, {0, 0, 0}, {300, 347, 42, 44})->setEnabled(false);
    add_key(PANEL_FREE, {158, 192, 326}, {8, 347, 42, 44});
    add_key(PANEL_IMAGE_SAVE, {159, 193, 358, 324}, {54, 347, 42, 44});
    add_key(PANEL_IMAGE_RECALL, {160, 194, 359, 323}, {99, 347, 42, 44});
    add_key(PANEL_DIVIDE, {161, 195, 362, 325}, {8, 393, 42, 44});
    add_key(PANEL_SHIFT, {162, 196, 327}, {54, 393, 42, 44});
    add_key(PANEL_DIVIDE_NINE, {163, 197, 363}, {99, 393, 42, 44});
    add_key(PANEL_PRESET_EXECUTE, {164, 199, 360, 321}, {148, 347, 42, 44});
    add_key(PANEL_PRESET_SAVE, {165, 198, 361, 322}, {194, 347, 42, 44});
    for (int i = 0; i < 8; ++i) {
        // Two rows of four, 23 pixels apart. For i = 5 the column is 1, so the key sits at x = 148
        // + 23 = 171, y = 418, with the faces 213, 205 and 171.
        const int x = 148 + 23 * (i % 4);
        const int y = i < 4 ? 394 : 418;
        add_key(PANEL_NUMBER_FIRST + i, {208 + i, 200 + i, 166 + i}, {x, y, 21, 22});
    }
    SkinButton* capture = add_key(PANEL_CAPTURE, {216, 217, 218}, {7, 468, 60, 38});
    // The second set of faces depends on a flag that lives in the context, so the key is given a
    // function that reads it and keeps no copy of its own.
    capture->set_frozen_faces({333, 334, 218}, [this] { return viewer_.context().frozen.load(); });
    add_key(PANEL_SAVE, {219, 221, 222}, {71, 468, 60, 38});
    add_key(PANEL_PRINT, {220, 223, 224}, {132, 468, 60, 38});
    add_key(PANEL_DIP, {409, 411, 410}, {197, 468, 40, 38});
    add_key(PANEL_CLOSE, {405, 406, 417}, {227, 1, 15, 19});
    add_key(PANEL_MINI, {369, 371, 370}, {1, 1, 14, 19});
    add_key(PANEL_HALF, {366, 368, 367}, {176, 3, 45, 15});

    // The indicators come in pairs at one place with one of the two hidden. They start as aperture
    // on, internal, lamp off and live, and stay so until apply_status gets a valid word that
    // differs from the one last shown.
    add_picture(IND_APERTURE_ON, "ctl_2105", {0, 274, 70, 26});
    add_picture(IND_APERTURE_OFF, "ctl_2110", {0, 274, 70, 26})->hide();
    add_picture(IND_INTERNAL, "ctl_2106", {70, 274, 63, 26});
    add_picture(IND_EXTERNAL, "ctl_2111", {70, 274, 63, 26})->hide();
    add_picture(IND_LAMP_ON, "ctl_2107", {133, 274, 63, 26})->hide();
    add_picture(IND_LAMP_OFF, "ctl_2112", {133, 274, 63, 26});
    add_picture(IND_LIVE, "ctl_2108", {196, 274, 47, 26});
    add_picture(IND_FROZEN, "ctl_2113", {196, 274, 47, 26})->hide();
    // These share the strip below the indicators with the prompts, hence all start hidden.
    for (int control : {IND_RECALLED, IND_ROTATED_90, IND_ROTATED_180, IND_ROTATED_270}) {
        add_picture(control, QString("ctl_%1").arg(control), {0, 300, 243, 26})->hide();
    }
    for (int control : PROMPTS)
        add_picture(control, QString("ctl_%1").arg(control), {0, 300, 243, 26})->hide();
    add_picture(PANEL_FULL_SPEED_CAPTION, "ctl_2150", {18, 1, 126, 19})->hide();
    // Without the Size key in the profile, key(PANEL_SIZE) stays nullptr; code that uses it has to
    // allow for that.
    if (profile.size_key) add_size_key();

    // These ten keys are handed to CameraKeys as buttons and get no clicked handler here, unlike
    // the keys below, where one click is one action.
    CameraKeys& keys = viewer_.camera_keys();
    keys.attach_hold_key(key(PANEL_WIDE), HoldKey::WIDE);
    keys.attach_hold_key(key(PANEL_TELE), HoldKey::TELE);
    keys.attach_hold_key(key(PANEL_IRIS_MINUS), HoldKey::IRIS_MINUS);
    keys.attach_hold_key(key(PANEL_IRIS_PLUS), HoldKey::IRIS_PLUS);
    keys.attach_hold_key(key(PANEL_NEAR), HoldKey::NEAR);
    keys.attach_hold_key(key(PANEL_FAR), HoldKey::FAR);
    keys.attach_hold_key(key(PANEL_BLUE_MINUS), HoldKey::BLUE_MINUS);
    keys.attach_hold_key(key(PANEL_BLUE_PLUS), HoldKey::BLUE_PLUS);
    keys.attach_hold_key(key(PANEL_RED_MINUS), HoldKey::RED_MINUS);
    keys.attach_hold_key(key(PANEL_RED_PLUS), HoldKey::RED_PLUS);

    // The panel is the context object of each connection, so Qt drops them when the panel goes.
    // The handlers that capture keys refer to the Viewer's own CameraKeys, not to the local name,
    // and may run long after the constructor has returned.
    auto on_click = [this](int control, auto action) {
        connect(key(control), &QAbstractButton::clicked, this, action);
    };
    using namespace link;
    on_click(PANEL_AF, [&keys] { keys.send(CMD_AF); });
    on_click(PANEL_AWC, [&keys] { keys.send(CMD_AWC); });
    on_click(PANEL_LAMP_ON, [&keys] { keys.send(make_command(FN_LAMP, ARG_LAMP_ON)); });
    on_click(PANEL_LAMP_OFF, [&keys] { keys.send(make_command(FN_LAMP, ARG_LAMP_OFF)); });
    on_click(PANEL_NEGA, [&keys] { keys.toggle_negative(); });
    on_click(PANEL_APERTURE, [&keys] { keys.toggle_aperture(); });
    on_click(PANEL_FREEZE, [&keys] { keys.toggle_freeze(); });
    on_click(PANEL_HZ, [&keys] { keys.toggle_hz(); });
    on_click(PANEL_EXTERNAL, [&keys] { keys.toggle_internal(); });
    on_click(PANEL_ROTATE, [&keys] { keys.rotate(); });
    // Free also gives up a number-key mode that is still waiting, so its prompt and time-out do
    // not outlive the command.
    on_click(PANEL_FREE, [this, &keys] {
        viewer_.state().preset_key_mode.store(KEY_MODE_NONE);
        end_key_mode();
        keys.send(CMD_FREE);
    });
    on_click(PANEL_SHIFT, [&keys] { keys.send(CMD_SHIFT); });
    on_click(PANEL_DIVIDE_NINE,
             [&keys] { keys.send(make_command(FN_IMAGE_DIVIDE, ARG_NINE_WAY)); });
    on_click(PANEL_PRESET_EXECUTE, [this] { start_key_mode(KEY_MODE_PRESET_EXECUTE); });
    on_click(PANEL_PRESET_SAVE, [this] { start_key_mode(KEY_MODE_PRESET_SAVE); });
    on_click(PANEL_IMAGE_SAVE, [this] { start_key_mode(KEY_MODE_IMAGE_SAVE); });
    on_click(PANEL_IMAGE_RECALL, [this] { start_key_mode(KEY_MODE_IMAGE_RECALL); });
    on_click(PANEL_DIVIDE, [this] { start_key_mode(KEY_MODE_IMAGE_DIVIDE); });
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, as each handler needs its own. Controls count from 0 and
        // number_key from 1: the handler for i = 2 calls number_key(3).
        on_click(PANEL_NUMBER_FIRST + i, [this, i] { number_key(i + 1); });
    }
    on_click(PANEL_CAPTURE, [this] { viewer_.toggle_live(); });
    // Save and Print only raise a request flag; the panel neither waits for the work nor learns
    // how it ended.
    on_click(PANEL_SAVE, [this] { viewer_.view_context().save_requested.store(true); });
    on_click(PANEL_PRINT, [this] { viewer_.view_context().print_requested.store(true); });
    on_click(PANEL_DIP, [this] { viewer_.show_image_processing(); });
    on_click(PANEL_CLOSE, [this] {
        // Gives back the Ctrl key that showEvent disabled, so that the main window can be used to
        // bring the panel up again. The key is tested because a front may leave main window keys
        // out.
        if (SkinButton* ctrl = viewer_.main_window()->key(MAIN_CTRL)) ctrl->setEnabled(true);
        // In a full-size view the mini bar takes the panel's place, and the flags record that the
        // bar, not the panel, is now the chosen one. In other views the panel just hides.
        if (is_full_size_view(viewer_.context().view_mode.load())) {
            viewer_.view_context().minibar_shown.store(true);
            viewer_.view_context().panel_chosen.store(false);
            viewer_.mini_bar()->show();
        }
        hide();
    });
    on_click(PANEL_MINI, [this] {
        viewer_.view_context().panel_chosen.store(false);
        viewer_.mini_bar()->show();
        hide();
    });
    on_click(PANEL_HALF, [this] {
        viewer_.request_view_change(VIEW_HALF);
        // The mini bar is not offered from the half view, so its key goes off along with the
        // request for that view.
        set_enabled(PANEL_MINI, false);
    });

    // The timer repeats by its setting, but its handler ends in end_key_mode, which stops it, so
    // it fires once for each start.
    timer2_.setSingleShot(false);
    connect(&timer2_, &QTimer::timeout, this, [this] {
        viewer_.state().preset_key_mode.store(KEY_MODE_NONE);
        end_key_mode();
    });
    // As the normal layout leaves them: no number-key mode, no way to the mini bar or the half
    // view from the half view itself.
    for (int i = 0; i < 8; ++i) set_enabled(PANEL_NUMBER_FIRST + i, false);
    set_enabled(PANEL_MINI, false);
    set_enabled(PANEL_HALF, false);
    // The Half key is hidden as well as disabled; enabling it with set_enabled alone does not make
    // it visible.
    key(PANEL_HALF)->hide();
    new WindowDrag(this, client_, DRAG_STRIP);
}

// Called by the constructor only for a profile with size_key, after the other keys and pictures
// exist.
void ControlPanel::add_size_key() {
    // In the free strip under the still-picture keys. Its face follows the flag: 424 set, 425
    // clear, 426 disabled; each press flips the flag once.
    add_picture(PANEL_SIZE_CAPTION, "ctl_2155", {7, 507, 64, 15});
    SkinButton* size = add_key(PANEL_SIZE, {425, 425, 426}, {73, 507, 64, 15});
    size->set_flag_faces({424, 424, 426}, [this] { return viewer_.full_size_capture(); });
    // Uses pressed, not clicked: the flag flips as the key goes down, and dragging off the key
    // before letting go does not take it back.
    connect(size, &QAbstractButton::pressed, this, [this] { viewer_.toggle_full_size_capture(); });
    add_picture(PANEL_SIZE_NOTE, "ctl_2156", {141, 507, 96, 15});
}

// The button is a child of client_, which deletes it; the map only refers to it. Each control
// number must be added once, since a second button with the same number would replace the first in
// the map while both stayed on the panel.
SkinButton* ControlPanel::add_key(int control, const Faces& faces, QRect place) {
    auto* button = new SkinButton(client_, control, faces);
    button->setGeometry(place);
    describe_key(*button, KeyWindow::PANEL, control);
    keys_[control] = button;
    return button;
}

// Owned and recorded like a key. A new picture is visible with its parent, so the constructor
// calls hide() on the returned pointer for those that must wait.
SkinPicture* ControlPanel::add_picture(int control, const QString& face, QRect place) {
    auto* picture = new SkinPicture(client_, control, face);
    picture->setGeometry(place);
    pictures_[control] = picture;
    return picture;
}

// Gives nullptr for a control this panel does not have, such as Size on a front without it.
SkinButton* ControlPanel::key(int control) const {
    const auto it = keys_.find(control);
    return it == keys_.end() ? nullptr : it->second;
}

SkinPicture* ControlPanel::picture(int control) const {
    const auto it = pictures_.find(control);
    return it == pictures_.end() ? nullptr : it->second;
}

// A number without a key is passed over, so callers may name keys that this front lacks.
void ControlPanel::set_enabled(int control, bool enable) {
    if (SkinButton* button = key(control)) button->setEnabled(enable);
}

// Only the value 1 means off; any other value counts as on. The flag is read anew at each call, so
// a change takes effect at the next enabling.
bool ControlPanel::memory_off() const {
    return viewer_.link().memory_functions_off.load() == 1;
}

// A refused enabling leaves the key as it was and does not disable it.
void ControlPanel::set_memory_key_enabled(int control, bool enable) {
    if (enable && memory_off()) return;
    set_enabled(control, enable);
}

void ControlPanel::show_picture(int control, bool show) {
    if (SkinPicture* p = picture(control)) p->setVisible(show);
}

void ControlPanel::set_optics_keys(bool enable) {
    for (int control : OPTICS_KEYS) set_enabled(control, enable);
}

// The mode has to be stored first, because begin_key_mode takes it from the viewer's state and not
// from an argument.
void ControlPanel::start_key_mode(std::uint8_t mode) {
    viewer_.state().preset_key_mode.store(mode);
    begin_key_mode(true);
}

void ControlPanel::begin_key_mode(bool timeout) {
    // Stops a countdown left from an earlier mode. Otherwise pressing Image Save four seconds
    // after Preset Save would leave the new mode only one second, and a mode begun without a
    // time-out could still be ended by the old one.
    timer2_.stop();
    for (int control : PROMPTS) show_picture(control, false);
    const std::uint8_t mode = viewer_.state().preset_key_mode.load();
    if (const int prompt = prompt_for(mode)) show_picture(prompt, true);
    for (int i = 0; i < 4; ++i) set_enabled(PANEL_NUMBER_FIRST + i, true);
    // Keys 5 to 8 belong to the picture memory; the optics presets are 1 to 4.
    for (int i = 4; i < 8; ++i) set_enabled(PANEL_NUMBER_FIRST + i, mode > KEY_MODE_PRESET_SAVE);
    // Without the time-out the prompt and the keys stay until something calls end_key_mode.
    if (timeout) timer2_.start(timer_interval(KEY_MODE_MS));
}

// Takes the prompt and number keys away, then works out the picture-memory keys afresh from the
// current state words. It leaves preset_key_mode alone, so a caller must clear that itself.
void ControlPanel::end_key_mode() {
    timer2_.stop();
    for (int i = 0; i < 8; ++i) set_enabled(PANEL_NUMBER_FIRST + i, false);
    for (int control : KEY_MODE_PROMPTS) show_picture(control, false);
    // On a frozen picture the picture-memory and preset keys keep the state they have.
    if (viewer_.context().frozen.load()) return;
    // All three go off first and are then enabled one by one as their conditions allow; with the
    // memory functions off they simply stay off.
    set_enabled(PANEL_IMAGE_SAVE, false);
    set_enabled(PANEL_IMAGE_RECALL, false);
    set_enabled(PANEL_DIVIDE, false);
    if (!memory_off()) {
        const std::uint32_t camera = viewer_.context().camera_state.load();
        const std::uint32_t image = viewer_.context().image_state.load();
        const bool blocked = link::bit_set(camera, link::CAM_EXTERNAL) ||
                             link::bit_set(camera, link::CAM_MEMORY_BLOCKED);
        // Needs bits 12 to 15 of the image word all clear: 0x0005 & 0xF000 is 0 and enables the
        // key, 0x2005 & 0xF000 is 0x2000 and leaves it off.
        if ((image & 0xF000) == 0) set_enabled(PANEL_IMAGE_SAVE, true);
        // Must follow the test above, as a blocked memory overrules a clear image word.
        if (blocked) set_enabled(PANEL_IMAGE_SAVE, false);
        // Recall has one condition more than Divide: a picture that is already divided keeps
        // Recall off but not Divide.
        if (!blocked && !link::bit_set(image, link::IMG_DIVIDED))
            set_enabled(PANEL_IMAGE_RECALL, true);
        if (!blocked) set_enabled(PANEL_DIVIDE, true);
    }
    // Disabling and enabling again redraws them without their focused face.
    const bool execute_on = key(PANEL_PRESET_EXECUTE)->isEnabled();
    const bool save_on = key(PANEL_PRESET_SAVE)->isEnabled();
    set_enabled(PANEL_PRESET_EXECUTE, false);
    set_enabled(PANEL_PRESET_SAVE, false);
    set_enabled(PANEL_PRESET_EXECUTE, execute_on);
    set_enabled(PANEL_PRESET_SAVE, save_on);
}

// Turns the number into a command through the mode in force. If mode and number give no word,
// nothing is sent, yet the mode ends all the same, so each press uses up the mode.
void ControlPanel::number_key(int number) {
    const std::uint8_t mode = viewer_.state().preset_key_mode.load();
    if (const auto word = number_key_command(mode, number)) viewer_.camera_keys().send(*word);
    viewer_.state().preset_key_mode.store(KEY_MODE_NONE);
    end_key_mode();
}

// Switches the panel's camera keys together. Enabling is not a plain opposite of disabling: Free
// and Shift return only if the display they belong to is showing, and the number keys stay off
// either way.
void ControlPanel::enable_camera_keys(bool e, bool image_processing_visible) {
    for (int control : {PANEL_WIDE, PANEL_TELE, PANEL_IRIS_MINUS, PANEL_IRIS_PLUS, PANEL_AF,
                        PANEL_AWC, PANEL_NEAR, PANEL_FAR, PANEL_BLUE_MINUS, PANEL_BLUE_PLUS,
                        PANEL_RED_MINUS, PANEL_RED_PLUS, PANEL_LAMP_ON, PANEL_NEGA, PANEL_LAMP_OFF,
                        PANEL_APERTURE, PANEL_FREEZE, PANEL_HZ, PANEL_EXTERNAL}) {
        set_enabled(control, e);
    }
    // With the memory functions off this whole block is passed over, for disabling too, and the
    // keys in it keep their state.
    const bool memory_on = !memory_off();
    if (memory_on) {
        for (int control : {PANEL_ROTATE, PANEL_IMAGE_SAVE, PANEL_IMAGE_RECALL, PANEL_DIVIDE})
            set_enabled(control, e);
        if (!e) {
            set_enabled(PANEL_FREE, false);
            set_enabled(PANEL_SHIFT, false);
            set_enabled(PANEL_DIVIDE_NINE, false);
        } else {
            // Both flags were left by apply_status with the last image word it showed, so the keys
            // come back as that word had them without waiting for a new one.
            set_enabled(PANEL_FREE, viewer_.state().memory_display_shown.load());
            set_enabled(PANEL_SHIFT, viewer_.state().split_screen_shown.load());
            set_enabled(PANEL_DIVIDE_NINE, true);
        }
    }
    set_enabled(PANEL_PRESET_EXECUTE, e);
    set_enabled(PANEL_PRESET_SAVE, e);
    // While the image processing dialog is up, its key is left as it is.
    if (!image_processing_visible) set_enabled(PANEL_DIP, e);
    // Number keys are usable only within a number-key mode, and begin_key_mode is what turns them
    // on.
    for (int i = 0; i < 8; ++i) set_enabled(PANEL_NUMBER_FIRST + i, false);
    set_enabled(PANEL_HALF, e);
}

// Handles the two words separately, each only if it is valid and its low half differs from the one
// last shown. Skipping unchanged words matters: the status is polled, and applying the same word
// again would undo what enable_camera_keys or a number-key mode has since done to the keys. Within
// the image part later steps overwrite keys set by earlier ones, so the order of the steps is part
// of the result.
void ControlPanel::apply_status(std::uint32_t camera_raw, std::uint32_t image_raw) {
    ViewerState& state = viewer_.state();
    const link::CameraStateWord camera{camera_raw};
    const link::ImageStateWord image{image_raw};
    if (camera.valid() && low16(camera_raw) != low16(state.shown_camera_state.load())) {
        show_picture(IND_APERTURE_OFF, camera.aperture_off());
        show_picture(IND_APERTURE_ON, !camera.aperture_off());
        show_picture(IND_EXTERNAL, camera.external());
        show_picture(IND_INTERNAL, !camera.external());
        // An external source closes the picture-memory keys at once. On the way back they are
        // opened through set_memory_key_enabled, which keeps them shut if the memory functions are
        // off.
        if (camera.external()) {
            for (int control :
                 {PANEL_IMAGE_SAVE, PANEL_IMAGE_RECALL, PANEL_DIVIDE, PANEL_DIVIDE_NINE}) {
                set_enabled(control, false);
            }
        } else {
            set_memory_key_enabled(PANEL_IMAGE_SAVE, true);
            // Recall stays as it is while the picture is divided. The image word comes from the
            // context here, since the one passed in has not been dealt with yet.
            if (!link::bit_set(viewer_.context().image_state.load(), link::IMG_DIVIDED)) {
                set_memory_key_enabled(PANEL_IMAGE_RECALL, true);
            }
            set_memory_key_enabled(PANEL_DIVIDE, true);
            set_memory_key_enabled(PANEL_DIVIDE_NINE, true);
        }
        show_picture(IND_LAMP_ON, camera.lamp_on());
        show_picture(IND_LAMP_OFF, !camera.lamp_on());
        // Stored only for a valid word, so an invalid one cannot pass for the state on show.
        state.shown_camera_state.store(camera_raw);
    }
    // From here on only the image word counts. A change of the camera word alone ends here, with
    // its keys already set above.
    if (!image.valid() || low16(image_raw) == low16(state.shown_image_state.load())) return;

    // Step 2: freeze and rotation.
    show_picture(IND_FROZEN, image.frozen());
    show_picture(IND_LIVE, !image.frozen());
    set_memory_key_enabled(PANEL_IMAGE_SAVE, !image.frozen());
    set_enabled(PANEL_HZ, !image.frozen());
    set_memory_key_enabled(PANEL_ROTATE, !image.frozen());
    // The five pictures share one place in the strip, so they are cleared before the steps below
    // choose one.
    for (int control :
         {IND_ROTATED_90, IND_ROTATED_180, IND_ROTATED_270, IND_RECALLED, IND_DIVIDED}) {
        show_picture(control, false);
    }
    const unsigned rotation = image.rotation_step();
    if (rotation != 0) {
        // Relies on the three rotation controls having consecutive numbers: step 2 gives
        // IND_ROTATED_90 + 1, which is IND_ROTATED_180. Step 0 is excluded, as it would give the
        // number before the first picture.
        show_picture(IND_ROTATED_90 + static_cast<int>(rotation) - 1, true);
        set_enabled(PANEL_IMAGE_SAVE, false);
        set_enabled(PANEL_HZ, false);
    }

    // Step 3: the memory displays.
    const int keys_of_memory[] = {PANEL_APERTURE,   PANEL_EXTERNAL, PANEL_LAMP_ON,
                                  PANEL_LAMP_OFF,   PANEL_NEGA,     PANEL_PRESET_EXECUTE,
                                  PANEL_PRESET_SAVE};
    if (image.memory_display()) {
        set_memory_key_enabled(PANEL_FREE, true);
        state.memory_display_shown.store(true);
        // The order of the tests decides if a word reports more than one display: recalled goes
        // before divided, and divided before nine-way.
        if (image.recalled()) {
            show_picture(IND_RECALLED, true);
            // A recalled picture takes no saving, rotating or freezing, while the camera's own
            // keys stay usable.
            for (int control : {PANEL_IMAGE_SAVE, PANEL_HZ, PANEL_ROTATE, PANEL_FREEZE})
                set_enabled(control, false);
            for (int control : keys_of_memory) set_enabled(control, true);
            set_memory_key_enabled(PANEL_IMAGE_RECALL, true);
            set_memory_key_enabled(PANEL_DIVIDE, true);
            set_optics_keys(true);
        } else if (image.divided()) {
            // Only the picture is set here; step 4 sets the keys for a divided image, with or
            // without a memory display.
            show_picture(IND_DIVIDED, true);
        } else if (image.nine_way()) {
            for (int control : {PANEL_IMAGE_SAVE, PANEL_HZ, PANEL_ROTATE, PANEL_FREEZE,
                                PANEL_IMAGE_RECALL, PANEL_DIVIDE}) {
                set_enabled(control, false);
            }
            for (int control : keys_of_memory) set_enabled(control, false);
            set_optics_keys(false);
            // Choose the stored picture to recall: the number keys, without the time-out.
            state.preset_key_mode.store(KEY_MODE_IMAGE_RECALL);
            // In this mode all eight number keys come on. The choice has no time limit, so the
            // prompt waits for a number key or Free.
            begin_key_mode(false);
        }
    } else {
        // No memory display: the keys that the cases above may have closed are opened again, and
        // Free goes off because there is nothing to leave.
        set_memory_key_enabled(PANEL_IMAGE_SAVE, true);
        set_enabled(PANEL_HZ, true);
        set_memory_key_enabled(PANEL_ROTATE, true);
        set_enabled(PANEL_FREEZE, true);
        for (int control : keys_of_memory) set_enabled(control, true);
        set_optics_keys(true);
        set_enabled(PANEL_FREE, false);
        state.memory_display_shown.store(false);
    }

    // Step 4: the split screen.
    if (image.divided()) {
        set_memory_key_enabled(PANEL_SHIFT, true);
        set_enabled(PANEL_FREEZE, true);
        for (int control : {PANEL_EXTERNAL, PANEL_HZ, PANEL_ROTATE, PANEL_IMAGE_RECALL})
            set_enabled(control, false);
        state.split_screen_shown.store(true);
    } else {
        set_enabled(PANEL_SHIFT, false);
        state.split_screen_shown.store(false);
        // The keys are given back only without a memory display. Otherwise this would reopen Hz.
        // and Rot., which step 3 has just closed for a recalled or nine-way picture.
        if (!image.memory_display()) {
            set_enabled(PANEL_EXTERNAL, true);
            set_enabled(PANEL_HZ, true);
            set_memory_key_enabled(PANEL_ROTATE, true);
            set_memory_key_enabled(PANEL_IMAGE_RECALL, true);
        }
    }

    // Step 5: an external picture source keeps the memory keys off.
    if (link::CameraStateWord{viewer_.context().camera_state.load()}.external()) {
        for (int control : {PANEL_IMAGE_SAVE, PANEL_IMAGE_RECALL, PANEL_DIVIDE})
            set_enabled(control, false);
    }
    state.shown_image_state.store(image_raw);
}

void ControlPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An unfilled rectangle with a one-pixel pen covers one pixel more than its size. Taking 1 off
    // the width and height puts the right and bottom lines at x = 244 and y = 523, still inside
    // the window.
    painter.setPen(QColor(120, 128, 140));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The counterpart of the Close key, which enables Ctrl again. Both the main window and its key are
// tested, as either may be absent.
void ControlPanel::showEvent(QShowEvent* event) {
    // While the panel is up the main window's Ctrl key has nothing to bring back.
    if (MainWindow* main = viewer_.main_window()) {
        if (SkinButton* ctrl = main->key(MAIN_CTRL)) ctrl->setEnabled(false);
    }
    QWidget::showEvent(event);
}

}  // namespace qvx::viewer
