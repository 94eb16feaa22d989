#pragma once

// The row loop of copy_to_display() (display_copy.h), without Qt, so that it is built and tested
// for every processor: an SSSE3 version chosen at run time on x86, the plain loop everywhere
// else.

#include <cstdint>

namespace qvx::render {

// Spreads one row of 24-bit pixels (blue, green, red) into 32-bit pixels (blue, green, red,
// 0xFF). `in` holds 3 x `pixels` bytes and is read no further; `out` takes 4 x `pixels`.
void expand_bgr_row(std::uint8_t* out, const std::uint8_t* in, int pixels);

// The plain loop alone: what expand_bgr_row() does on a processor without a vector version.
void expand_bgr_row_scalar(std::uint8_t* out, const std::uint8_t* in, int pixels);

// Whether expand_bgr_row() takes a vector version on this machine (never outside x86).
bool expand_bgr_row_is_vectorised();

}  // namespace qvx::render
