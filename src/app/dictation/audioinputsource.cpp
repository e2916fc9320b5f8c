#include "dictation/audioinputsource.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "dictation/audiocaptureerror.h"
#include "platform/audiocapturestream.h"
#include "platform/platformfactory.h"

AudioBuffer::AudioBuffer(QByteArray bytes, int channelCount)
    : m_bytes(std::move(bytes)), m_channelCount(qMax(1, channelCount))
{
    m_frameCount = m_bytes.size() / (qint64(m_channelCount) * qint64(sizeof(qint16)));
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
    stop();
    m_handler = std::move(handler);
    const int channels = m_stream->channelCount();
    QString why;
    // Each buffer handed on gets its own bytes, so the pre-roll keeps no
    // more than it holds.
    const bool opened = m_stream->open(
        [this, channels](const qint16 *samples, qint64 frames) {
            for (qint64 offset = 0; offset < frames; offset += bufferFrames) {
                const qint64 length = qMin(bufferFrames, frames - offset);
                m_handler(AudioBuffer(QByteArray(reinterpret_cast<const char *>(samples + offset * channels),
                                                 qsizetype(length * channels * qint64(sizeof(qint16)))),
                                      channels));
            }
        },
        &why);
    if (!opened) {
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
