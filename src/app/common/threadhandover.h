#pragma once

#include <QMutex>
#include <QWaitCondition>

#if defined(__SANITIZE_THREAD__)
#define MURMO_THREAD_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MURMO_THREAD_SANITIZER_BUILD 1
#endif
#endif
#ifdef MURMO_THREAD_SANITIZER_BUILD
#include <sanitizer/tsan_interface.h>
#endif

// Hand-overs between threads that happen inside Qt, stated where
// ThreadSanitizer can see them. Qt is not built for the tool: QMutex's own
// lock and unlock are stated in Qt's headers, but QWaitCondition::wait
// unlocks and relocks the mutex inside Qt, so without this the tool takes the
// waiter for still holding the mutex and misses what the waker wrote under it.
// Costs nothing in other builds.
namespace ThreadHandOver {

// QWaitCondition::wait(&mutex), with the unlock and relock inside it stated.
inline bool wait(QWaitCondition &condition, QMutex &mutex)
{
#ifdef MURMO_THREAD_SANITIZER_BUILD
    __tsan_mutex_pre_unlock(&mutex, 0);
    __tsan_mutex_post_unlock(&mutex, 0);
#endif
    const bool woken = condition.wait(&mutex);
#ifdef MURMO_THREAD_SANITIZER_BUILD
    __tsan_mutex_pre_lock(&mutex, 0);
    __tsan_mutex_post_lock(&mutex, 0, 0);
#endif
    return woken;
}

} // namespace ThreadHandOver
