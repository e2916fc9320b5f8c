#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/murmoerror.h"
#include "dictation/audiocaptureerror.h"
#include "dictation/audioinputsource.h"

// The one failure of the fallback recorder that the dictation shows with its
// own start-failure text.
class AudioRecorderError : public MurmoError
{
public:
    enum class Kind { couldNotStartRecording };

    explicit AudioRecorderError(Kind kind = Kind::couldNotStartRecording) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString description() const override;

    friend bool operator==(const AudioRecorderError &a, const AudioRecorderError &b) { return a.m_kind == b.m_kind; }

    void raise() const override { throw *this; }
    AudioRecorderError *clone() const override { return new AudioRecorderError(*this); }

private:
    Kind m_kind;
};

// The fallback capture: records the microphone straight into a 16 kHz mono
// 16-bit WAV file, without pre-roll, and is where the microphone permission
// is asked. Lives on the main thread; the input delivers its buffers there or
// on a thread of its own.
class AudioRecorder
{
public:
    using PermissionCheck = std::function<bool()>;
    using SourceFactory = std::function<std::unique_ptr<AudioInputSource>()>;

    // `permissionCheck` defaults to microphoneAccessGranted(); `makeSource`
    // to the default audio input at 16 kHz mono.
    explicit AudioRecorder(PermissionCheck permissionCheck = {}, SourceFactory makeSource = {});
    ~AudioRecorder();

    AudioRecorder(const AudioRecorder &) = delete;
    AudioRecorder &operator=(const AudioRecorder &) = delete;

    // On Linux there is no per-application grant: access is granted when the
    // system has a default audio input. Shows no prompt.
    static bool microphoneAccessGranted();

    // Answers whether microphone access is granted (already answered here:
    // nothing to prompt for).
    QFuture<bool> requestPermission() const;

    // Stops any recording, then records into `filePath`, whose folder must
    // exist. Throws AudioCaptureError when the file cannot be created and
    // AudioRecorderError::couldNotStartRecording when the input cannot start
    // (the file is then removed and no recording runs).
    void startRecording(const QString &filePath);

    // Stops and completes the file; harmless when not recording (answers
    // nothing). Answers the failure when the file holds no audio at all or
    // could not be completed.
    std::optional<AudioCaptureError> stopRecording();

    // Average level of what arrived since the previous call, on the
    // AudioMeterMath scale; the previous answer when nothing arrived; 0 when
    // not recording.
    double currentLevel();

    bool isRecording() const;
    // Whether the input went away during the recording stopped last, so
    // that its file lacks part of what was said.
    bool lastRecordingWasCut() const { return m_lastRecordingCut; }

private:
    struct Session;
    PermissionCheck m_permissionCheck;
    SourceFactory m_makeSource;
    std::shared_ptr<Session> m_session;
    bool m_lastRecordingCut = false;
};
