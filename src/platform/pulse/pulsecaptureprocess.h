#pragma once

#include <QString>

#include <memory>

#include "platform/audiocapturestream.h"
#include "platform/pulse/pulseaudiocapturestream.h"

// The microphone through libpulse, read in a small process of its own
// (murmo-capture) that writes the samples into a ring in shared memory.
// While idle nothing in murmo wakes: the audio waits in the ring, and
// deliverCapturedAudio() takes its newest part (a few seconds at most,
// more than any pre-roll needs). While recording, takeArrivedAudio() at
// each tick of the level meter takes what came; the capture process wakes
// murmo's reader thread ("Murmo.Capture", which runs the handler too) only
// when murmo falls behind.
//
// When the capture process cannot start, the stream given as `fallback`
// (in this process) serves instead. When it dies, isOpen() turns false,
// as when the sound server goes away, and the next open() starts another.
class PulseCaptureProcess final : public AudioCaptureStream
{
public:
    struct Options
    {
        PulseAudioCaptureStream::Options stream;
        // The murmo-capture program to start.
        QString program;
        int ringSeconds = 8;
    };

    // murmo-capture beside the running program, or the one named by
    // MURMO_CAPTURE_PROGRAM.
    static QString installedProgram();

    PulseCaptureProcess(Options options, std::unique_ptr<AudioCaptureStream> fallback);
    ~PulseCaptureProcess() override;

    PulseCaptureProcess(const PulseCaptureProcess &) = delete;
    PulseCaptureProcess &operator=(const PulseCaptureProcess &) = delete;

    QString backendName() const override;
    int sampleRate() const override;
    int channelCount() const override;
    bool open(SamplesHandler handler, QString *error) override;
    void close() override;
    bool isOpen() const override;
    void setPace(Pace pace) override;
    void deliverCapturedAudio(bool upToThisMoment) override;
    void takeArrivedAudio() override;

    // The capture process serving the open stream; 0 when none does (closed,
    // or the fallback serves).
    qint64 processId() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
