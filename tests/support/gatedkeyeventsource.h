#pragma once

#include <QByteArray>
#include <QLoggingCategory>

#include "platform/keyeventsource.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// A key source whose watch begins only once the test lets it: it starts the
// source it holds when a byte can be read from the FIFO at `gate`. Until then
// the key is not heard, as on a desktop too busy to take the watch's
// connection yet, for as long as the test needs to look at the application.
// start() returns at once, as the real one does; a stop meanwhile ends the
// wait. "key watch waits at the test's gate" is logged (category
// "murmo.test", info) once the gate is open for reading, so a writer finds a
// reader.
class GatedKeyEventSource final : public KeyEventSource
{
public:
    GatedKeyEventSource(std::unique_ptr<KeyEventSource> source, QByteArray gate)
        : m_source(std::move(source)), m_gate(std::move(gate))
    {
    }
    ~GatedKeyEventSource() override { stop(); }

    bool start(int keyCode, Handler handler) override
    {
        stop();
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0)
            return false;
        m_waiting = true;
        m_thread = std::thread([this, keyCode, handler = std::move(handler)]() mutable {
            if (passesTheGate())
                m_source->start(keyCode, std::move(handler));
            m_waiting = false;
        });
        return true;
    }

    void stop() override
    {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
            m_thread.join();
            ::close(m_wakeFd);
            m_wakeFd = -1;
        }
        m_source->stop();
    }

    bool isRunning() const override { return m_waiting || m_source->isRunning(); }

    static const QLoggingCategory &category()
    {
        static const QLoggingCategory test("murmo.test");
        return test;
    }

private:
    // False when the wait was ended by a stop.
    bool passesTheGate()
    {
        const int fd = ::open(m_gate.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            qCWarning(category, "cannot open the key watch's gate %s", m_gate.constData());
            return false;
        }
        qCInfo(category, "key watch waits at the test's gate");
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int n = 0;
        do {
            n = ::poll(fds, 2, -1);
        } while (n < 0 && errno == EINTR);
        ::close(fd);
        return n > 0 && !(fds[1].revents & POLLIN);
    }

    std::unique_ptr<KeyEventSource> m_source;
    const QByteArray m_gate;
    std::thread m_thread;
    int m_wakeFd = -1;
    std::atomic<bool> m_waiting{false};
};
