#pragma once

// Hand-over points that ThreadSanitizer cannot see by itself: a message passed through a library
// that was not built with it (Qt's event queue synchronises with futexes TSan does not watch).
// `handing_over(token)` before the hand-over and `taken_over(token)` after it tell TSan that
// everything written before the first happens before everything read after the second. Both
// compile to nothing in every other build.
#include "platform/sanitizer_build.h"

#if QVX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace qvx::platform {

inline void handing_over([[maybe_unused]] void* token) {
#if QVX_THREAD_SANITIZER
    __tsan_release(token);
#endif
}

inline void taken_over([[maybe_unused]] void* token) {
#if QVX_THREAD_SANITIZER
    __tsan_acquire(token);
#endif
}

}  // namespace qvx::platform
