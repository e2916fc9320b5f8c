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
// Two serial threads do the work: "Murmo.LiveAudioCapture.engine" opens and
// closes the input (and receives its buffers), "Murmo.LiveAudioCapture.processing"
// owns the pre-roll, the open file and the levels. While idle, the buffers
// reach the processing thread in batches of about a second (each operation on
// it takes what has arrived first); while recording, as they arrive. The public operations are
// called on the main thread and wait for those threads where they must; no
// work on either thread ever waits for the main thread or for the other one.
class LiveAudioCapture
{
public:
    static constexpr double defaultPreRollSeconds = 0.4;
    // How often the default input hands audio over. The microphone stays
    // open between dictations, and each period wakes the sound server's
    // client thread and ours: a tenth of a second keeps that cheap while the
    // level meter still moves ten times a second during a recording.
    static constexpr int inputPeriodMs = 100;
    using AuthorizationCheck = std::function<bool()>;

    // `source` defaults to the default audio input at 16 kHz mono;
    // `isMicrophoneAuthorized` to hasDefaultAudioInput(). Opens nothing.
    explicit LiveAudioCapture(double preRollSeconds = defaultPreRollSeconds,
                              std::unique_ptr<AudioInputSource> source = {},
                              AuthorizationCheck isMicrophoneAuthorized = {});
    // Closes the input, then any open recording.
    ~LiveAudioCapture();

    LiveAudioCapture(const LiveAudioCapture &) = delete;
    LiveAudioCapture &operator=(const LiveAudioCapture &) = delete;

    // Opens the input in the background when microphone access is granted;
    // an input that fails to open is left closed. Never fails.
    void warmupIfAuthorized();

    // Opens the input if it is not open, creates the folder and the WAV file
    // at `filePath`, writes the pre-roll into it and records every later
    // buffer after it. Throws AudioCaptureError; a failed start leaves no
    // recording running.
    void startRecording(const QString &filePath);

    // Ends the recording and completes the file; the input stays open.
    // Takes first what the input still holds, waiting for its next delivery
    // (at most about one input period), so the last words are in the file.
    // Harmless when not recording (answers nothing). Answers the failure when
    // the file holds no audio at all or could not be completed, so a capture
    // that wrote nothing is never taken for a recording.
    std::optional<AudioCaptureError> stopRecording();

    // Level of the newest buffer on the AudioMeterMath scale (0...1).
    double currentLevel() const;
    // The highest buffer level seen since construction.
    double currentPreRollPeak() const;
    // Both of the above in one wait on the processing thread: the metering
    // tick asks for them every 20 ms.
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
