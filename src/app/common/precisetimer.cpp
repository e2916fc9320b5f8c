#include "common/precisetimer.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdint>

#include <sys/timerfd.h>
#include <unistd.h>

namespace PreciseTimer {

namespace {

// Owns the timer file. Never a child of the context and only ever deleted
// later, so `fn` may do away with the context (and so end the wait) safely.
class Deadline : public QObject
{
public:
    Deadline(int fd, QObject *context, std::function<void()> fn)
        : m_fd(fd), m_context(context), m_notifier(fd, QSocketNotifier::Read, this), m_fn(std::move(fn))
    {
        QObject::connect(context, &QObject::destroyed, this, [this] { finish(); });
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
            const std::function<void()> fn = std::move(m_fn);
            const bool alive = !m_context.isNull();
            finish();
            if (alive && fn)
                fn();
        });
    }
    ~Deadline() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }

private:
    void finish()
    {
        m_notifier.setEnabled(false);
        m_fn = nullptr;
        deleteLater();
    }

    const int m_fd;
    QPointer<QObject> m_context;
    QSocketNotifier m_notifier;
    std::function<void()> m_fn;
};

} // namespace

void singleShot(int ms, QObject *context, std::function<void()> fn)
{
    ms = std::max(0, ms);
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
        itimerspec when{};
        // A zero value would disarm the timer: one nanosecond stands for "now".
        when.it_value.tv_sec = ms / 1000;
        when.it_value.tv_nsec = ms % 1000 * 1000000L + (ms == 0 ? 1 : 0);
        if (::timerfd_settime(fd, 0, &when, nullptr) == 0) {
            new Deadline(fd, context, std::move(fn));
            return;
        }
        ::close(fd);
    }
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(fn));
}

} // namespace PreciseTimer
