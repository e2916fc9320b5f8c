#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

typedef struct sf_private_tag SNDFILE;

// A 16-bit PCM WAV file being written, over libsndfile. The header is
// completed when the file is closed (explicitly or by the destructor). Not
// bound to a thread, but used by one thread at a time.
//
// Audio arrives in buffers of ~10 ms, and libsndfile writes each straight
// through (a write() and an inode update each): the writer gathers up to
// a quarter of a second and hands that over at once. Closing (or
// destroying) the writer writes what it still holds.
class WavFileWriter
{
public:
    // Creates (or truncates) the file. Throws AudioCaptureError
    // (couldNotCreateFile) when it cannot, or when `path` is a symbolic link
    // (nothing is written through it).
    WavFileWriter(const QString &path, int sampleRate, int channelCount);
    ~WavFileWriter();

    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    // Appends whole frames of interleaved samples. False when not every frame
    // could be written (the error is kept in errorString()); a failure may
    // show at a later call, once the held audio is written.
    bool write(const qint16 *samples, qint64 frameCount);

    // Writes the audio held back; false as write().
    bool flush();

    // The most audio held back before it is written.
    static constexpr int heldMilliseconds = 250;

    // Writes what is held, completes the header and closes the file; false
    // when completing failed (a failed last write leaves errorString() set
    // and framesWritten() short). Harmless when already closed.
    bool close();

    QString path() const { return m_path; }
    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channelCount; }
    // Frames in the file, not counting those held back.
    qint64 framesWritten() const { return m_framesWritten; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    int m_sampleRate;
    int m_channelCount;
    int m_fd = -1;
    SNDFILE *m_file = nullptr;
    qint64 m_framesWritten = 0;
    QString m_error;
    std::vector<qint16> m_held;
    std::size_t m_heldLimit = 0; // samples
};
