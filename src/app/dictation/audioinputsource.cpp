#include "audioinputsource.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include "audiocaptureerror.h"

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

QtAudioInputSource::QtAudioInputSource(AudioInputFormat format) : m_format(format)
{
    // Bring up Qt's audio backend on the constructing (main) thread: the
    // source itself may be opened later on a worker thread, which should not
    // be the one that owns the backend's objects.
    QMediaDevices::defaultAudioInput();
}

QtAudioInputSource::~QtAudioInputSource()
{
    stop();
}

void QtAudioInputSource::start(BufferHandler handler)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw AudioCaptureError(AudioCaptureError::Kind::inputUnavailable, QString(),
                                QStringLiteral("No audio input device is available."));

    QAudioFormat format;
    format.setSampleRate(m_format.sampleRate);
    format.setChannelCount(m_format.channelCount);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        throw AudioCaptureError(AudioCaptureError::Kind::inputUnavailable, QString(),
                                QStringLiteral("The input \"%1\" cannot deliver %2 Hz 16-bit audio.")
                                    .arg(device.description())
                                    .arg(m_format.sampleRate));

    auto source = std::make_unique<QAudioSource>(device, format);
    QIODevice *io = source->start();
    if (!io || source->error() != QAudio::NoError || source->state() == QAudio::StoppedState) {
        source->stop();
        throw AudioCaptureError(AudioCaptureError::Kind::inputUnavailable, QString(),
                                QStringLiteral("The input \"%1\" could not be opened.").arg(device.description()));
    }
    m_handler = std::move(handler);
    m_source = std::move(source);
    m_device = io;
    m_partialFrame.clear();
    // The device lives on this thread, so readyRead is handled here too.
    QObject::connect(m_device, &QIODevice::readyRead, m_source.get(), [this] { drain(); });
}

void QtAudioInputSource::stop()
{
    if (!m_source)
        return;
    if (m_device)
        QObject::disconnect(m_device, nullptr, m_source.get(), nullptr);
    m_source->stop();
    m_source.reset();
    m_device = nullptr;
    m_handler = nullptr;
    m_partialFrame.clear();
}

bool QtAudioInputSource::isRunning() const
{
    return m_source && m_source->state() != QAudio::StoppedState && m_source->error() == QAudio::NoError;
}

void QtAudioInputSource::drain()
{
    if (!m_device || !m_handler)
        return;
    QByteArray data = m_device->readAll();
    if (data.isEmpty())
        return;
    if (!m_partialFrame.isEmpty()) {
        data.prepend(m_partialFrame);
        m_partialFrame.clear();
    }
    const qint64 frameBytes = m_format.bytesPerFrame();
    const qint64 whole = data.size() - data.size() % frameBytes;
    if (whole < data.size())
        m_partialFrame = data.mid(whole);
    const qint64 chunkBytes = bufferFrames * frameBytes;
    for (qint64 offset = 0; offset < whole; offset += chunkBytes) {
        const qint64 length = qMin(chunkBytes, whole - offset);
        // Each buffer gets its own bytes, so the pre-roll keeps no more of
        // the read than it holds.
        m_handler(AudioBuffer(QByteArray(data.constData() + offset, length), m_format.channelCount));
    }
}
