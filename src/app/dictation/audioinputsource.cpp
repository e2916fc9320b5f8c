#include "dictation/audioinputsource.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <cstring>

#include "dictation/audiocaptureerror.h"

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

QtAudioInputSource::QtAudioInputSource(AudioInputFormat format, int periodMs)
    : m_format(format), m_periodMs(qMax(0, periodMs))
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
    // The fragment size of the stream: how much audio the server hands over
    // at a time, and the period of Qt's reads.
    if (m_periodMs > 0)
        source->setBufferSize(qsizetype(qint64(m_format.sampleRate) * m_periodMs / 1000 * m_format.bytesPerFrame()));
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

void QtAudioInputSource::flush(bool waitForNext)
{
    if (!m_source || !m_device || !m_handler)
        return;
    drain();
    if (!waitForNext || !isRunning())
        return;
    // The next delivery comes within one period; past that (and a margin for
    // a busy machine) the device has stalled and there is nothing to wait for.
    const qint64 limitMs = (m_periodMs > 0 ? m_periodMs : 50) + 50;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limitMs) {
        if (m_source->bytesAvailable() > 0) {
            drain();
            return;
        }
        QThread::msleep(2);
    }
}

bool QtAudioInputSource::drain()
{
    if (!m_device || !m_handler || !m_source)
        return false;
    const qint64 frameBytes = m_format.bytesPerFrame();
    const qint64 chunkBytes = bufferFrames * frameBytes;
    bool delivered = false;
    for (int pass = 0;; ++pass) {
        // Ask for exactly what the stream holds: a read that ends inside one
        // of the server's fragments makes Qt keep the rest and schedule
        // another pass of its own.
        qint64 wanted = m_source->bytesAvailable();
        if (wanted <= 0) {
            if (pass > 0)
                break;
            wanted = chunkBytes; // whatever Qt itself still keeps
        }
        const qint64 kept = m_partialFrame.size();
        m_readBuffer.resize(kept + wanted); // keeps its room: no allocation once grown
        if (kept > 0)
            std::memcpy(m_readBuffer.data(), m_partialFrame.constData(), size_t(kept));
        const qint64 got = qMax<qint64>(0, m_device->read(m_readBuffer.data() + kept, wanted));
        const qint64 have = kept + got;
        const qint64 whole = have - have % frameBytes;
        // Each buffer handed on gets its own bytes, so the pre-roll keeps no
        // more than it holds.
        for (qint64 offset = 0; offset < whole && m_handler; offset += chunkBytes) {
            const qint64 length = qMin(chunkBytes, whole - offset);
            m_handler(AudioBuffer(QByteArray(m_readBuffer.constData() + offset, length), m_format.channelCount));
            delivered = true;
        }
        m_partialFrame = QByteArray(m_readBuffer.constData() + whole, have - whole);
        if (got < wanted || !m_handler)
            break;
    }
    return delivered;
}
