#pragma once

#include <cstdint>
#include <string>

namespace qvx::recorder {

// The elapsed-time display "%2.2d:%2.2d:%2.2d" for whole seconds since capture start. The
// hours restart at 00 after 24 hours, so 25 h 3 min shows 01:03:00.
std::string format_elapsed(std::int64_t elapsed_seconds);

}  // namespace qvx::recorder
