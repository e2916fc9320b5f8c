#pragma once

#include <QElapsedTimer>
#include <QException>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "common/appappearance.h"
#include "common/applanguage.h"
#include "common/dictationstate.h"
#include "common/processingtransitionsound.h"
#include "dictation/pastetargetcapture.h"

// The narrow faces of the long-lived services that DictationFlowManager drives.
// The controller talks only to these, so a scenario test can hand it doubles
// for the microphone, the desktop and the clock; dictationflowservices.cpp
// wraps the real services behind them.

// Monotonic time and one-shot timers on the main thread. Tests pass a manual
// clock so the 20 ms metering and the 3 s / 2 s returns to idle run on demand.
class DictationFlowClock
{
public:
    virtual ~DictationFlowClock() = default;
    // Milliseconds on a monotonic clock; only differences are meaningful.
    virtual qint64 nowMs() const = 0;
    // Calls `action` once, on the main thread, `ms` milliseconds from now,
    // unless `context` is gone by then.
    virtual void singleShot(int ms, QObject *context, std::function<void()> action) = 0;
};

class SystemDictationFlowClock final : public DictationFlowClock
{
public:
    SystemDictationFlowClock();
    qint64 nowMs() const override;
    void singleShot(int ms, QObject *context, std::function<void()> action) override;

private:
    QElapsedTimer m_elapsed;
};

// What a capture backend or the audio cache throws when a recording cannot
// begin. A refusal of the file recorder itself is shown with the generic
// start-failure text, a sound server that is away with a text that says so;
// anything else with its own description.
class DictationCaptureStartError : public QException
{
public:
    // soundServerAway: the sound server went away while Murmo ran; the
    // microphone reopens by itself as soon as it answers again.
    enum class Kind { recorderFailure, soundServerAway, other };

    DictationCaptureStartError(Kind kind, const QString &description) : m_kind(kind), m_description(description) {}

    Kind kind() const { return m_kind; }
    bool isRecorderFailure() const { return m_kind == Kind::recorderFailure; }
    QString description() const { return m_description; }

    void raise() const override { throw *this; }
    DictationCaptureStartError *clone() const override { return new DictationCaptureStartError(*this); }

private:
    Kind m_kind;
    QString m_description;
};

// Inside a catch block: the user-facing text of whatever a worker or a
// backend threw.
QString describeCurrentException();
// The one line a failed dictation leaves, with its reason and never its text.
void logDictationFailure(const QString &reason);

// The fallback file recorder and the microphone permission.
class DictationMicrophone
{
public:
    virtual ~DictationMicrophone() = default;
    // Answers on the main thread, possibly later (a permission prompt).
    virtual void requestPermission(QObject *context, std::function<void(bool granted)> answer) = 0;
    // Throws the recorder's error when the recording cannot start.
    virtual void startRecording(const QString &filePath) = 0;
    // Completes the file; answers why it holds no usable audio, if it does not.
    virtual std::optional<QString> stopRecording() = 0;
    // Whether the input went away during the recording stopped last.
    virtual bool lastRecordingWasCut() { return false; }
    virtual double currentLevel() = 0;
};

// The main capture backend, kept open while idle for its pre-roll.
class DictationLiveCapture
{
public:
    virtual ~DictationLiveCapture() = default;
    virtual void warmupIfAuthorized() = 0;
    // Throws when the engine or the file cannot be started.
    virtual void startRecording(const QString &filePath) = 0;
    // Completes the file; answers why it holds no usable audio, if it does not.
    virtual std::optional<QString> stopRecording() = 0;
    // Whether the input went away during the recording stopped last, so
    // that its file lacks part of what was said.
    virtual bool lastRecordingWasCut() { return false; }
    virtual double currentLevel() = 0;
    virtual double currentPreRollPeak() = 0;
    // Both readings of one metering tick, every 20 ms while recording: none
    // of the three may wait for the capture's threads.
    struct Meter
    {
        double level = 0.0;
        double preRollPeak = 0.0;
    };
    virtual Meter currentMeter() { return {currentLevel(), currentPreRollPeak()}; }
};

