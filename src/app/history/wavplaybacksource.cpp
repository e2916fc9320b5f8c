#include "history/wavplaybacksource.h"

#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <sndfile.h>

#include <cstring>

namespace {
// What an output can be asked to play: our recordings are 16 kHz mono, other
// WAVs are kept to ordinary rates and layouts.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
constexpr int kMaxChannels = 8;
} // namespace

WavPlaybackSource::WavPlaybackSource(SNDFILE *file, const QAudioFormat &format, qint64 frames)
    : m_file(file)
    , m_format(format)
    , m_frames(frames)
{
}

WavPlaybackSource::~WavPlaybackSource()
{
    if (m_file)
        sf_close(m_file);
}

std::unique_ptr<WavPlaybackSource> WavPlaybackSource::open(const QString &path, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::unique_ptr<WavPlaybackSource>();
    };
    // Opening a FIFO would wait for a writer; a folder is no recording.
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("not a regular file"));
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return fail(QString::fromLocal8Bit(sf_strerror(nullptr)));
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < kMinRate
        || info.samplerate > kMaxRate || info.frames < 0) {
        sf_close(file);
        return fail(QStringLiteral("unsupported sound layout"));
    }
    QAudioFormat format;
    format.setSampleRate(info.samplerate);
    format.setChannelCount(info.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    std::unique_ptr<WavPlaybackSource> source(new WavPlaybackSource(file, format, qint64(info.frames)));
    // Unbuffered: the output asks for whole frames and gets them straight from the file.
    source->QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return source;
}

bool WavPlaybackSource::atEnd() const
{
    return m_exhausted || m_framesRead >= m_frames;
}

qint64 WavPlaybackSource::bytesAvailable() const
{
    const qint64 remaining = atEnd() ? 0 : m_frames - m_framesRead;
    return remaining * m_format.bytesPerFrame() + QIODevice::bytesAvailable();
}

qint64 WavPlaybackSource::readData(char *data, qint64 maxSize)
{
    const int frameBytes = m_format.bytesPerFrame();
    const qint64 wanted = maxSize / frameBytes;
    if (wanted <= 0 || atEnd())
        return 0;
    QVarLengthArray<short, 8192> samples(wanted * m_format.channelCount());
    const sf_count_t got = sf_readf_short(m_file, samples.data(), wanted);
    if (got <= 0) {
        // A file shorter than its header said ends here.
        m_exhausted = true;
        return 0;
    }
    m_framesRead += got;
    std::memcpy(data, samples.constData(), size_t(got) * size_t(frameBytes));
    return got * frameBytes;
}
