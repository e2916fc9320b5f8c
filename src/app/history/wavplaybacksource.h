#pragma once

#include <QAudioFormat>
#include <QIODevice>
#include <QString>

#include <memory>

typedef struct sf_private_tag SNDFILE;

// A recording read with libsndfile and handed out as 16-bit samples of the
// file's own rate and channel count, for an audio output to pull. Read-only
// and sequential; main thread (where the output pulls).
class WavPlaybackSource : public QIODevice
{
    Q_OBJECT

public:
    ~WavPlaybackSource() override;

    // Opens `path` for reading. Only a regular file (or a link to one) is
    // opened: a folder or a FIFO is refused without touching it. Nothing and
    // the reason when the file cannot be opened or is no sound libsndfile
    // reads.
    static std::unique_ptr<WavPlaybackSource> open(const QString &path, QString *error = nullptr);

    QAudioFormat format() const { return m_format; }
    qint64 frameCount() const { return m_frames; }

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    WavPlaybackSource(SNDFILE *file, const QAudioFormat &format, qint64 frames);

    SNDFILE *m_file;
    QAudioFormat m_format;
    qint64 m_frames;
    qint64 m_framesRead = 0;
    bool m_exhausted = false;
};
