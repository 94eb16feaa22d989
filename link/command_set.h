#pragma once

#include <cstdint>

namespace qvx::link {

// A camera command: the upper 16 bits (function code) travel as the vendor request's value, the
// lower 16 bits (argument) as its index. The camera answers with four bytes, big-endian.
using CommandWord = std::uint32_t;

inline constexpr std::uint8_t CAMERA_REQUEST = 0xB0;

constexpr CommandWord make_command(std::uint16_t function, std::uint16_t argument) {
    return (static_cast<CommandWord>(function) << 16) | argument;
}
constexpr std::uint16_t function_of(CommandWord word) {
    return static_cast<std::uint16_t>(word >> 16);
}
constexpr std::uint16_t argument_of(CommandWord word) {
    return static_cast<std::uint16_t>(word & 0xFFFF);
}

// Function codes.
inline constexpr std::uint16_t FN_AWC = 0x01;
inline constexpr std::uint16_t FN_AF = 0x02;
inline constexpr std::uint16_t FN_LAMP = 0x03;
inline constexpr std::uint16_t FN_INTERNAL = 0x04;
inline constexpr std::uint16_t FN_NEGATIVE = 0x05;
inline constexpr std::uint16_t FN_APERTURE = 0x09;
inline constexpr std::uint16_t FN_HZ = 0x0A;
inline constexpr std::uint16_t FN_ROTATE = 0x11;
inline constexpr std::uint16_t FN_FREEZE = 0x12;
inline constexpr std::uint16_t FN_IMAGE_SAVE = 0x13;
inline constexpr std::uint16_t FN_IMAGE_RECALL = 0x14;
inline constexpr std::uint16_t FN_IMAGE_DIVIDE = 0x15;
inline constexpr std::uint16_t FN_SHIFT = 0x16;
inline constexpr std::uint16_t FN_PRESET_SAVE = 0x17;
inline constexpr std::uint16_t FN_PRESET_EXECUTE = 0x18;
inline constexpr std::uint16_t FN_FREE = 0x1F;
inline constexpr std::uint16_t FN_IRIS = 0x21;
inline constexpr std::uint16_t FN_RED = 0x23;
inline constexpr std::uint16_t FN_BLUE = 0x24;
inline constexpr std::uint16_t FN_FOCUS = 0x25;
inline constexpr std::uint16_t FN_ZOOM = 0x26;
inline constexpr std::uint16_t FN_STOP = 0x2F;
inline constexpr std::uint16_t FN_FRAME_SIZE = 0x31;
inline constexpr std::uint16_t FN_EXIT = 0x33;
inline constexpr std::uint16_t FN_QUERY_CAMERA_STATE = 0x61;
inline constexpr std::uint16_t FN_QUERY_IMAGE_STATE = 0x62;
inline constexpr std::uint16_t FN_QUERY_IRIS = 0x65;
inline constexpr std::uint16_t FN_QUERY_ZOOM = 0x69;

// Arguments. Most functions take 0x0005 for one direction or "on" and 0x000A for the other.
inline constexpr std::uint16_t ARG_ONE_SHOT = 0x0005;  // AWC, AF, shift, free, stop, exit
inline constexpr std::uint16_t ARG_LAMP_ON = 0x0005;
inline constexpr std::uint16_t ARG_LAMP_OFF = 0x000A;
inline constexpr std::uint16_t ARG_TOGGLE_SET = 0x0005;
inline constexpr std::uint16_t ARG_TOGGLE_CLEAR = 0x000A;
inline constexpr std::uint16_t ARG_IRIS_PLUS = 0x0005;
inline constexpr std::uint16_t ARG_IRIS_MINUS = 0x000A;
inline constexpr std::uint16_t ARG_RED_PLUS = 0x0005;
inline constexpr std::uint16_t ARG_RED_MINUS = 0x000A;
inline constexpr std::uint16_t ARG_BLUE_PLUS = 0x0005;
inline constexpr std::uint16_t ARG_BLUE_MINUS = 0x000A;
inline constexpr std::uint16_t ARG_FOCUS_FAR = 0x0005;
inline constexpr std::uint16_t ARG_FOCUS_NEAR = 0x000A;
inline constexpr std::uint16_t ARG_ZOOM_TELE = 0x0005;
inline constexpr std::uint16_t ARG_ZOOM_WIDE = 0x000A;
inline constexpr std::uint16_t ARG_ROTATE_FROM_0 = 0x0008;
inline constexpr std::uint16_t ARG_ROTATE_FROM_90 = 0x000A;
inline constexpr std::uint16_t ARG_ROTATE_FROM_180 = 0x000D;
inline constexpr std::uint16_t ARG_ROTATE_FROM_270 = 0x0005;
inline constexpr std::uint16_t ARG_FRAME_FULL = 0x0000;     // 1024 x 768
inline constexpr std::uint16_t ARG_FRAME_HALF = 0x0001;     // 512 x 384
inline constexpr std::uint16_t ARG_FRAME_QUARTER = 0x0002;  // 256 x 192
inline constexpr std::uint16_t ARG_NINE_WAY = 0x0009;       // FN_IMAGE_DIVIDE: nine stored pictures
inline constexpr std::uint16_t MEMORY_FIRST = 1;
inline constexpr std::uint16_t MEMORY_LAST = 8;
inline constexpr std::uint16_t PRESET_FIRST = 1;
inline constexpr std::uint16_t PRESET_LAST = 4;

// Whole words that are sent as they stand.
inline constexpr CommandWord CMD_QUERY_CAMERA_STATE = make_command(FN_QUERY_CAMERA_STATE, 0);
inline constexpr CommandWord CMD_QUERY_IMAGE_STATE = make_command(FN_QUERY_IMAGE_STATE, 0);
inline constexpr CommandWord CMD_QUERY_IRIS = make_command(FN_QUERY_IRIS, 0);
inline constexpr CommandWord CMD_QUERY_ZOOM = make_command(FN_QUERY_ZOOM, 0);
inline constexpr CommandWord CMD_STOP = make_command(FN_STOP, ARG_ONE_SHOT);
inline constexpr CommandWord CMD_EXIT = make_command(FN_EXIT, ARG_ONE_SHOT);
inline constexpr CommandWord CMD_AWC = make_command(FN_AWC, ARG_ONE_SHOT);
inline constexpr CommandWord CMD_AF = make_command(FN_AF, ARG_ONE_SHOT);
inline constexpr CommandWord CMD_SHIFT = make_command(FN_SHIFT, ARG_ONE_SHOT);
inline constexpr CommandWord CMD_FREE = make_command(FN_FREE, ARG_ONE_SHOT);

// Camera state word (reply to FN_QUERY_CAMERA_STATE) bits.
inline constexpr int CAM_BUSY = 22;
inline constexpr int CAM_MEMORY_ABSENT = 12;
inline constexpr int CAM_HZ = 11;
inline constexpr int CAM_APERTURE_OFF = 10;
inline constexpr int CAM_NEGATIVE = 7;
inline constexpr int CAM_EXTERNAL = 6;
inline constexpr int CAM_MEMORY_BLOCKED = 4;
inline constexpr int CAM_LAMP_ON = 2;

// Image state word (reply to FN_QUERY_IMAGE_STATE) bits.
inline constexpr int IMG_RECALLED = 15;
inline constexpr int IMG_FROZEN = 14;
inline constexpr int IMG_ROTATION_SHIFT = 12;  // two bits: 0, 90, 180, 270 degrees
inline constexpr int IMG_NINE_WAY = 11;
inline constexpr int IMG_DIVIDED = 10;
inline constexpr std::uint32_t IMG_MEMORY_DISPLAY_MASK = 0xFC00;  // bits 10..15: a memory display

// The bit that marks a state or value reply as a real answer.
inline constexpr std::uint32_t REPLY_VALID_BIT = 1u << 23;

// Zoom positions above these are digital zoom (high-speed and full-speed path).
inline constexpr std::uint16_t ZOOM_OPTICAL_LIMIT_HIGH_SPEED = 1861;
inline constexpr std::uint16_t ZOOM_OPTICAL_LIMIT_FULL_SPEED = 1769;

constexpr bool bit_set(std::uint32_t word, int bit) {
    return ((word >> bit) & 1u) != 0;
}

// A reply whose top byte repeats the function code and whose bit 23 is set.
constexpr bool reply_valid_for(std::uint32_t reply, std::uint16_t function) {
    return (reply >> 24) == function && (reply & REPLY_VALID_BIT) != 0;
}

struct CameraStateWord {
    std::uint32_t raw = 0;

