#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The default microphone of the system, captured as signed 16-bit samples
// (interleaved when there is more than one channel) at a fixed rate.
//
// open(), close(), isOpen(), setPace() and deliverCapturedAudio() are called
// on one thread, the owner thread; a backend may need that thread to run an
// event loop. The handler runs on the backend's own thread or on the owner
// thread, one call at a time, and must return quickly.
class AudioCaptureStream
{
public:
    // Whole frames; the samples are valid during the call only.
    using SamplesHandler = std::function<void(const qint16 *samples, qint64 frames)>;

    // What befell an open input on its own: `lost` when the system closed
    // it (the sound server went away), `restored` when it delivers again
    // after a loss, into the same handler.
    enum class Interruption { lost, restored };
    using InterruptionHandler = std::function<void(Interruption what)>;

    // How soon captured audio must reach the handler. Each hand-over wakes a
    // thread of ours and one of the sound server, and the microphone stays
    // open between dictations: while idle the audio only has to arrive
    // unbroken, in long periods; while recording the file and the level
    // meter follow the voice.
    enum class Pace { idle, recording };

    virtual ~AudioCaptureStream() = default;

    // "PulseAudio" or "Qt Multimedia": for the log and the tests.
    virtual QString backendName() const = 0;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;

    // Opens the default input and starts handing audio to `handler`.
    // Answers false, with the reason in `error`, when it cannot.
    virtual bool open(SamplesHandler handler, QString *error) = 0;
    // Closes the input; no handler call starts after it returns.
    virtual void close() = 0;
    // False before open(), after close(), and once the system has closed the
    // input on its own (the device or the sound server went away).
    virtual bool isOpen() const = 0;

    // Told of each loss and return of the open input, on the samples
    // handler's thread and in order with the samples; kept across close()
    // and open(). A backend that reopens a lost input by itself, as soon as
    // it can and until close(), reports both; one that cannot keeps this
    // default and reports nothing (isOpen() then tells of a loss).
    virtual void setInterruptionHandler(InterruptionHandler handler) { (void)handler; }

    // Applies to the open input and to the next one opened. A backend that
    // cannot change its period keeps the one it has.
    virtual void setPace(Pace pace) = 0;

    // Hands the handler, before returning, what the input has captured and
    // not handed over yet. With `upToThisMoment` the audio of this very
    // moment must be in, even where that means waiting for the device's next
    // period (about one period at most): a recording that stops must not
    // lose its last words.
    virtual void deliverCapturedAudio(bool upToThisMoment) = 0;
};
