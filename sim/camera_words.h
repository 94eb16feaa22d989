#pragma once

#include <cstdint>

// The camera's side of the command protocol: the function codes the firmware answers, the bits
// of its state words and the ranges of its optics. The link keeps its own names for the same
// values; the simulator defines them again so that it models the camera without depending on
// the code it is meant to test.
namespace qvx::sim {

// Vendor request that carries every command word (wValue = function, wIndex = argument).
inline constexpr std::uint8_t SIM_VENDOR_REQUEST = 0xB0;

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

// The two arguments most functions take. Which of them switches a feature on differs from
// function to function (the keys choose them from the state word), see Firmware.
inline constexpr std::uint16_t ARG_5 = 0x0005;
inline constexpr std::uint16_t ARG_A = 0x000A;
// FN_ROTATE's arguments name the rotation to go to.
inline constexpr std::uint16_t ARG_ROTATE_90 = 0x0008;
inline constexpr std::uint16_t ARG_ROTATE_180 = 0x000A;
inline constexpr std::uint16_t ARG_ROTATE_270 = 0x000D;
inline constexpr std::uint16_t ARG_ROTATE_0 = 0x0005;
// FN_IMAGE_DIVIDE with this argument shows the nine-way display instead of a split screen.
inline constexpr std::uint16_t ARG_NINE_WAY = 9;

inline constexpr std::uint16_t FRAME_SIZE_FULL = 0;
inline constexpr std::uint16_t FRAME_SIZE_HALF = 1;
inline constexpr std::uint16_t FRAME_SIZE_QUARTER = 2;

// Bit 23 marks a valid state or value reply; its top byte repeats the function code.
inline constexpr std::uint32_t REPLY_VALID = 1u << 23;

inline constexpr std::uint32_t CAM_BUSY = 1u << 22;
inline constexpr std::uint32_t CAM_MEMORY_ABSENT = 1u << 12;
inline constexpr std::uint32_t CAM_HZ = 1u << 11;
inline constexpr std::uint32_t CAM_APERTURE_OFF = 1u << 10;
inline constexpr std::uint32_t CAM_NEGATIVE = 1u << 7;
inline constexpr std::uint32_t CAM_EXTERNAL = 1u << 6;
inline constexpr std::uint32_t CAM_MEMORY_BLOCKED = 1u << 4;
inline constexpr std::uint32_t CAM_LAMP_ON = 1u << 2;

inline constexpr std::uint32_t IMG_RECALLED = 1u << 15;
inline constexpr std::uint32_t IMG_FROZEN = 1u << 14;
inline constexpr int IMG_ROTATION_SHIFT = 12;
inline constexpr std::uint32_t IMG_ROTATION_MASK = 3u << IMG_ROTATION_SHIFT;
inline constexpr std::uint32_t IMG_NINE_WAY = 1u << 11;
inline constexpr std::uint32_t IMG_DIVIDED = 1u << 10;

// Optics ranges and the speeds of the hold functions (units per second of system time).
inline constexpr int ZOOM_WIDE = 0;
inline constexpr int ZOOM_OPTICAL_MAX = 1861;
inline constexpr int ZOOM_MAX = 3722;  // twice the optical range: the digital zoom above it
inline constexpr int ZOOM_RATE = 600;
inline constexpr int FOCUS_MIN = 0;
inline constexpr int FOCUS_MAX = 1023;
inline constexpr int FOCUS_SHARP = 512;  // where the stage is in focus; AF goes there
inline constexpr int FOCUS_RATE = 300;
inline constexpr int IRIS_MIN = 0;
inline constexpr int IRIS_MAX = 255;
inline constexpr int IRIS_DEFAULT = 128;  // neutral brightness
inline constexpr int IRIS_RATE = 80;
inline constexpr int GAIN_MIN = 0;
inline constexpr int GAIN_MAX = 255;
inline constexpr int GAIN_DEFAULT = 128;  // neutral; AWC returns both gains here
inline constexpr int GAIN_RATE = 80;

inline constexpr int MEMORY_COUNT = 8;
inline constexpr int PRESET_COUNT = 4;

}  // namespace qvx::sim
