#pragma once

#include <QByteArray>

#include <memory>

#include "platform/audiocapturestream.h"

class QAudioSource;
class QIODevice;

// The microphone through Qt Multimedia's QAudioSource in push mode: the
// backend for a system without a PulseAudio server. The source lives on the
// owner thread, which must run an event loop; the handler runs there too.
//
// `periodMs` is how often the sound system hands audio over and Qt reads it
// (the stream's fragment size); 0 keeps Qt's own (50 ms). It cannot change
// while the input is open, so setPace() keeps it, and delivering the audio
// of this very moment waits for the next period.
class QtAudioCaptureStream final : public AudioCaptureStream
{
public:
    QtAudioCaptureStream(int sampleRate, int channelCount, int periodMs = 0);
    ~QtAudioCaptureStream() override;

    QString backendName() const override;
    int sampleRate() const override { return m_sampleRate; }
    int channelCount() const override { return m_channelCount; }
    bool open(SamplesHandler handler, QString *error) override;
    void close() override;
    bool isOpen() const override;
    void setPace(Pace) override {}
    void deliverCapturedAudio(bool upToThisMoment) override;

    int periodMs() const { return m_periodMs; }

private:
    // Reads everything the device holds; false when it held nothing.
    bool drain();

    int m_sampleRate;
    int m_channelCount;
    int m_periodMs;
    SamplesHandler m_handler;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_device = nullptr;
    QByteArray m_readBuffer;
    QByteArray m_partialFrame;
};
