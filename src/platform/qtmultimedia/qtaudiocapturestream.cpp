#include "platform/qtmultimedia/qtaudiocapturestream.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <cstring>

QtAudioCaptureStream::QtAudioCaptureStream(int sampleRate, int channelCount, int periodMs)
    : m_sampleRate(qMax(1, sampleRate)), m_channelCount(qMax(1, channelCount)), m_periodMs(qMax(0, periodMs))
{
}

QtAudioCaptureStream::~QtAudioCaptureStream()
{
    close();
}

QString QtAudioCaptureStream::backendName() const
{
    return QStringLiteral("Qt Multimedia");
}

bool QtAudioCaptureStream::open(SamplesHandler handler, QString *error)
{
    close();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        if (error)
            *error = QStringLiteral("No audio input device is available.");
        return false;
    }

    QAudioFormat format;
    format.setSampleRate(m_sampleRate);
    format.setChannelCount(m_channelCount);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        if (error)
            *error = QStringLiteral("The input \"%1\" cannot deliver %2 Hz 16-bit audio.")
                         .arg(device.description())
                         .arg(m_sampleRate);
        return false;
    }

    const qint64 frameBytes = qint64(m_channelCount) * qint64(sizeof(qint16));
    auto source = std::make_unique<QAudioSource>(device, format);
    // The fragment size of the stream: how much audio is handed over at a
    // time, and the period of Qt's reads.
    if (m_periodMs > 0)
        source->setBufferSize(qsizetype(qint64(m_sampleRate) * m_periodMs / 1000 * frameBytes));
    QIODevice *io = source->start();
    if (!io || source->error() != QAudio::NoError || source->state() == QAudio::StoppedState) {
        source->stop();
        if (error)
            *error = QStringLiteral("The input \"%1\" could not be opened.").arg(device.description());
        return false;
    }
    m_handler = std::move(handler);
    m_source = std::move(source);
    m_device = io;
    m_partialFrame.clear();
    // The device lives on this thread, so readyRead is handled here too.
    QObject::connect(m_device, &QIODevice::readyRead, m_source.get(), [this] { drain(); });
    return true;
}

void QtAudioCaptureStream::close()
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

bool QtAudioCaptureStream::isOpen() const
{
    return m_source && m_source->state() != QAudio::StoppedState && m_source->error() == QAudio::NoError;
}

void QtAudioCaptureStream::deliverCapturedAudio(bool upToThisMoment)
{
    if (!m_source || !m_device || !m_handler)
        return;
    drain();
    if (!upToThisMoment || !isOpen())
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

bool QtAudioCaptureStream::drain()
{
    if (!m_device || !m_handler || !m_source)
        return false;
    const qint64 frameBytes = qint64(m_channelCount) * qint64(sizeof(qint16));
    bool delivered = false;
    for (int pass = 0;; ++pass) {
        // Ask for exactly what the stream holds: a read that ends inside one
        // of the server's fragments makes Qt keep the rest and schedule
        // another pass of its own.
        qint64 wanted = m_source->bytesAvailable();
        if (wanted <= 0) {
            if (pass > 0)
                break;
            wanted = 1024 * frameBytes; // whatever Qt itself still keeps
        }
        const qint64 kept = m_partialFrame.size();
        m_readBuffer.resize(kept + wanted); // keeps its room: no allocation once grown
        if (kept > 0)
            std::memcpy(m_readBuffer.data(), m_partialFrame.constData(), size_t(kept));
        const qint64 got = qMax<qint64>(0, m_device->read(m_readBuffer.data() + kept, wanted));
        const qint64 have = kept + got;
        const qint64 whole = have - have % frameBytes;
        if (whole > 0 && m_handler) {
            m_handler(reinterpret_cast<const qint16 *>(m_readBuffer.constData()), whole / frameBytes);
            delivered = true;
        }
        m_partialFrame = QByteArray(m_readBuffer.constData() + whole, have - whole);
        if (got < wanted || !m_handler)
            break;
    }
    return delivered;
}
