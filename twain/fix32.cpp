/*
 * Converts between floats and 16.16 fixed-point pairs, working in double because a float cannot
 * hold all 32 bits of the scaled value.
 */
#include "twain/fix32.h"

#include <cmath>
#include <cstdint>

namespace qvx::twain {

TW_FIX32 to_fix32(float value) {
    double scaled = static_cast<double>(value) * 65536.0;
    scaled = scaled < 0 ? scaled - 0.5 : scaled + 0.5;
    constexpr double LOWEST = -2147483648.0;
    constexpr double HIGHEST = 2147483647.0;
    if (!(scaled >= LOWEST)) scaled = LOWEST;  // also NaN
    if (scaled > HIGHEST) scaled = HIGHEST;
    const auto fixed = static_cast<std::int32_t>(std::trunc(scaled));
    const auto bits = static_cast<std::uint32_t>(fixed);
    TW_FIX32 out;
    // For -1.5 the bits are 0xFFFE8000: Whole is -2 and Frac 0x8000, read back as -2 + 0.5.
    out.Whole = static_cast<TW_INT16>(static_cast<std::uint16_t>(bits >> 16));
    out.Frac = static_cast<TW_UINT16>(bits & 0xFFFFu);
    return out;
}

float from_fix32(TW_FIX32 value) {
    return static_cast<float>(value.Whole + static_cast<double>(value.Frac) / 65536.0);
}

}  // namespace qvx::twain
