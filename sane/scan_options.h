#pragma once

#include <sane/sane.h>

#include <array>
#include <cstdint>
#include <optional>

#include "link/command_set.h"
#include "sane/scan_request.h"

// The options of a scan and the camera's own functions, as SANE option descriptors: standard
// names, titles and units where SANE has them.
//
//   Standard     mode (Color, Gray, Lineart), resolution (100, 50, 25 dpi: the 1024 x 768,
//                512 x 384 and 256 x 192 pictures), preview (a quick 256 x 192 picture)
//   Enhancement  effect (the viewer's: Normal, Negative, Edge Dect., Emboss, Rotate,
//                Sharpness; Color only, since the viewer's B/W and Binarization are the Gray
//                and Lineart modes), threshold (Lineart only), rotation (Rotate only), sharpness
//                (Sharpness only)
//   Camera       buttons: zoom-in, zoom-out (a step each), autofocus, white-balance, lamp-on,
//                lamp-off
//
// An option that does not apply to the present choice is inactive (SANE_CAP_INACTIVE), as the
// viewer's image processing dialog hides the sliders of the other effects.
namespace qvx::sane {

enum ScanOption : int {
    OPT_NUM_OPTS = 0,
    OPT_STANDARD_GROUP,
    OPT_MODE,
    OPT_RESOLUTION,
    OPT_PREVIEW,
    OPT_ENHANCEMENT_GROUP,
    OPT_EFFECT,
    OPT_THRESHOLD,
    OPT_ROTATION,
    OPT_SHARPNESS,
    OPT_CAMERA_GROUP,
    OPT_ZOOM_IN,
    OPT_ZOOM_OUT,
    OPT_AUTOFOCUS,
    OPT_WHITE_BALANCE,
    OPT_LAMP_ON,
    OPT_LAMP_OFF,
    OPTION_COUNT
};

// What a button option does: one command word, or a hold function run for `hold_ms` and
// stopped with FN_STOP.
struct CameraButton {
    link::CommandWord word = 0;
    std::uint32_t hold_ms = 0;  // 0: a one-shot word
};

// How long one zoom step holds Tele or Wide, in system milliseconds: about an eighth of the
// optical range of the camera's zoom.
inline constexpr std::uint32_t ZOOM_STEP_MS = 250;

// The button behind an option; nothing for the other options.
std::optional<CameraButton> camera_button(int option);

// The resolutions offered, one per picture size.
inline constexpr SANE_Word RESOLUTION_FULL_DPI = 100;
inline constexpr SANE_Word RESOLUTION_HALF_DPI = 50;
inline constexpr SANE_Word RESOLUTION_QUARTER_DPI = 25;

// The values and descriptors of one handle's options. Not thread-safe (the frontend's thread).
class ScanOptions {
  public:
    ScanOptions();

    // Null outside 0 .. OPTION_COUNT - 1.
    const SANE_Option_Descriptor* descriptor(int option) const;
    // SANE_ACTION_GET_VALUE: a SANE_Word for int and bool options, a string of the descriptor's
    // size for string options. INVAL for groups, buttons and indexes out of range.
    SANE_Status get(int option, void* value) const;
    // SANE_ACTION_SET_VALUE of a value option (buttons are the handle's). A number outside its
    // range is clamped, a resolution not offered becomes the nearest one offered, a string that
    // differs from a choice only in case becomes that choice: each of these writes the value
    // taken back into `value` and sets SANE_INFO_INEXACT. INVAL for inactive options and for
    // values that cannot be taken.
    SANE_Status set(int option, void* value, SANE_Int* info);

    // The scan these values ask for.
    ScanRequest request() const;

  private:
    void update_activity();
    void set_active(int option, bool active);

    std::array<SANE_Option_Descriptor, OPTION_COUNT> descriptors_{};
    std::size_t mode_ = 0;    // index into the mode list
    std::size_t effect_ = 0;  // index into the effect list
    SANE_Word resolution_ = RESOLUTION_FULL_DPI;
    SANE_Bool preview_ = SANE_FALSE;
    SANE_Word threshold_ = 128;
    SANE_Word rotation_ = 0;  // degrees, clockwise
    SANE_Word sharpness_ = 8;
};

}  // namespace qvx::sane