    constexpr bool valid() const { return reply_valid_for(raw, FN_QUERY_CAMERA_STATE); }
    constexpr bool busy() const { return bit_set(raw, CAM_BUSY); }
    constexpr bool memory_absent() const { return bit_set(raw, CAM_MEMORY_ABSENT); }
    constexpr bool hz() const { return bit_set(raw, CAM_HZ); }
    constexpr bool aperture_off() const { return bit_set(raw, CAM_APERTURE_OFF); }
    constexpr bool negative() const { return bit_set(raw, CAM_NEGATIVE); }
    constexpr bool external() const { return bit_set(raw, CAM_EXTERNAL); }
    constexpr bool memory_blocked() const { return bit_set(raw, CAM_MEMORY_BLOCKED); }
    constexpr bool lamp_on() const { return bit_set(raw, CAM_LAMP_ON); }
};

struct ImageStateWord {
    std::uint32_t raw = 0;

    constexpr bool valid() const { return reply_valid_for(raw, FN_QUERY_IMAGE_STATE); }
    constexpr bool recalled() const { return bit_set(raw, IMG_RECALLED); }
    constexpr bool frozen() const { return bit_set(raw, IMG_FROZEN); }
    // 0, 1, 2, 3 for 0, 90, 180 and 270 degrees.
    constexpr unsigned rotation_step() const { return (raw >> IMG_ROTATION_SHIFT) & 3u; }
    constexpr unsigned rotation_degrees() const { return rotation_step() * 90u; }
    constexpr bool nine_way() const { return bit_set(raw, IMG_NINE_WAY); }
    constexpr bool divided() const { return bit_set(raw, IMG_DIVIDED); }
    constexpr bool memory_display() const { return (raw & IMG_MEMORY_DISPLAY_MASK) != 0; }
};

// The toggle keys choose their argument from the last polled state word.
CommandWord internal_toggle_command(CameraStateWord state);
CommandWord negative_toggle_command(CameraStateWord state);
CommandWord aperture_toggle_command(CameraStateWord state);
CommandWord hz_toggle_command(CameraStateWord state);
CommandWord freeze_toggle_command(ImageStateWord state);
CommandWord rotate_command(ImageStateWord state);

// Zoom reply (FN_QUERY_ZOOM): usable when it is at least 0x69800000 as an unsigned number or
// its low 16 bits are 0; the position is the low 16 bits.
constexpr bool zoom_reply_usable(std::uint32_t reply) {
    return reply >= (static_cast<std::uint32_t>(FN_QUERY_ZOOM) << 24 | REPLY_VALID_BIT) ||
           (reply & 0xFFFF) == 0;
}
constexpr std::uint16_t value_of(std::uint32_t reply) {
    return static_cast<std::uint16_t>(reply & 0xFFFF);
}

constexpr std::uint16_t zoom_optical_limit(bool high_speed) {
    return high_speed ? ZOOM_OPTICAL_LIMIT_HIGH_SPEED : ZOOM_OPTICAL_LIMIT_FULL_SPEED;
}
constexpr bool zoom_is_digital(std::uint16_t position, bool high_speed) {
    return position > zoom_optical_limit(high_speed);
}
// 1280 and 2560 are hidden only above the optical limit, so 1280 still shows as optical.
constexpr bool zoom_position_shown(std::uint16_t position, bool high_speed) {
    return !(zoom_is_digital(position, high_speed) && (position == 1280 || position == 2560));
}
// The iris reply has no validity test; 1280 and 2560 are never shown.
constexpr bool iris_value_shown(std::uint16_t value) {
    return value != 1280 && value != 2560;
}

}  // namespace qvx::link
