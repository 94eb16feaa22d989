#pragma once

#include <cstdint>

// The result of every operation of the recording chain (the MediaWriter layer and the sound
// input): zero or positive on success, negative on failure.
namespace qvx::recorder::media {

// Negative on failure, like the operating system's error numbers (which the disk errors carry:
// a full disk is -28, a file at its size limit -27).
using Result = std::int32_t;
inline constexpr Result MEDIA_OK = 0;
inline constexpr Result MEDIA_E_STATE = -1;  // called in the wrong state
inline constexpr Result MEDIA_E_NO_MEMORY = -12;
inline constexpr Result MEDIA_E_INVALID = -22;   // a value the chain cannot record
inline constexpr Result MEDIA_E_NOT_FOUND = -2;  // no such device or file
inline constexpr Result MEDIA_E_TIMEOUT = -110;
inline constexpr Result MEDIA_E_INJECTED = -1000;  // a test's fault (FaultPlan)
constexpr bool failed(Result r) {
    return r < 0;
}

}  // namespace qvx::recorder::media
