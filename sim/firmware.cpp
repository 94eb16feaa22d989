/*
 * Models the camera as a set of settings that command words change and that both the replies and
 * the frames are computed from. Commands enter through handle_control or handle_command and run in
 * execute under state_mutex_. A hold function has no timer: only its start is stored, and
 * picture_now works out the present value whenever a query, a frame or a command needs it. On the
 * stream side, read_frame_bytes asks begin_frame for a picture at each frame start, which
 * snapshots the settings as a FrameRecipe and renders from that copy. Code that needs both locks
 * takes stream_mutex_ first, then state_mutex_.
 */
#include "sim/firmware.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "sim/scene.h"

namespace qvx::sim {

namespace {

// Limits and speed of one hold function, in the units of the setting it moves.
struct HoldRange {
    int min;
    int max;
    int rate;  // per second of system time
};

// NONE gets an empty range with no speed, which would clamp any value to 0, so callers test for a
// running hold first.
HoldRange hold_range(HoldFunction function) {
    switch (function) {
        case HoldFunction::ZOOM:
            return {ZOOM_WIDE, ZOOM_MAX, ZOOM_RATE};
        case HoldFunction::FOCUS:
            return {FOCUS_MIN, FOCUS_MAX, FOCUS_RATE};
        case HoldFunction::IRIS:
            return {IRIS_MIN, IRIS_MAX, IRIS_RATE};
        case HoldFunction::RED:
        case HoldFunction::BLUE:
            return {GAIN_MIN, GAIN_MAX, GAIN_RATE};
        case HoldFunction::NONE:
            break;
    }
    return {0, 0, 0};
}

// Computes the position from the start of the hold instead of adding up steps, so the result does
// not depend on how often it is asked for. Zoom held towards tele from 0 for 1500 ms gives 1500 *
// 600 / 1000 = 900; held long enough it stays at 3722.
int held_value(int start_value, int direction, HoldFunction function, std::uint64_t start_ms,
               std::uint64_t now) {
    const HoldRange range = hold_range(function);
    // A time before the start counts as no time passed; the unsigned subtraction would otherwise
    // wrap to a huge value and throw the setting to its limit.
    const std::uint64_t elapsed = now > start_ms ? now - start_ms : 0;
    // Past the far end of any range the value is clamped anyway; this keeps the product small.
    const std::int64_t moved =
        static_cast<std::int64_t>(std::min<std::uint64_t>(elapsed, 1'000'000)) * range.rate / 1000;
    const std::int64_t value = start_value + direction * moved;
    return static_cast<int>(std::clamp<std::int64_t>(value, range.min, range.max));
}

// Puts the function code in the top byte, the valid bit at 23 and the payload in the low 16 bits.
// Zoom 900 (0x0384) answered to FN_QUERY_ZOOM gives 0x69800384. The mask keeps an oversized
// payload out of the flag and function bits.
std::uint32_t reply_word(std::uint16_t function, std::uint32_t payload, bool valid) {
    return (static_cast<std::uint32_t>(function) << 24) | (valid ? REPLY_VALID : 0) |
           (payload & 0xFFFF);
}

}  // namespace

// Values other than full and quarter give the half size. FN_FRAME_SIZE rejects arguments above 2,
// so within Firmware the default case stands for FRAME_SIZE_HALF alone.
int frame_width_for(std::uint16_t frame_size) {
    switch (frame_size) {
        case FRAME_SIZE_FULL:
            return 1024;
        case FRAME_SIZE_QUARTER:
            return 256;
        default:
            return 512;
    }
}

// Keeps every size at 4:3: 1024 x 768, 512 x 384 and 256 x 192.
int frame_height_for(std::uint16_t frame_size) {
    return frame_width_for(frame_size) * 3 / 4;
}

Firmware::Firmware(const FirmwareConfig& config)
    : config_(config), busy_remaining_(config.busy_queries) {
    // The scene is drawn when the first camera is made, not on its first frame: drawing it takes
    // tens of milliseconds (several times that in a sanitizer build), which the first read would
    // otherwise spend inside the reader's watchdog.
    (void)Scene::instance();
}

// Other requests are turned away before the lock, so they change nothing. `stall` may be null; an
// accepted request clears it, so the caller need not initialise it.
std::uint32_t Firmware::handle_control(std::uint8_t request, std::uint16_t value,
                                       std::uint16_t index, bool* stall) {
    if (request != SIM_VENDOR_REQUEST) {
        if (stall) *stall = true;
        return 0;
    }
    if (stall) *stall = false;
    std::lock_guard lock(state_mutex_);
    return execute(value, index);
}

// The upper half of the word is the function and the lower half its argument: 0x00260005 starts
// the zoom towards tele.
std::uint32_t Firmware::handle_command(std::uint32_t word) {
    return handle_control(SIM_VENDOR_REQUEST, static_cast<std::uint16_t>(word >> 16),
                          static_cast<std::uint16_t>(word & 0xFFFF), nullptr);
}

// Points into picture_, so the caller must hold state_mutex_ while using the result. It is null
// for NONE, and start_hold dereferences it unchecked: start_hold must be given a real function.
int* Firmware::hold_target(HoldFunction function) {
    switch (function) {
        case HoldFunction::ZOOM:
            return &picture_.zoom;
        case HoldFunction::FOCUS:
            return &picture_.focus;
        case HoldFunction::IRIS:
            return &picture_.iris;
        case HoldFunction::RED:
            return &picture_.red_gain;
        case HoldFunction::BLUE:
            return &picture_.blue_gain;
        case HoldFunction::NONE:
            break;
    }
    return nullptr;
}

// Returns a copy of picture_ with the held setting replaced by its value at `now`. Nothing is
// written back, so queries and frames can look at a moving setting without disturbing the hold.
// The caller holds state_mutex_.
PictureParams Firmware::picture_now(std::uint64_t now) const {
    PictureParams p = picture_;
    if (hold_.function != HoldFunction::NONE) {
        const int value =
            held_value(hold_.start_value, hold_.direction, hold_.function, hold_.start_ms, now);
        switch (hold_.function) {
            case HoldFunction::ZOOM:
                p.zoom = value;
                break;
            case HoldFunction::FOCUS:
                p.focus = value;
                break;
            case HoldFunction::IRIS:
                p.iris = value;
                break;
            case HoldFunction::RED:
                p.red_gain = value;
                break;
            case HoldFunction::BLUE:
                p.blue_gain = value;
                break;
            case HoldFunction::NONE:
                break;
        }
    }
    return p;
}

void Firmware::stop_hold(std::uint64_t now) {
    // The position reached has to be stored before hold_ is cleared; the other way round the
    // setting would jump back to where the hold began. Without a hold this changes nothing.
    picture_ = picture_now(now);
    hold_ = {};
}

void Firmware::start_hold(HoldFunction function, std::uint16_t argument, std::uint64_t now) {
    // 0x0005 is tele, far, IRIS+, Red+ and Blue+; 0x000A the other way.
    int direction = 0;
    if (argument == ARG_5) direction = 1;
    if (argument == ARG_A) direction = -1;
    // An argument that names no direction leaves a hold that is already running untouched.
    if (direction == 0) return;
    // Settles the earlier hold first, so that the start value read below is the position reached
    // and not the older one in picture_. Reversing a zoom that has run from 0 to 900 therefore
    // continues from 900.
    stop_hold(now);
    hold_.function = function;
    hold_.direction = direction;
    hold_.start_ms = now;
    hold_.start_value = *hold_target(function);
}

// Leaves out the valid and busy bits. Busy depends on a countdown that a query uses up but state()
// must not, so each of them adds it separately.
std::uint32_t Firmware::camera_state_bits() const {
    std::uint32_t bits = 0;
    if (config_.memory_absent) bits |= CAM_MEMORY_ABSENT;
    if (hz_) bits |= CAM_HZ;
    if (picture_.aperture_off) bits |= CAM_APERTURE_OFF;
    if (picture_.negative) bits |= CAM_NEGATIVE;
    // The memory cannot store the external input: the memory keys are blocked with it.
    if (picture_.external) bits |= CAM_EXTERNAL | CAM_MEMORY_BLOCKED;
    if (picture_.lamp_on) bits |= CAM_LAMP_ON;
    return bits;
}

// The display mode is a single value, so at most one of the recalled, divided and nine-way bits is
// set. Rotation 2 on a frozen live display gives 0x2000 | 0x4000 = 0x6000.
std::uint32_t Firmware::image_state_bits() const {
    std::uint32_t bits = static_cast<std::uint32_t>(picture_.rotation & 3) << IMG_ROTATION_SHIFT;
    if (frozen_) bits |= IMG_FROZEN;
    switch (display_) {
        case DisplayMode::RECALL:
            bits |= IMG_RECALLED;
            break;
        case DisplayMode::DIVIDED:
            bits |= IMG_DIVIDED;
            break;
        case DisplayMode::NINE_WAY:
            bits |= IMG_NINE_WAY;
            break;
        case DisplayMode::LIVE:
            break;
    }
    return bits;
}

// The caller holds state_mutex_. The clock is read once, so everything one command does refers to
// the same moment. A known command with an argument it cannot use is still acknowledged but
// changes nothing; an unknown function answers 0.
std::uint32_t Firmware::execute(std::uint16_t function, std::uint16_t argument) {
    const std::uint64_t now = platform::now_ms();
    const bool valid = !config_.invalid_replies;
    // Commands are acknowledged with their own code, the valid bit and their argument; the
    // link ignores these replies, a person using a command-line tool may read them.
    const std::uint32_t ack = reply_word(function, argument, true);
    const bool arg_5 = argument == ARG_5;
    const bool arg_a = argument == ARG_A;
    const bool memory_number = argument >= 1 && argument <= MEMORY_COUNT;
    const bool memory_usable = !config_.memory_absent;

    switch (function) {
        case FN_QUERY_CAMERA_STATE: {
            std::uint32_t bits = camera_state_bits();
            if (config_.busy_forever) {
                bits |= CAM_BUSY;
            } else if (busy_remaining_ > 0) {
                // Only this query counts down: with busy_queries = 3 the first three answers are
                // busy and the fourth is not.
                --busy_remaining_;
                bits |= CAM_BUSY;
            }
            // Assembled here because reply_word keeps 16 payload bits and would drop CAM_BUSY,
            // which is bit 22.
            return (static_cast<std::uint32_t>(FN_QUERY_CAMERA_STATE) << 24) |
                   (valid ? REPLY_VALID : 0) | bits;
        }
        case FN_QUERY_IMAGE_STATE:
            return reply_word(function, image_state_bits(), valid);
        case FN_QUERY_IRIS:
            // The invalid_replies setting covers the state and zoom replies, so this one keeps its
            // valid bit.
            return reply_word(function, static_cast<std::uint32_t>(picture_now(now).iris), true);
        case FN_QUERY_ZOOM:
            return reply_word(function, static_cast<std::uint32_t>(picture_now(now).zoom), valid);

        case FN_AWC:
            // While a gain is held, picture_now takes its value from the hold and would hide the
            // reset below. Holds on zoom, focus or iris run on.
            if (hold_.function == HoldFunction::RED || hold_.function == HoldFunction::BLUE) {
                stop_hold(now);
            }
            picture_.red_gain = GAIN_DEFAULT;
            picture_.blue_gain = GAIN_DEFAULT;
            ++awc_count_;
            return ack;
        case FN_AF:
            // Ends a focus hold for the same reason as in FN_AWC: it would override the sharp
            // position.
            if (hold_.function == HoldFunction::FOCUS) stop_hold(now);
            picture_.focus = FOCUS_SHARP;
            return ack;
        case FN_LAMP:
            if (arg_5) picture_.lamp_on = true;
            if (arg_a) picture_.lamp_on = false;
            return ack;
        // For the toggles below the key sends 0x0005 when the feature's bit is set, so 0x0005
        // clears the bit and 0x000A sets it.
        case FN_INTERNAL:
            if (arg_5) picture_.external = false;
            if (arg_a) picture_.external = true;
            return ack;
        case FN_NEGATIVE:
            if (arg_5) picture_.negative = false;
            if (arg_a) picture_.negative = true;
            return ack;
        case FN_APERTURE:
            if (arg_5) picture_.aperture_off = false;
            if (arg_a) picture_.aperture_off = true;
            return ack;
        case FN_HZ:
            if (arg_5) hz_ = false;
            if (arg_a) hz_ = true;
            return ack;
        case FN_ROTATE:
            switch (argument) {
                case ARG_ROTATE_90:
                    picture_.rotation = 1;
                    break;
                case ARG_ROTATE_180:
                    picture_.rotation = 2;
                    break;
                case ARG_ROTATE_270:
                    picture_.rotation = 3;
                    break;
                case ARG_ROTATE_0:
                    picture_.rotation = 0;
                    break;
                default:
                    break;
            }
            return ack;
        case FN_FREEZE:
            // The other way round: 0x000A is sent while frozen and unfreezes.
            if (arg_5 && !frozen_) {
                // Taken only on the change to frozen, so a repeated freeze keeps the first
                // picture. Holds and other commands go on changing picture_ behind it, and their
                // result appears after unfreezing.
                frozen_ = true;
                frozen_picture_ = picture_now(now);
            }
            if (arg_a) frozen_ = false;
            return ack;
        case FN_IMAGE_SAVE:
            if (memory_usable && memory_number) {
                // A memory keeps the settings of the picture, not its pixels; they are rendered
                // again when it is shown. Memory numbers 1 to 8 map to indexes 0 to 7.
                memories_[argument - 1u] = frozen_ ? frozen_picture_ : picture_now(now);
            }
            return ack;
        case FN_IMAGE_RECALL:
            if (memory_usable && memory_number) {
                // An empty memory can be recalled too and is drawn as a plain area. The mode and
                // the number are set together because recipe_locked subtracts 1 from the number
                // and uses it as an index.
                display_ = DisplayMode::RECALL;
                shown_memory_ = argument;
            }
            return ack;
        case FN_IMAGE_DIVIDE:
            if (memory_usable && memory_number) {
                display_ = DisplayMode::DIVIDED;
                shown_memory_ = argument;
                shifted_ = false;
            } else if (memory_usable && argument == ARG_NINE_WAY) {
                // Argument 9 lies above MEMORY_COUNT, so the branch before does not take it. This
                // display shows all memories, hence no single shown number.
                display_ = DisplayMode::NINE_WAY;
                shown_memory_ = 0;
            }
            return ack;
        case FN_SHIFT:
            if (display_ == DisplayMode::DIVIDED) shifted_ = !shifted_;
            return ack;
        case FN_PRESET_SAVE:
            if (argument >= 1 && argument <= PRESET_COUNT) {
                // Presets keep the optics only, not gains, rotation or lamp. During a hold the
                // position reached at this moment is stored and the hold runs on.
                const PictureParams p = picture_now(now);
                presets_[argument - 1u] = {p.zoom, p.focus, p.iris};
            }
            return ack;
        case FN_PRESET_EXECUTE:
            if (argument >= 1 && argument <= PRESET_COUNT) {
                // A running hold would override the preset's value. Any hold ends here, even one
                // on a gain, which keeps the value it has reached.
                stop_hold(now);
                const OpticsPreset& preset = presets_[argument - 1u];
                picture_.zoom = preset.zoom;
                picture_.focus = preset.focus;
                picture_.iris = preset.iris;
            }
            return ack;
        case FN_FREE:
            // Returns to the live display but does not unfreeze: a frozen picture stays on screen
            // until FN_FREEZE releases it.
            display_ = DisplayMode::LIVE;
            shown_memory_ = 0;
            shifted_ = false;
            return ack;
        case FN_IRIS:
            start_hold(HoldFunction::IRIS, argument, now);
            return ack;
        case FN_RED:
            start_hold(HoldFunction::RED, argument, now);
            return ack;
        case FN_BLUE:
            start_hold(HoldFunction::BLUE, argument, now);
            return ack;
        case FN_FOCUS:
            start_hold(HoldFunction::FOCUS, argument, now);
            return ack;
        case FN_ZOOM:
            start_hold(HoldFunction::ZOOM, argument, now);
            return ack;
        case FN_STOP:
            stop_hold(now);
            return ack;
        case FN_FRAME_SIZE:
            if (argument <= FRAME_SIZE_QUARTER) {
                frame_size_ = argument;
                // Counts even when the size stays the same, so each accepted word makes the stream
                // drop a partly read frame and start a new one.
                ++frame_size_generation_;
            }
            return ack;
        case FN_EXIT:
            stop_hold(now);
            ++exit_count_;
            return ack;
        default:
            return 0;
    }
}

// Collects just what the current display shows. Equal recipes let begin_frame reuse its rendered
// bytes, so unrelated settings in here would cause needless rendering. The caller holds
// state_mutex_.
FrameRecipe Firmware::recipe_locked(std::uint64_t now) const {
    FrameRecipe r;
    r.width = frame_width_for(frame_size_);
    r.height = frame_height_for(frame_size_);
    r.bottom_up = config_.bottom_up_rows;
    r.display = display_;
    r.live = frozen_ ? frozen_picture_ : picture_now(now);
    switch (display_) {
        case DisplayMode::RECALL:
        case DisplayMode::DIVIDED:
            r.memory = shown_memory_;
            r.shifted = display_ == DisplayMode::DIVIDED && shifted_;
            // Only the memory on screen is copied; saving into another one leaves the recipe
            // equal.
            r.memories[static_cast<std::size_t>(shown_memory_ - 1)] =
                memories_[static_cast<std::size_t>(shown_memory_ - 1)];
            break;
        case DisplayMode::NINE_WAY:
            r.memories = memories_;
            break;
        case DisplayMode::LIVE:
            break;
    }
    // A stored picture alone on screen does not depend on the live picture.
    if (display_ == DisplayMode::RECALL) r.live = {};
    return r;
}

FrameRecipe Firmware::current_recipe() const {
    std::lock_guard lock(state_mutex_);
    return recipe_locked(platform::now_ms());
}

// Called with stream_mutex_ held. The state lock covers only the snapshot, so commands are not
// held up while a frame renders.
void Firmware::begin_frame() {
    FrameRecipe recipe;
    {
        std::lock_guard lock(state_mutex_);
        recipe = recipe_locked(platform::now_ms());
        // Noted under the same lock as the recipe, so a size word that arrives during rendering is
        // noticed by the next read.
        frame_generation_ = frame_size_generation_;
    }
    // Two bytes per pixel: a 512 x 384 frame has 393216 bytes.
    const std::size_t bytes = static_cast<std::size_t>(recipe.width) * recipe.height * 2;
    if (!frame_recipe_ || !(*frame_recipe_ == recipe)) {
        frame_.resize(bytes);
        render_frame(recipe, frame_, scratch_);
        frame_recipe_ = recipe;
    }
}

std::size_t Firmware::read_frame_bytes(std::span<std::uint8_t> out) {
    std::lock_guard stream_lock(stream_mutex_);
    if (position_ != 0) {
        std::lock_guard lock(state_mutex_);
        // The rest of the old frame is dropped and not counted as completed. At position 0 no
        // check is needed, since begin_frame takes the current size anyway.
        if (frame_generation_ != frame_size_generation_) position_ = 0;  // size changed
    }
    std::size_t done = 0;
    while (done < out.size()) {
        if (position_ == 0) begin_frame();
        // Copies up to the end of the request or of the frame, whichever comes first. A read of
        // 1,000,000 bytes from a frame start at half size takes two whole frames (786432 bytes)
        // and 213568 bytes of a third.
        const std::size_t n = std::min(out.size() - done, frame_.size() - position_);
        std::memcpy(out.data() + done, frame_.data() + position_, n);
        done += n;
        position_ += n;
        if (position_ == frame_.size()) {
            position_ = 0;
            // A plain counter that orders no other data, so relaxed access is enough.
            frames_completed_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return done;
}

// Follows the size setting, not the buffer, which may still hold an older frame; it needs no
// stream lock and so does not wait for a render.
std::size_t Firmware::frame_bytes() const {
    std::lock_guard lock(state_mutex_);
    return static_cast<std::size_t>(frame_width_for(frame_size_)) * frame_height_for(frame_size_) *
           2;
}

std::uint64_t Firmware::frames_completed() const {
    return frames_completed_.load(std::memory_order_relaxed);
}

FirmwareState Firmware::state() const {
    // Read outside the state lock, so a frame may complete before the rest of the snapshot is
    // taken.
    const std::uint64_t completed = frames_completed();
    std::lock_guard lock(state_mutex_);
    const std::uint64_t now = platform::now_ms();
    FirmwareState s;
    s.picture = picture_now(now);
    s.hz = hz_;
    s.frozen = frozen_;
    s.display = display_;
    s.shown_memory = shown_memory_;
    s.shifted = shifted_;
    for (std::size_t i = 0; i < memories_.size(); ++i)
        s.memory_stored[i] = memories_[i].has_value();
    s.presets = presets_;
    s.frame_size = frame_size_;
    s.frame_width = frame_width_for(frame_size_);
    s.frame_height = frame_height_for(frame_size_);
    s.bottom_up_rows = config_.bottom_up_rows;
    s.hold = hold_.function;
    s.hold_direction = hold_.direction;
    s.busy_remaining = busy_remaining_;
    s.busy_forever = config_.busy_forever;
    // Repeats the query's busy decision without the countdown, so looking at the state does not
    // bring the camera closer to ready.
    const bool busy = config_.busy_forever || busy_remaining_ > 0;
    const bool valid = !config_.invalid_replies;
    s.camera_state_word = (static_cast<std::uint32_t>(FN_QUERY_CAMERA_STATE) << 24) |
                          (valid ? REPLY_VALID : 0) | camera_state_bits() | (busy ? CAM_BUSY : 0);
    s.image_state_word = reply_word(FN_QUERY_IMAGE_STATE, image_state_bits(), valid);
    s.frames_completed = completed;
    s.exit_count = exit_count_;
    s.awc_count = awc_count_;
    return s;
}

}  // namespace qvx::sim
