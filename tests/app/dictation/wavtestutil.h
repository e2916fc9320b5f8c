#pragma once

#include <QFile>
#include <QString>
#include <QVector>

#include <sndfile.h>

// What a test reads back from a WAV file.
struct WavContents
{
    bool ok = false;
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    QVector<qint16> samples;
};

inline WavContents readWav(const QString &path)
{
    WavContents contents;
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return contents;
    contents.ok = true;
    contents.sampleRate = info.samplerate;
    contents.channels = info.channels;
    contents.format = info.format;
    contents.samples.resize(qsizetype(info.frames) * info.channels);
    const sf_count_t read = sf_readf_short(file, contents.samples.data(), info.frames);
    contents.samples.resize(qsizetype(read) * info.channels);
    sf_close(file);
    return contents;
}

// Samples 0, 1, 2, ... from `first` on, wrapping as 16-bit integers do, so
// every sample of a long feed names its position.
inline QVector<qint16> ramp(qint64 first, qsizetype count)
{
    QVector<qint16> samples(count);
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = qint16(quint16((first + i) & 0xFFFF));
    return samples;
}
