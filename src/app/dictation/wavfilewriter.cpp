/*
 * Writes interleaved 16-bit samples into a WAV file through libsndfile, on a descriptor the writer
 * opens itself. The constructor checks the format, opens the descriptor, hands it to sf_open_fd
 * and sizes the hold buffer. write() appends to m_held and calls flush() once the buffer reaches
 * m_heldLimit samples. flush() passes every held frame to libsndfile in one call. close() flushes,
 * closes the libsndfile handle and then the descriptor, after which write() and flush() fail with
 * "The file is closed."
 */
#include "dictation/wavfilewriter.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "dictation/audiocaptureerror.h"

WavFileWriter::WavFileWriter(const QString &path, int sampleRate, int channelCount)
    : m_path(path), m_sampleRate(sampleRate), m_channelCount(channelCount)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channelCount;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The counts are tested first, so sf_format_check only sees positive values.
    if (sampleRate <= 0 || channelCount <= 0 || !sf_format_check(&info))
        throw AudioCaptureError(AudioCaptureError::Kind::couldNotCreateFile, path,
                                QStringLiteral("Unsupported audio format (%1 Hz, %2 channels).")
                                    .arg(sampleRate)
                                    .arg(channelCount));
    // Opened here rather than by libsndfile, which follows a link at the
    // name: a recording is written into a file of that name, never through
    // a link to some other file. An earlier file of ours is written over.
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        const int error = errno;
        throw AudioCaptureError(AudioCaptureError::Kind::couldNotCreateFile, path,
                                error == ELOOP ? QStringLiteral("It is a symbolic link.")
                                               : QString::fromLocal8Bit(std::strerror(error)));
    }
    // SF_FALSE leaves the descriptor open after sf_close, which is why close() closes m_fd itself.
    m_file = sf_open_fd(m_fd, SFM_WRITE, &info, SF_FALSE);
    if (!m_file) {
        // With no handle, sf_strerror reports the last failed open; it is read before the
        // descriptor is closed and thrown after.
        const QString reason = QString::fromUtf8(sf_strerror(nullptr));
        ::close(m_fd);
        m_fd = -1;
        throw AudioCaptureError(AudioCaptureError::Kind::couldNotCreateFile, path, reason);
    }
    // For example, 48000 Hz stereo gives 48000 * 250 / 1000 = 12000 frames, or 24000 samples. The
    // max keeps at least one frame when the rate is so low that the quotient is 0.
    m_heldLimit = std::size_t(std::max(1, sampleRate * heldMilliseconds / 1000)) * std::size_t(channelCount);
    // Reserving the limit avoids regrowth while buffers gather; one write may still carry the
    // buffer past it.
    m_held.reserve(m_heldLimit);
}

WavFileWriter::~WavFileWriter()
{
    close();
}

bool WavFileWriter::write(const qint16 *samples, qint64 frameCount)
{
    if (!m_file) {
        m_error = QStringLiteral("The file is closed.");
        return false;
    }
    if (frameCount <= 0)
        return true;
    // Only whole frames are appended, so m_held.size() is always a multiple of the channel count.
    m_held.insert(m_held.end(), samples, samples + frameCount * m_channelCount);
    // The limit counts samples, not frames.
    if (m_held.size() < m_heldLimit)
        return true;
    return flush();
}

bool WavFileWriter::flush()
{
    if (!m_file) {
        m_error = QStringLiteral("The file is closed.");
        return false;
    }
    const sf_count_t frames = sf_count_t(m_held.size() / std::size_t(m_channelCount));
    if (frames == 0)
        return true;
    const sf_count_t written = sf_writef_short(m_file, m_held.data(), frames);
    // What could not be written is dropped, as a buffer written straight
    // through would have been: the recording goes on after it.
    m_held.clear();
    // Only frames libsndfile reports as written are counted.
    if (written > 0)
        m_framesWritten += written;
    if (written != frames) {
        m_error = QString::fromUtf8(sf_strerror(m_file));
        return false;
    }
    return true;
}

bool WavFileWriter::close()
{
    if (!m_file)
        return true;
    // A failed last write leaves only m_error set; the status returned here comes from sf_close
    // and the descriptor's close.
    flush();
    const int status = sf_close(m_file);
    m_file = nullptr;
    const bool closed = ::close(m_fd) == 0;
    // errno is read right after ::close, before anything else can change it.
    const int closeError = errno;
    m_fd = -1;
    // Both handles are released before any result is reported, so the writer ends up closed even
    // on failure.
    if (status != 0) {
        m_error = QString::fromUtf8(sf_error_number(status));
        return false;
    }
    if (!closed) {
        m_error = QString::fromLocal8Bit(std::strerror(closeError));
        return false;
    }
    return true;
}
