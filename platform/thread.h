#pragma once

#include <functional>
#include <thread>

namespace qvx::platform {

enum class ThreadPriority { HIGHEST, NORMAL, LOWEST, IDLE };

// Applies a priority hint to the calling thread. Best effort: lowering always works, raising
// only where the process may (CAP_SYS_NICE); a refusal is silently accepted, never an error.
void set_current_thread_priority(ThreadPriority priority);

// Starts `body` on a new thread that first applies `priority`.
std::thread start_thread(ThreadPriority priority, std::function<void()> body);

}  // namespace qvx::platform