class DictationPaster
{
public:
    virtual ~DictationPaster() = default;
    // Pastes into the focused application. Never fails; answers on the main
    // thread, on later turns of its event loop, and nothing once `context`
    // is gone (or the paster goes first):
    //  - `judged` once the paste has its outcome: the application read the
    //    text, another program took the clipboard first, nobody asked for it
    //    in time, or no keystroke could go out;
    //  - `judged` once more, with the outcome `read`, when the application
    //    asks for the text after all, later than the paste waited for it
    //    (the first outcome was not `read`): the text did go in. Never more
    //    than these two, and never after `handedBack`;
    //  - `handedBack` once the clipboard holds again what it held before
    //    (never before `judged`, and not before a second has passed since
    //    the keystroke), or right after `judged` when there is nothing to
    //    hand back.
    // Pastes go out in the order they were asked for, each once the one
    // before it has been judged: no text reaches the clipboard while the
    // application before it may still read its own.
    virtual void paste(const QString &text, AppLanguage language, QObject *context,
                       std::function<void(const PasteTargetCapture &)> judged,
                       std::function<void()> handedBack) = 0;
    // A paste is coming (the transcription is under way): whatever it can
    // learn ahead of the text, it may learn now, provided that the paste
    // still notices what changes in the meantime.
    virtual void prepareAhead() {}
};

class DictationSoundPlayer
{
public:
    virtual ~DictationSoundPlayer() = default;
    virtual void sync(const DictationState &state, ProcessingTransitionSound selection, double volume) = 0;
};

// The global push-to-talk key and the trust it needs.
class DictationHotkey
{
public:
    virtual ~DictationHotkey() = default;
    // Delivered on the main thread, once per hold.
    virtual void setHandlers(std::function<void()> onKeyDown, std::function<void()> onKeyUp) = 0;
    // Delivered on the main thread, at most once per hold, before its key-up:
    // another key went down while the hot key is held, so the user is typing
    // a character with it as AltGr, not dictating. A key that cannot tell
    // keeps this default and never reports one.
    virtual void setChordHandler(std::function<void()> onChord) { (void)onChord; }
    // Delivered on the main thread: the key cannot be heard (start() has
    // not got what watches it in place yet, or it lost its connection to
    // the desktop and is making a new one), with whether it was held then,
    // in which case that hold's key-up never comes; and the key heard. A
    // key that is heard from its start on and cannot lose its watch keeps
    // this default and never reports either.
    virtual void setWatchHandlers(std::function<void(bool heldWhenLost)> lost, std::function<void()> back)
    {
        (void)lost;
        (void)back;
    }
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool checkAccessibility() = 0;
    virtual void promptForAccessibility() = 0;
    virtual void openAccessibilitySettings() = 0;
};

class DictationOverlay
{
public:
    virtual ~DictationOverlay() = default;
    virtual void show(const DictationState &state, AppLanguage language) = 0;
    virtual void hide() = 0;
    virtual void updateAudioLevel(double level) = 0;
};

// The audio cache folder and the recordings in it.
class DictationAudioCache
{
public:
    virtual ~DictationAudioCache() = default;
    virtual QString rootDirectory() const = 0;
    // Creates the folder and names a new recording in it; creates no file.
    // Throws when the folder cannot be made.
    virtual QString makeRecordingPath() = 0;
    // The path relative to the cache, or nothing when the file lies outside it.
    virtual std::optional<QString> relativePath(const QString &filePath) const = 0;
    // One sweep by age and size; runs off the main thread. `inUse` names the
    // recordings that must survive it whatever their age. Throws when the
    // folder cannot be made or listed.
    virtual void sweep(const QString &rootDirectory, int retentionHours, int maxSizeMB,
                       const std::function<bool(const QString &filePath)> &inUse) = 0;
};
