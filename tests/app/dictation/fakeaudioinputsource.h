#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTest>
#include <QString>
#include <QThread>
#include <QVector>

#include <memory>

#include "dictation/audiocaptureerror.h"
#include "dictation/audioinputsource.h"

// A microphone for tests. The capture owns the source; the test keeps the
// FakeAudioInput handle and feeds synthetic buffers through it, from any
// thread, as a device would.
class FakeAudioInput
{
public:
    struct Shared
    {
        mutable QMutex mutex;
        AudioInputSource::BufferHandler handler;
        AudioInputSource::InterruptionHandler onInterruption;
        bool running = false;
        int starts = 0;
        int stops = 0;
        QString failure; // non-empty: start() throws with this reason
        QThread *startThread = nullptr;
        // Captured by the device but not delivered yet: flush() hands it over.
        QVector<QVector<qint16>> held;
        int flushes = 0;
        int flushesWaitingForNext = 0;
        QThread *flushThread = nullptr;
    };

    explicit FakeAudioInput(AudioInputFormat format = {}) : m_format(format), m_shared(std::make_shared<Shared>()) {}

    std::unique_ptr<AudioInputSource> makeSource() const;

    AudioInputFormat format() const { return m_format; }

    // Delivers one buffer if the source is running; false when it is not.
    // The handler runs under the lock, so stop() waits for a delivery in
    // progress, as a device's own stop does.
    bool push(const QVector<qint16> &samples) const
    {
        QMutexLocker lock(&m_shared->mutex);
        if (!m_shared->running || !m_shared->handler)
            return false;
        // Borrowed, as the platform's source hands its buffers over.
        const AudioBuffer buffer =
            AudioBuffer::borrowing(samples.constData(), samples.size() / m_format.channelCount, m_format.channelCount);
        m_shared->handler({&buffer, 1});
        return true;
    }

    // Keeps a buffer in the device, as a device that delivers in periods
    // does, until the owner asks for it with flush().
    void hold(const QVector<qint16> &samples) const
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->held.append(samples);
    }
    int heldBuffers() const
    {
        QMutexLocker lock(&m_shared->mutex);
        return int(m_shared->held.size());
    }
    int flushesWaitingForNext() const
    {
        QMutexLocker lock(&m_shared->mutex);
        return m_shared->flushesWaitingForNext;
    }
    QThread *flushThread() const
    {
        QMutexLocker lock(&m_shared->mutex);
        return m_shared->flushThread;
    }

    void failStartsWith(const QString &reason) const
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->failure = reason;
    }
    // As a source that reopens its device by itself tells of a loss and of
    // the return: the device delivers nothing in between.
    void interrupt(AudioInputSource::Interruption what) const
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->running = what == AudioInputSource::Interruption::restored;
        if (m_shared->onInterruption)
            m_shared->onInterruption(what);
    }
    // As if the platform had stopped the device on its own.
    void loseDevice() const
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->running = false;
        m_shared->handler = nullptr;
    }
    bool isRunning() const
    {
        QMutexLocker lock(&m_shared->mutex);
        return m_shared->running;
    }
    int starts() const
    {
        QMutexLocker lock(&m_shared->mutex);
        return m_shared->starts;
    }
    QThread *startThread() const
    {
        QMutexLocker lock(&m_shared->mutex);
        return m_shared->startThread;
    }

private:
    AudioInputFormat m_format;
    std::shared_ptr<Shared> m_shared;
};

class FakeAudioInputSource final : public AudioInputSource
{
public:
    FakeAudioInputSource(AudioInputFormat format, std::shared_ptr<FakeAudioInput::Shared> shared)
        : m_format(format), m_shared(std::move(shared))
    {
    }

    AudioInputFormat format() const override { return m_format; }

    void start(BufferHandler handler) override
    {
        QMutexLocker lock(&m_shared->mutex);
        if (!m_shared->failure.isEmpty())
            throw AudioCaptureError(AudioCaptureError::Kind::inputUnavailable, QString(), m_shared->failure);
        m_shared->handler = std::move(handler);
        m_shared->running = true;
        ++m_shared->starts;
        m_shared->startThread = QThread::currentThread();
    }

    void stop() override
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->handler = nullptr;
        m_shared->running = false;
        ++m_shared->stops;
    }

    bool isRunning() const override
    {
        QMutexLocker lock(&m_shared->mutex);
        return m_shared->running;
    }

    void setInterruptionHandler(InterruptionHandler handler) override
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->onInterruption = std::move(handler);
    }

    void flush(bool waitForNext) override
    {
        QMutexLocker lock(&m_shared->mutex);
        ++m_shared->flushes;
        if (waitForNext)
            ++m_shared->flushesWaitingForNext;
        m_shared->flushThread = QThread::currentThread();
        if (!m_shared->running || !m_shared->handler)
            return;
        for (const QVector<qint16> &samples : std::as_const(m_shared->held)) {
            const AudioBuffer buffer = AudioBuffer::borrowing(samples.constData(), samples.size() / m_format.channelCount,
                                                              m_format.channelCount);
            m_shared->handler({&buffer, 1});
        }
        m_shared->held.clear();
    }

private:
    AudioInputFormat m_format;
    std::shared_ptr<FakeAudioInput::Shared> m_shared;
};

inline std::unique_ptr<AudioInputSource> FakeAudioInput::makeSource() const
{
    return std::make_unique<FakeAudioInputSource>(m_format, m_shared);
}

// Expects the one murmo.capture line a recording that lost its input ends
// with: the input back by the stop or not, and the seconds kept ("0.13").
inline void expectCutLine(bool back, const QString &kept)
{
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(back ? QStringLiteral("went away during the recording and came back: "
                                                                  "[0-9.]+ s of it is missing, %1 s kept")
                                                       .arg(QRegularExpression::escape(kept))
                                                 : QStringLiteral("went away during the recording and was not back "
                                                                  "by its end: the %1 s recorded before")
                                                       .arg(QRegularExpression::escape(kept))));
}
