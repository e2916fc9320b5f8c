#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "dictation/audiocaptureerror.h"
#include "dictation/audioinputsource.h"

// The primary capture of a dictation: keeps the microphone open while idle
// and always holds the latest audio (the pre-roll), so a recording started by
// the key press begins with the moment just before the press.
//
// Every buffer is taken on the thread that delivers it (the sound server's
// client thread, as parec reads): its level is noted, it joins the pre-roll
// and, while recording, the file. The public operations are called on the
// thread that made the capture (the main thread), which opens and closes the
// input. The pre-roll and the file sit behind one short lock; the levels are
// read without waiting for anything.
//
// When the input goes away on its own (the sound server stopped), the
// pre-roll is emptied: audio from before the loss never opens a later
// recording. An input that comes back by itself (PulseAudio, as soon as the
// server answers again) goes on into the pre-roll and into a recording that
// was running, and a start meanwhile fails rather than reopen it.
class LiveAudioCapture
{
public:
    static constexpr double defaultPreRollSeconds = 0.4;
    using AuthorizationCheck = std::function<bool()>;

    // `source` defaults to the default audio input at 16 kHz mono (through
    // PulseAudio when a server answers, else Qt Multimedia);
    // `isMicrophoneAuthorized` to hasDefaultAudioInput(). Opens nothing.
    explicit LiveAudioCapture(double preRollSeconds = defaultPreRollSeconds,
                              std::unique_ptr<AudioInputSource> source = {},
                              AuthorizationCheck isMicrophoneAuthorized = {});
    // Closes the input, then any open recording.
    ~LiveAudioCapture();

    LiveAudioCapture(const LiveAudioCapture &) = delete;
    LiveAudioCapture &operator=(const LiveAudioCapture &) = delete;

    // Opens the input on a later turn of the event loop when microphone
    // access is granted; an input that fails to open is left closed. Never
    // fails.
    void warmupIfAuthorized();

    // Opens the input if it is not open, creates the folder and the WAV file
    // at `filePath`, writes the pre-roll into it and records every later
    // buffer after it. Throws AudioCaptureError; a failed start leaves no
    // recording running.
    void startRecording(const QString &filePath);

    // Ends the recording and completes the file; the input stays open. The
    // pre-roll starts afresh: the next recording begins with at most the
    // audio since this stop, so no moment is in two recordings.
    // Takes first what the input has captured up to this moment (a sound
    // server is asked for it; a device that cannot be asked is waited for,
    // about one period at most), so the last words are in the file.
    // Harmless when not recording (answers nothing). Answers the failure when
    // the file holds no audio at all or could not be completed, so a capture
    // that wrote nothing is never taken for a recording.
    std::optional<AudioCaptureError> stopRecording();

    // Whether the input went away (the sound server stopped) during the
    // recording that stopRecording() ended last: the file then lacks the
    // time it was away. Logged once by that stop.
    bool lastRecordingWasCut() const;

    // Level of the newest buffer on the AudioMeterMath scale (0...1).
    double currentLevel() const;
    // The highest buffer level seen since construction.
    double currentPreRollPeak() const;
    // Both of the above, as the metering tick asks for them every 20 ms.
    std::pair<double, double> currentLevelAndPreRollPeak() const;

    double preRollSeconds() const;
    // ⌊sample rate × pre-roll seconds⌋, 0 when that is not a usable number.
    qint64 maxPreRollFrames() const;
    AudioInputFormat tapFormat() const;

    // The pre-roll as it stands (frames and whole buffers held).
    qint64 preRollFrameCount() const;
    int preRollBufferCount() const;
    bool isRecording() const;

    static qint64 preRollFrameLimit(int sampleRate, double preRollSeconds);
    // RMS of the first channel in decibels, mapped with a −50 dB floor;
    // 0 for an empty buffer.
    static double level(const AudioBuffer &buffer);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
