#pragma once

#include <QString>
#include <QtGlobal>

typedef struct sf_private_tag SNDFILE;

// A 16-bit PCM WAV file being written, over libsndfile. The header is
// completed when the file is closed (explicitly or by the destructor). Not
// bound to a thread, but used by one thread at a time.
class WavFileWriter
{
public:
    // Creates (or truncates) the file. Throws AudioCaptureError
    // (couldNotCreateFile) when it cannot.
    WavFileWriter(const QString &path, int sampleRate, int channelCount);
    ~WavFileWriter();

    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    // Appends whole frames of interleaved samples. False when not every frame
    // could be written (the error is kept in errorString()).
    bool write(const qint16 *samples, qint64 frameCount);

    // Completes the header and closes the file; false when that failed.
    // Harmless when already closed.
    bool close();

    QString path() const { return m_path; }
    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channelCount; }
    qint64 framesWritten() const { return m_framesWritten; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    int m_sampleRate;
    int m_channelCount;
    SNDFILE *m_file = nullptr;
    qint64 m_framesWritten = 0;
    QString m_error;
};
