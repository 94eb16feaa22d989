#pragma once

#include <string_view>

// The backend's own messages on standard error, as SANE backends give them: SANE_DEBUG_QVX=N
// shows the messages up to level N. Level 0 (severe faults, such as an unreadable configuration
// line) is always shown; 1 errors, 2 what the backend does, 3 details. Nothing else of the
// backend writes to standard error, because it runs inside a stranger's program.
namespace qvx::sane {

inline constexpr int DEBUG_SEVERE = 0;
inline constexpr int DEBUG_ERROR = 1;
inline constexpr int DEBUG_INFO = 2;
inline constexpr int DEBUG_DETAIL = 3;

// Reads SANE_DEBUG_QVX (sane_init does, once per session). Any thread.
void read_debug_level();
// Writes "[qvx] TEXT" as one line when `level` is shown. Any thread; one write per line.
void debug(int level, std::string_view text);

}  // namespace qvx::sane
