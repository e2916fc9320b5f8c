#pragma once

#include <QByteArray>

#include <memory>

#include "platform/audiocapturestream.h"

// The microphone through libpulse, as parec reads it: a record stream on a
// main loop of its own thread ("Murmo.Capture"), read in the stream's read
// callback on that one thread, which also runs the handler. PipeWire's
// PulseAudio server serves it too.
//
// The stream asks the server for long fragments while idle, so an open
// microphone wakes us about once every idlePeriodMs, and short ones while
// recording. A sound card hands its audio to the server on a timer set by
// what its clients ask for; deliverCapturedAudio() asks for a very short
// fragment for a moment, which makes such a source hand over at once what it
// holds, and takes it: a stop is not held up for a period, and the last
// word of a recording is in it.
// The thread takes what the server sent once every idlePeriodMs, or every
// recordingReadMs while recording, however often another client of the
// source has it hand audio over.
//
// An open stream stays wanted until close(): when the server goes away (or
// the stream is dropped), the thread looks for it again every reconnectMs
// and reopens the stream into the same handler once it answers, telling the
// interruption handler of the loss and of the return.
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
        // While recording, the stream's thread takes what arrived at most
        // this often, however often the source hands audio over (0: as it
        // arrives). A stop or any other call is never held up by it.
        int recordingReadMs = 20;
        // After a loss, how often a server is looked for again (a failed
        // connection to an absent server costs a few microseconds).
        int reconnectMs = 500;
    };

    PulseAudioCaptureStream();
    explicit PulseAudioCaptureStream(Options options);
    ~PulseAudioCaptureStream() override;

    PulseAudioCaptureStream(const PulseAudioCaptureStream &) = delete;
    PulseAudioCaptureStream &operator=(const PulseAudioCaptureStream &) = delete;

    // Connects to the server (PULSE_SERVER, else the session's) unless
    // connected; never starts one. False, with the reason in `error`, when
    // none answers in time. open() connects by itself when needed.
    bool connectToServer(QString *error = nullptr);

    QString backendName() const override;
    int sampleRate() const override;
    int channelCount() const override;
    bool open(SamplesHandler handler, QString *error) override;
    void close() override;
    bool isOpen() const override;
    void setInterruptionHandler(InterruptionHandler handler) override;
    void setPace(Pace pace) override;
    void deliverCapturedAudio(bool upToThisMoment) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
