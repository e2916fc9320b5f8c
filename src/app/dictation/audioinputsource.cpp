/*
 * Puts a platform capture stream behind the AudioInputSource interface and gives AudioBuffer its
 * owning, sliced and borrowing forms. start() opens the stream with a callback that cuts each
 * delivery into buffers borrowing the stream's memory, collects them in m_delivery and hands them
 * to the handler. stop() closes the stream and drops the handler; the other calls pass straight to
 * the stream.
 */
#include "dictation/audioinputsource.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "dictation/audiocaptureerror.h"
#include "platform/audiocapturestream.h"
#include "platform/platformfactory.h"

AudioBuffer::AudioBuffer(QByteArray bytes, int channelCount)
    : AudioBuffer(bytes, 0, bytes.size() / (qint64(qMax(1, channelCount)) * qint64(sizeof(qint16))), channelCount)
{
}

AudioBuffer::AudioBuffer(QByteArray bytes, qint64 firstFrame, qint64 frameCount, int channelCount)
    : m_bytes(std::move(bytes)), m_channelCount(qMax(1, channelCount))
{
    const qint64 available = m_bytes.size() / (qint64(m_channelCount) * qint64(sizeof(qint16)));
    // Both bounds clamp to what the bytes hold: with 100 frames available, first 90 and count 20,
    // the buffer gets 10 frames.
    firstFrame = qBound<qint64>(0, firstFrame, available);
    m_frameCount = qBound<qint64>(0, frameCount, available - firstFrame);
    // m_samples points into this buffer's own m_bytes, offset by whole frames.
    m_samples = reinterpret_cast<const qint16 *>(m_bytes.constData()) + firstFrame * m_channelCount;
}

AudioBuffer AudioBuffer::borrowing(const qint16 *samples, qint64 frameCount, int channelCount)
{
    AudioBuffer buffer;
    buffer.m_channelCount = qMax(1, channelCount);
    // A null pointer gives an empty buffer, and a negative count gives zero frames.
    buffer.m_frameCount = samples ? qMax<qint64>(0, frameCount) : 0;
    buffer.m_samples = samples;
    buffer.m_borrowed = true;
    return buffer;
}

AudioBuffer AudioBuffer::owned() const
{
    if (!m_borrowed)
        return *this;
    // Copies exactly frames × channels × 2 bytes starting at m_samples, so the copy owns the same
    // frames.
    const qsizetype bytes = qsizetype(m_frameCount * m_channelCount * qint64(sizeof(qint16)));
    return AudioBuffer(QByteArray(reinterpret_cast<const char *>(m_samples), bytes), m_channelCount);
}

bool hasDefaultAudioInput()
{
    // isDefault() of the listed inputs can be wrong under PulseAudio; the
    // default input itself is what gets opened.
    return !QMediaDevices::defaultAudioInput().isNull();
}

PlatformAudioInputSource::PlatformAudioInputSource(std::unique_ptr<AudioCaptureStream> stream)
    : m_stream(std::move(stream))
{
}

PlatformAudioInputSource::~PlatformAudioInputSource()
{
    stop();
}

AudioInputFormat PlatformAudioInputSource::format() const
{
    return {m_stream->sampleRate(), m_stream->channelCount()};
}

void PlatformAudioInputSource::start(BufferHandler handler)
{
    // Any earlier stream is closed first, so a second start() replaces the handler only once the
    // old stream has stopped calling it.
    stop();
    m_handler = std::move(handler);
    const int channels = m_stream->channelCount();
    QString why;
    // The odd remainder is the oldest buffer, so the newest ones, which the
    // pre-roll keeps, are whole bufferFrames long.
    const bool opened = m_stream->open(
        [this, channels](const qint16 *samples, qint64 frames) {
            // Cleared before and after each call, so borrowed buffers never stay past the callback
            // that lent the memory.
            m_delivery.clear();
            // Worked cases: 2500 frames give 452, then 1024, then 1024; 2048 frames give two
            // buffers of 1024; 500 give one of 500; 0 frames give none, and the handler is not
            // called.
            qint64 length = frames % bufferFrames;
            if (length == 0)
                length = qMin(bufferFrames, frames);
            for (qint64 offset = 0; offset < frames; offset += length, length = bufferFrames)
                m_delivery.push_back(AudioBuffer::borrowing(samples + offset * channels, length, channels));
            if (!m_delivery.empty())
                m_handler(m_delivery);
            m_delivery.clear();
        },
        &why);
    if (!opened) {
        // A failed open leaves no handler behind, and the stream's explanation becomes the error's
        // reason.
        m_handler = nullptr;
        throw AudioCaptureError(AudioCaptureError::Kind::inputUnavailable, QString(), why);
    }
}

void PlatformAudioInputSource::stop()
{
    m_stream->close();
    m_handler = nullptr;
}

bool PlatformAudioInputSource::isRunning() const
{
    return m_stream->isOpen();
}

void PlatformAudioInputSource::setInterruptionHandler(InterruptionHandler handler)
{
    m_stream->setInterruptionHandler(std::move(handler));
}

void PlatformAudioInputSource::flush(bool waitForNext)
{
    m_stream->deliverCapturedAudio(waitForNext);
}

void PlatformAudioInputSource::setRecording(bool recording)
{
    m_stream->setPace(recording ? AudioCaptureStream::Pace::recording : AudioCaptureStream::Pace::idle);
}

QString PlatformAudioInputSource::backendName() const
{
    return m_stream->backendName();
}

std::unique_ptr<PlatformAudioInputSource> makeDefaultAudioInputSource(AudioInputFormat format)
{
    return std::make_unique<PlatformAudioInputSource>(
        PlatformFactory::createAudioCaptureStream(format.sampleRate, format.channelCount));
}
