/*
 * Keeps the option table that one open device shows to a SANE frontend and turns the chosen values
 * into a ScanRequest. The constructor fills one descriptor per option number; set() checks a value
 * against its descriptor, stores it and lets update_activity() recompute which options apply, and
 * get() reads the stored values back. Mode and effect are stored as indexes that select both the
 * text shown and the internal constant, so each text list and its constant array must stay in
 * step. Buttons hold no value: camera_button() translates them to camera commands, and set()
 * refuses them.
 */
#include "sane/scan_options.h"

#include <sane/saneopts.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pipeline/effect_settings.h"

namespace qvx::sane {

namespace {

// SANE's string lists end with a null pointer.
const SANE_String_Const MODE_LIST[] = {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY,
                                       SANE_VALUE_SCAN_MODE_LINEART, nullptr};
// Runs parallel to MODE_LIST, because mode_ indexes both: index 1 is the Gray text there and
// ScanMode::GRAY here. An entry added or moved in one array needs the same change in the other;
// the null terminator has no counterpart.
constexpr ScanMode MODES[] = {ScanMode::COLOR, ScanMode::GRAY, ScanMode::LINEART};

// The viewer's effect buttons that go with a colour picture, by their labels, and the effect
// mode each one sets.
const SANE_String_Const EFFECT_LIST[] = {"Normal", "Negative",  "Edge Dect.", "Emboss",
                                         "Rotate", "Sharpness", nullptr};
// Parallel to EFFECT_LIST in the same way through effect_: index 4 is "Rotate" there and
// EFFECT_ROTATE here.
constexpr std::uint8_t EFFECT_MODES[] = {pipeline::EFFECT_NORMAL, pipeline::EFFECT_NEGATIVE,
                                         pipeline::EFFECT_EDGE,   pipeline::EFFECT_EMBOSS,
                                         pipeline::EFFECT_ROTATE, pipeline::EFFECT_SHARPNESS};

// A word list starts with its length.
const SANE_Word RESOLUTION_LIST[] = {3, RESOLUTION_QUARTER_DPI, RESOLUTION_HALF_DPI,
                                     RESOLUTION_FULL_DPI};

// The ranges of the viewer's sliders.
const SANE_Range THRESHOLD_RANGE{16, 251, 1};
const SANE_Range ROTATION_RANGE{-180, 180, 1};
const SANE_Range SHARPNESS_RANGE{0, 16, 1};

// Buffer size in bytes for the longest entry, with its terminating null: for EFFECT_LIST that is
// "Edge Dect.", 10 characters, so 11. An empty list gives 0.
std::size_t longest(const SANE_String_Const* list) {
    std::size_t size = 0;
    for (; *list; ++list) size = std::max(size, std::strlen(*list) + 1);
    return size;
}

// A heading that carries no value. Its zero cap lacks SOFT_SELECT, and set() also refuses the type
// itself.
SANE_Option_Descriptor group(const char* title) {
    SANE_Option_Descriptor d{};
    d.name = "";
    d.title = title;
    d.desc = "";
    d.type = SANE_TYPE_GROUP;
    d.cap = 0;
    d.size = 0;
    d.constraint_type = SANE_CONSTRAINT_NONE;
    return d;
}

// The base that string_option() and range_option() build on: one SANE_Word, settable, without a
// constraint. The descriptor keeps the text pointers and copies nothing, so they must outlive it;
// the callers pass literals.
SANE_Option_Descriptor value_option(const char* name, const char* title, const char* desc,
                                    SANE_Value_Type type, SANE_Unit unit) {
    SANE_Option_Descriptor d{};
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = type;
    d.unit = unit;
    d.size = sizeof(SANE_Word);
    d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    d.constraint_type = SANE_CONSTRAINT_NONE;
    return d;
}

SANE_Option_Descriptor string_option(const char* name, const char* title, const char* desc,
                                     const SANE_String_Const* list) {
    SANE_Option_Descriptor d = value_option(name, title, desc, SANE_TYPE_STRING, SANE_UNIT_NONE);
    // A frontend sizes its buffer by this number, and get() copies text with no other bound, so it
    // must cover the longest choice.
    d.size = static_cast<SANE_Int>(longest(list));
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    // Only the pointer is kept, so the list needs static storage, as the file's constants have.
    // The same goes for the range in range_option().
    d.constraint.string_list = list;
    return d;
}

SANE_Option_Descriptor range_option(const char* name, const char* title, const char* desc,
                                    const SANE_Range* range) {
    SANE_Option_Descriptor d = value_option(name, title, desc, SANE_TYPE_INT, SANE_UNIT_NONE);
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = range;
    return d;
}

SANE_Option_Descriptor button(const char* name, const char* title, const char* desc) {
    SANE_Option_Descriptor d{};
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = SANE_TYPE_BUTTON;
    d.unit = SANE_UNIT_NONE;
    d.size = 0;
    // The standard asks for SOFT_DETECT with every SOFT_SELECT option, buttons included.
    d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    d.constraint_type = SANE_CONSTRAINT_NONE;
    return d;
}

// The index of `text` in a string list: an exact match, else one that differs only in case
// (`exact` false). Nothing when there is none.
std::optional<std::size_t> find_choice(const SANE_String_Const* list, const char* text,
                                       bool& exact) {
    // The whole list is searched for an exact match before case is ignored, so an exact entry
    // further down wins over an earlier one that differs in case.
    for (std::size_t i = 0; list[i]; ++i) {
        if (std::strcmp(list[i], text) == 0) {
            exact = true;
            return i;
        }
    }
    // For example "gray" finds "Gray" at index 1 with `exact` false, which tells set() to write
    // the listed spelling back.
    for (std::size_t i = 0; list[i]; ++i) {
        if (::strcasecmp(list[i], text) == 0) {
            exact = false;
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

// Scanner::control_option() asks this before it tries set(). A non-zero hold_ms makes it hold the
// function for that time, and zero makes it send the word once.
std::optional<CameraButton> camera_button(int option) {
    using namespace link;
    switch (option) {
        case OPT_ZOOM_IN:
            return CameraButton{make_command(FN_ZOOM, ARG_ZOOM_TELE), ZOOM_STEP_MS};
        case OPT_ZOOM_OUT:
            return CameraButton{make_command(FN_ZOOM, ARG_ZOOM_WIDE), ZOOM_STEP_MS};
        case OPT_AUTOFOCUS:
            return CameraButton{CMD_AF, 0};
        case OPT_WHITE_BALANCE:
            return CameraButton{CMD_AWC, 0};
        case OPT_LAMP_ON:
            return CameraButton{make_command(FN_LAMP, ARG_LAMP_ON), 0};
        case OPT_LAMP_OFF:
            return CameraButton{make_command(FN_LAMP, ARG_LAMP_OFF), 0};
        default:
            return std::nullopt;
    }
}

// The option number is the array index, so each descriptor has to be stored under its own enum
// constant. A new option needs an enum entry, a descriptor here and a case in get() and set(), or
// in camera_button() if it is a button.
ScanOptions::ScanOptions() {
    auto& d = descriptors_;
    d[OPT_NUM_OPTS] = value_option(SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS,
                                   SANE_DESC_NUM_OPTIONS, SANE_TYPE_INT, SANE_UNIT_NONE);
    // The option count is read-only: without SOFT_SELECT, set() turns it down as not settable.
    d[OPT_NUM_OPTS].cap = SANE_CAP_SOFT_DETECT;

    d[OPT_STANDARD_GROUP] = group(SANE_TITLE_STANDARD);
    d[OPT_MODE] =
        string_option(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE, MODE_LIST);
    d[OPT_RESOLUTION] =
        value_option(SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION,
                     "Picture size: 100 dpi for 1024 x 768 pixels, 50 dpi for 512 x 384, 25 dpi "
                     "for 256 x 192. The camera's picture has no fixed scale on the stage (it "
                     "changes with the zoom); at the wide end of the zoom 100 dpi is about right.",
                     SANE_TYPE_INT, SANE_UNIT_DPI);
    // value_option() left the constraint at none, so type and list are both filled in here. set()
    // does its own search for the nearest entry of the same list.
    d[OPT_RESOLUTION].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    d[OPT_RESOLUTION].constraint.word_list = RESOLUTION_LIST;
    d[OPT_PREVIEW] = value_option(SANE_NAME_PREVIEW, SANE_TITLE_PREVIEW,
                                  "Request a quick 256 x 192 picture, whatever the resolution.",
                                  SANE_TYPE_BOOL, SANE_UNIT_NONE);

    d[OPT_ENHANCEMENT_GROUP] = group(SANE_TITLE_ENHANCEMENT);
    d[OPT_EFFECT] = string_option(
        "effect", "Effect",
        "The viewer's picture effect for a colour scan: Normal, Negative, Edge Dect. (edge "
        "detection), Emboss, Rotate (by the rotation) or Sharpness (by the sharpness). The "
        "viewer's B/W and Binarization are the Gray and Lineart modes.",
        EFFECT_LIST);
    d[OPT_THRESHOLD] = range_option(SANE_NAME_THRESHOLD, SANE_TITLE_THRESHOLD,
                                    "Lineart: pixels whose brightness is above the threshold "
                                    "are white, the others black.",
                                    &THRESHOLD_RANGE);
    d[OPT_ROTATION] =
        range_option("rotation", "Rotation",
                     "Rotate effect: the angle in degrees, clockwise for positive values; the "
                     "picture keeps its size, corners left uncovered are black.",
                     &ROTATION_RANGE);
    d[OPT_SHARPNESS] = range_option("sharpness", "Sharpness",
                                    "Sharpness effect: 0 leaves the picture as it is, 16 is the "
                                    "strongest sharpening.",
                                    &SHARPNESS_RANGE);

    d[OPT_CAMERA_GROUP] = group("Camera");
    d[OPT_ZOOM_IN] = button("zoom-in", "Zoom in", "Zoom in one step (towards tele).");
    d[OPT_ZOOM_OUT] = button("zoom-out", "Zoom out", "Zoom out one step (towards wide).");
    d[OPT_AUTOFOCUS] = button(SANE_NAME_AUTOFOCUS, "Auto focus", "Focus on the stage once, now.");
    d[OPT_WHITE_BALANCE] =
        button("white-balance", "Auto white balance", "Balance the colours once, now.");
    d[OPT_LAMP_ON] = button("lamp-on", "Lamp on", "Switch the camera's lamp on.");
    d[OPT_LAMP_OFF] = button("lamp-off", "Lamp off", "Switch the camera's lamp off.");
    // The descriptors above all start out active. With the defaults Color and Normal, this call
    // switches off threshold, rotation and sharpness, so the first listing already matches the
    // values.
    update_activity();
}

// The pointer leads into this object, and later calls of set() change the cap behind it in place.
// It is valid as long as the ScanOptions lives.
const SANE_Option_Descriptor* ScanOptions::descriptor(int option) const {
    if (option < 0 || option >= OPTION_COUNT) return nullptr;
    return &descriptors_[static_cast<std::size_t>(option)];
}

// Touches the INACTIVE bit alone and leaves the other capabilities standing. The index is not
// checked here; update_activity() passes enum constants.
void ScanOptions::set_active(int option, bool active) {
    SANE_Int& cap = descriptors_[static_cast<std::size_t>(option)].cap;
    cap = active ? (cap & ~SANE_CAP_INACTIVE) : (cap | SANE_CAP_INACTIVE);
}

// Derives the activity of the four dependent options from mode_ and effect_ alone, so it can be
// run again at any time with the same result.
void ScanOptions::update_activity() {
    const ScanMode mode = MODES[mode_];
    set_active(OPT_EFFECT, mode == ScanMode::COLOR);
    set_active(OPT_THRESHOLD, mode == ScanMode::LINEART);
    // The effect counts only in Color. effect_ itself keeps its value in the other modes, so going
    // from Color with Rotate to Gray and back brings the Rotate choice back.
    const std::uint8_t effect = mode == ScanMode::COLOR ? EFFECT_MODES[effect_] : 0;
    set_active(OPT_ROTATION, effect == pipeline::EFFECT_ROTATE);
    set_active(OPT_SHARPNESS, effect == pipeline::EFFECT_SHARPNESS);
}

// Activity is not checked, so an inactive option still reports its stored value. For strings the
// buffer must have the descriptor's size.
SANE_Status ScanOptions::get(int option, void* value) const {
    if (!value) return SANE_STATUS_INVAL;
    auto word = [value](SANE_Word w) {
        *static_cast<SANE_Word*>(value) = w;
        return SANE_STATUS_GOOD;
    };
    auto text = [value](const char* s) {
        std::strcpy(static_cast<char*>(value), s);
        return SANE_STATUS_GOOD;
    };
    switch (option) {
        case OPT_NUM_OPTS:
            return word(OPTION_COUNT);
        case OPT_MODE:
            return text(MODE_LIST[mode_]);
        case OPT_RESOLUTION:
            return word(resolution_);
        case OPT_PREVIEW:
            return word(preview_);
        case OPT_EFFECT:
            return text(EFFECT_LIST[effect_]);
        case OPT_THRESHOLD:
            return word(threshold_);
        case OPT_ROTATION:
            return word(rotation_);
        case OPT_SHARPNESS:
            return word(sharpness_);
        default:
            return SANE_STATUS_INVAL;
    }
}

// A field is written only after its value has been accepted, so a refused call leaves the options
// as they were. `info` may be null and is written on success only.
SANE_Status ScanOptions::set(int option, void* value, SANE_Int* info) {
    const SANE_Option_Descriptor* d = descriptor(option);
    // Rejects a slider that does not apply at present: setting the rotation while the effect is
    // Normal gives INVAL, so a frontend has to choose the effect first.
    if (!d || !value || !SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap) ||
        d->type == SANE_TYPE_BUTTON || d->type == SANE_TYPE_GROUP) {
        return SANE_STATUS_INVAL;
    }
    SANE_Int flags = 0;
    auto in_range = [&](SANE_Word& field) {
        auto* w = static_cast<SANE_Word*>(value);
        // A threshold of 300 is taken as 251 and a rotation of -200 as -180; both are written back
        // and flagged as inexact. This needs a range constraint in `d`, so only options made by
        // range_option() may use it.
        const SANE_Word taken = std::clamp(*w, d->constraint.range->min, d->constraint.range->max);
        if (taken != *w) {
            *w = taken;
            flags |= SANE_INFO_INEXACT;
        }
        field = taken;
    };
    auto choice = [&](const SANE_String_Const* list, std::size_t& field) {
        auto* s = static_cast<char*>(value);
        bool exact = true;
        const auto index = find_choice(list, s, exact);
        if (!index) return false;
        if (!exact) {
            // The two strings differ only in case and so have the same length; the listed spelling
            // fits wherever the caller's text did.
            std::strcpy(s, list[*index]);
            flags |= SANE_INFO_INEXACT;
        }
        field = *index;
        return true;
    };

    switch (option) {
        case OPT_MODE:
            if (!choice(MODE_LIST, mode_)) return SANE_STATUS_INVAL;
            // The mode decides which options are active, hence RELOAD_OPTIONS, and also the frame
            // format, depth and bytes per line, hence RELOAD_PARAMS.
            flags |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
            break;
        case OPT_RESOLUTION: {
            auto* w = static_cast<SANE_Word*>(value);
            // Entry 0 is the count, so the resolutions start at index 1. The strict comparison
            // below keeps the earlier, lower entry on a tie: 75 is 25 away from both 50 and 100
            // and becomes 50.
            SANE_Word nearest = RESOLUTION_LIST[1];
            for (SANE_Word i = 1; i <= RESOLUTION_LIST[0]; ++i) {
                if (std::abs(RESOLUTION_LIST[i] - *w) < std::abs(nearest - *w)) {
                    nearest = RESOLUTION_LIST[i];
                }
            }
            if (nearest != *w) {
                *w = nearest;
                flags |= SANE_INFO_INEXACT;
            }
            resolution_ = nearest;
            flags |= SANE_INFO_RELOAD_PARAMS;
            break;
        }
        case OPT_PREVIEW: {
            const SANE_Word w = *static_cast<SANE_Word*>(value);
            if (w != SANE_TRUE && w != SANE_FALSE) return SANE_STATUS_INVAL;
            preview_ = w;
            // Preview overrides the picture size in request(), so the frame parameters change with
            // it.
            flags |= SANE_INFO_RELOAD_PARAMS;
            break;
        }
        case OPT_EFFECT:
            if (!choice(EFFECT_LIST, effect_)) return SANE_STATUS_INVAL;
            // The effect switches sliders on and off but leaves the size and format of the picture
            // alone, so RELOAD_PARAMS is not needed.
            flags |= SANE_INFO_RELOAD_OPTIONS;
            break;
        case OPT_THRESHOLD:
            in_range(threshold_);
            break;
        case OPT_ROTATION:
            in_range(rotation_);
            break;
        case OPT_SHARPNESS:
            in_range(sharpness_);
            break;
        default:
            return SANE_STATUS_INVAL;
    }
    update_activity();
    if (info) *info = flags;
    return SANE_STATUS_GOOD;
}

// Returns a copy of the present choice. Scanner keeps that copy for the running acquisition, so
// options changed during reading affect the next scan.
ScanRequest ScanOptions::request() const {
    ScanRequest r;
    // Preview wins over the resolution without changing it: at 100 dpi with preview on, the
    // quarter frame is used, and switching preview off brings the full frame back.
    if (preview_ || resolution_ == RESOLUTION_QUARTER_DPI) {
        r.frame = link::FRAME_QUARTER;
    } else if (resolution_ == RESOLUTION_HALF_DPI) {
        r.frame = link::FRAME_HALF;
    } else {
        r.frame = link::FRAME_FULL;
    }
    r.mode = MODES[mode_];
    // effect_ is consulted for Color only. Gray and Lineart each have a fixed effect mode,
    // whatever effect was chosen before.
    switch (r.mode) {
        case ScanMode::COLOR:
            r.effect_mode = EFFECT_MODES[effect_];
            break;
        case ScanMode::GRAY:
            r.effect_mode = pipeline::EFFECT_BW;
            break;
        case ScanMode::LINEART:
            r.effect_mode = pipeline::EFFECT_BINARIZE;
            break;
    }
    // The cast loses nothing: set() clamps to 16 .. 251 and the default is 128.
    r.threshold = static_cast<std::uint8_t>(threshold_);
    // Shifts the signed slider value to the form ScanRequest keeps, degrees + 180: -90 becomes 90,
    // and 90 becomes 270.
    r.rotation = rotation_ + pipeline::EFFECT_INITIAL_ROTATION;
    r.sharpness = sharpness_;
    return r;
}

}  // namespace qvx::sane
