#include "dictation/dictationflowservices.h"

#include <QPointer>
#include <QTimer>

#include <exception>

#include "common/murmologging.h"
#include "core/murmoerror.h"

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

QString describeCurrentException()
{
    try {
        throw;
    } catch (const MurmoError &error) {
        return error.description();
    } catch (const DictationCaptureStartError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void logDictationFailure(const QString &reason)
{
    // A whisper-cli failure carries the tail of its own log, which is cut to
    // one line of bounded length here.
    QString line = reason.simplified();
    constexpr qsizetype maxLineLength = 600;
    if (line.size() > maxLineLength)
        line = QStringLiteral("...") + line.right(maxLineLength);
    qCWarning(lcDictation).noquote() << QStringLiteral("dictation failed: %1").arg(line);
}
