#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

// The one way long work leaves the main thread and its result comes back:
// `work` runs on a thread of `pool`, then `done(result)` runs on the thread of
// `context` (the main thread for every state object), and not at all once
// `context` is gone. A pool of one thread runs its work one job after another
// (the maintenance queue). Work reports failure in its result, never by
// throwing.
namespace Workers {

template <typename Work, typename Done>
void run(QThreadPool *pool, QObject *context, Work &&work, Done &&done)
{
    QtConcurrent::run(pool, std::forward<Work>(work)).then(context, std::forward<Done>(done));
}

// Work whose result nobody waits for.
template <typename Work>
void run(QThreadPool *pool, Work &&work)
{
    pool->start(std::forward<Work>(work));
}

// Runs `action` on the thread of `context` on a later turn of its event loop,
// without waiting for it; dropped when `context` is gone.
template <typename Action>
void post(QObject *context, Action &&action)
{
    QMetaObject::invokeMethod(context, std::forward<Action>(action), Qt::QueuedConnection);
}

} // namespace Workers
