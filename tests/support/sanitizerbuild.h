#pragma once

// Which sanitizer the test is built with: GCC names it with a macro, Clang
// with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define MURMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MURMO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define MURMO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MURMO_THREAD_SANITIZER 1
#endif
#endif

#if defined(MURMO_ADDRESS_SANITIZER) || defined(MURMO_THREAD_SANITIZER)
// The sanitizer's runtime owns malloc and free: a program must not define
// its own, and the runtime's allocator keeps and spreads memory its own way.
#define MURMO_SANITIZER_OWNS_MALLOC 1
#endif
