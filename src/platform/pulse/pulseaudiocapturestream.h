#pragma once

#include <QByteArray>

#include "platform/audiocapturestream.h"
#include "platform/pulse/pulserecordstream.h"

// The microphone through libpulse, read in this process (see
// PulseRecordStream).
class PulseAudioCaptureStream final : public AudioCaptureStream
{
public:
    struct Options
    {
        int sampleRate = 16000;
        int channelCount = 1;
        // Empty: the server's default source, followed when it changes.
        QByteArray sourceName;
        int idlePeriodMs = 2000;
        int recordingPeriodMs = 10;
        // How long a server may take to answer before it counts as absent.
        int answerTimeoutMs = 2000;
        int recordingReadMs = 20;

        PulseRecordStream::Options plain() const
        {
            return {sampleRate, channelCount, sourceName.toStdString(), idlePeriodMs, recordingPeriodMs,
                    answerTimeoutMs, recordingReadMs};
        }
    };

    PulseAudioCaptureStream();
    explicit PulseAudioCaptureStream(Options options);
    ~PulseAudioCaptureStream() override;

    bool connectToServer(QString *error = nullptr);

    QString backendName() const override;
    int sampleRate() const override;
    int channelCount() const override;
    bool open(SamplesHandler handler, QString *error) override;
    void close() override;
    bool isOpen() const override;
    void setPace(Pace pace) override;
    void deliverCapturedAudio(bool upToThisMoment) override;

private:
    PulseRecordStream m_stream;
};
