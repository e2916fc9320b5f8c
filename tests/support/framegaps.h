#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// A frame every 10 ms on the thread that makes it, from construction until
// stop(): the longest gap between two frames is how long that thread's event
// loop stood still meanwhile.
class FrameGaps
{
public:
    FrameGaps()
    {
        m_frames.setTimerType(Qt::PreciseTimer);
        m_frames.setInterval(10);
        QObject::connect(&m_frames, &QTimer::timeout, &m_frames, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_frames.start();
    }
    void stop() { m_frames.stop(); }
    // Since construction.
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 longest() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    QTimer m_frames;
};
