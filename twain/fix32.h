#pragma once

#include "twain/twain_types.h"

namespace qvx::twain {

// TWAIN's fixed-point numbers. The source keeps them as 32-bit floats and converts at the
// container boundary.
//
// To TW_FIX32: the value times 65536, rounded to the nearest integer (halves away from zero),
// as a signed 32-bit number; Whole is its upper 16 bits, Frac its lower 16 bits. Rounding a
// negative value by adding 0.5 and truncating would give -1000 as {-1000, 1}, which reads back
// as -999.99998 and is then refused as a value the source itself offered. Values beyond the
// representable range are clamped to it.
TW_FIX32 to_fix32(float value);
// From TW_FIX32: Whole + Frac / 65536.
float from_fix32(TW_FIX32 value);

}  // namespace qvx::twain
