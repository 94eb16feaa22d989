#pragma once

// Which sanitizer this build runs under, for the few tests that must know. GCC says so with
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang 14 defines neither and answers
// __has_feature instead.
#if defined(__SANITIZE_ADDRESS__)
#define QVX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVX_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QVX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVX_THREAD_SANITIZER 1
#endif
#endif
