#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

// The one way long work leaves the main thread and its result comes back:
// `work` runs on a thread of `pool`, then `done(result)` runs on the main
// thread (where every state object lives), on a later turn of its event
// loop, and not at all once `context` is gone. The result is posted by the
// worker as its last act, so it arrives after anything the work itself posted
// to the main thread, and `done` never runs inside the call that started the
// work. A pool of one thread runs its work one job after another (the
// maintenance queue). Work reports failure in its result, never by throwing.
namespace Workers {

namespace detail {

// QThreadPool hands a job to its thread, and a posted call to the thread of
// its receiver, under locks inside Qt, which ThreadSanitizer cannot see (Qt
// is not built for it): this release before a job or a call is queued and
// the acquire that starts it state the same order where it can, so everything
// the job or the call was made with counts as handed over. One atomic
// operation per hand-over.
inline std::atomic<unsigned> handOver{0};

template <typename Job>
void start(QThreadPool *pool, Job &&job)
{
    std::function<void()> queued = [job = std::forward<Job>(job)]() mutable {
        (void)handOver.load(std::memory_order_acquire);
        job();
    };
    handOver.fetch_add(1, std::memory_order_release);
    pool->start(std::move(queued));
}

template <typename Action>
void post(QObject *context, Action &&action)
{
    handOver.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        context,
        [action = std::forward<Action>(action)]() mutable {
            (void)handOver.load(std::memory_order_acquire);
            action();
        },
        Qt::QueuedConnection);
}

} // namespace detail

template <typename Work, typename Done>
void run(QThreadPool *pool, QObject *context, Work &&work, Done &&done)
{
    Q_ASSERT(context && QCoreApplication::instance() && context->thread() == QCoreApplication::instance()->thread());
    // Made here, read only on the main thread: safe against a context
    // destroyed while the work runs.
    QPointer<QObject> guard(context);
    detail::start(pool, [work = std::forward<Work>(work), done = std::forward<Done>(done), guard]() mutable {
        using Result = std::invoke_result_t<Work &>;
        if constexpr (std::is_void_v<Result>) {
            work();
            detail::post(QCoreApplication::instance(), [done = std::move(done), guard]() mutable {
                if (guard)
                    done();
            });
        } else {
            detail::post(QCoreApplication::instance(),
                         [done = std::move(done), guard, result = work()]() mutable {
                             if (guard)
                                 done(std::move(result));
                         });
        }
    });
}

// Work whose result nobody waits for.
template <typename Work>
void run(QThreadPool *pool, Work &&work)
{
    detail::start(pool, std::forward<Work>(work));
}

// Runs `action` on the thread of `context` on a later turn of its event loop,
// without waiting for it; dropped when `context` is gone.
template <typename Action>
void post(QObject *context, Action &&action)
{
    detail::post(context, std::forward<Action>(action));
}

} // namespace Workers
