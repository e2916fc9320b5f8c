#pragma once

#include "common/applanguage.h"
#include "platform/clipboardaccess.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ActiveWindowProbe;
class SyntheticKeyboard;
struct ActiveWindowInfo;

// The application that had the focus when a transcript was pasted, and when.
struct PasteTargetCapture
{
    QString appName;                 // trimmed; the "unknown target" text when there was none
    std::optional<QString> bundleID; // the application's desktop id, as reported
    QDateTime timestamp;             // taken before the desktop was asked

    friend bool operator==(const PasteTargetCapture &, const PasteTargetCapture &) = default;

    static PasteTargetCapture fromActiveWindow(const std::optional<ActiveWindowInfo> &window,
                                               const QDateTime &timestamp, const QString &fallbackName);
};

// What the paste service touches; each left empty takes the platform's own.
struct PasteServiceDependencies
{
    std::shared_ptr<ClipboardAccess> clipboard;
    std::shared_ptr<ActiveWindowProbe> activeWindow;
    std::shared_ptr<SyntheticKeyboard> keyboard;
    // True while the hot key is down; a Ctrl+V sent then arrives as
    // Ctrl+Alt+V and pastes nothing. Default: the keyboard's own state of Right Alt.
    std::function<bool()> hotkeyHeld;
    std::function<QDateTime()> now;
    int keystrokeDelayMs = 50;
    int restoreDelayMs = 1000;
    // How long the paste waits for the hot key to come up before it gives
    // up and leaves the text on the clipboard for the user to paste.
    int hotkeyReleaseTimeoutMs = 3000;
};

// Delivers a transcript into the focused application the way a user would:
// the text goes on the clipboard, Ctrl+V is sent once the hot key is up, and
// one second later the clipboard gets back what it held before, unless
// something else has been put there meanwhile.
class SystemPasteService : public QObject
{
    Q_OBJECT
public:
    using Dependencies = PasteServiceDependencies;

    explicit SystemPasteService(Dependencies dependencies = {}, QObject *parent = nullptr);

    // Runs on the main thread and returns once the keystroke has been sent
    // (about 50 ms); the restore stays scheduled.
    PasteTargetCapture paste(const QString &text, AppLanguage language);

    // The same paste without blocking the main thread: the 50 ms pause and the
    // wait for the hot key run on timers, and `done` gets the capture once the
    // keystroke has been sent (or given up on). Nothing is called when
    // `context` is gone by then.
    void pasteAsync(const QString &text, AppLanguage language, QObject *context,
                    std::function<void(const PasteTargetCapture &)> done);

    PasteTargetCapture captureTarget(AppLanguage language) const;

signals:
    // After each scheduled restore ran; `restored` tells whether the clipboard
    // was written back (false when it no longer held our text, or held nothing to give back).
    void restoreFinished(bool restored);

private:
    struct Prepared
    {
        PasteTargetCapture capture;
        QByteArray marker;
        ClipboardSnapshot snapshot;
    };
    Prepared prepare(const QString &text, AppLanguage language);
    void sendAndScheduleRestore(const Prepared &prepared);
    static void reportHotkeyStillHeld();
    bool waitForHotkeyRelease() const;
    void restoreIfUnchanged(const QByteArray &marker, const ClipboardSnapshot &snapshot);

    Dependencies m_deps;
    // The latest paste's marker and what it saved. A paste that finds the
    // clipboard still holding the previous transcript saves this instead, so
    // the user's own contents come back, not the earlier transcript.
    QByteArray m_pendingMarker;
    ClipboardSnapshot m_pendingSnapshot;
};
