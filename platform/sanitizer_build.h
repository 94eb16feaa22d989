#pragma once

// Which sanitizer this translation unit is built with. GCC says so with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__; clang (14) defines neither and answers __has_feature instead, so code and
// tests ask these two macros, which hold 1 or 0 under either compiler.
#if defined(__SANITIZE_ADDRESS__)
#define QVX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QVX_ADDRESS_SANITIZER
#define QVX_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define QVX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVX_THREAD_SANITIZER 1
#endif
#endif
#ifndef QVX_THREAD_SANITIZER
#define QVX_THREAD_SANITIZER 0
#endif
