#pragma once

#include "core/murmoerror.h"

#include <QObject>

#include <atomic>

// A request to give up, made once on one thread and seen on any other. Work
// that waits on the outside world (a whisper-cli run, a server's reply)
// watches one, so that quitting the application never waits on it: a loop
// that polls reads isCancelled(), an event loop connects to cancelled()
// (delivered on the receiver's own thread), and checks isCancelled() once
// after connecting, for a cancellation that came before.
class Cancellation : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

public slots:
    // Thread-safe; only the first call signals.
    void cancel();

signals:
    void cancelled();

private:
    std::atomic_bool m_cancelled{false};
};

// What cancelled work throws in place of its result.
class CancelledError : public MurmoError
{
public:
    QString description() const override { return QStringLiteral("Stopped before it was done."); }

    void raise() const override { throw *this; }
    CancelledError *clone() const override { return new CancelledError(*this); }
};
