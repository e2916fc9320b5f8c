#include "dictation/dictationflowservices.h"

#include <QPointer>
#include <QTimer>

SystemDictationFlowClock::SystemDictationFlowClock()
{
    m_elapsed.start();
}

qint64 SystemDictationFlowClock::nowMs() const
{
    return m_elapsed.elapsed();
}

void SystemDictationFlowClock::singleShot(int ms, QObject *context, std::function<void()> action)
{
    // Precise: the 20 ms level loop would drift by up to 5 % on a coarse timer.
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(action));
}
