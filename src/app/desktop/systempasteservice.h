#pragma once

#include "common/applanguage.h"
#include "platform/clipboardaccess.h"
#include "platform/synthetickeyboard.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ActiveWindowProbe;
struct ActiveWindowInfo;

// The application that had the focus when a transcript was pasted, and when.
struct PasteTargetCapture
{
    QString appName;                 // trimmed; the "unknown target" text when there was none
    std::optional<QString> bundleID; // the application's desktop id, as reported
    QDateTime timestamp;             // taken before the desktop was asked
    // Whether the text went in: the keystroke went out, or the text went
    // straight into a field of our own. When it did not (no keyboard to send
    // it with, no key for it in the layout, another program kept the
    // clipboard, no field of ours had the focus) nobody may claim the
    // transcript was pasted. A keystroke that went out may still be taken
    // back later: see pasteAsync().
    bool pasted = false;
    // When not pasted: whether the transcript was left on the clipboard for
    // the user to paste (no keystroke could be sent, no field of ours took
    // it); false when another program took the clipboard.
    bool textOnClipboard = false;
    // Whether the clipboard is handed back later: the text went through it
    // and the keystroke went out. One restoreFinished follows each such
    // paste, in the order of the pastes.
    bool handsBackClipboard = false;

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
    // Ctrl+Alt+V and pastes nothing, so the keystroke waits for its release,
    // however long the key is held. Default: the keyboard's own state of Right Alt.
    std::function<bool()> hotkeyHeld;
    std::function<QDateTime()> now;
    // What has the keyboard focus in this process. When the active window
    // is one of ours, the text goes straight into it, as typed, never through
    // a keystroke that has to come back to us through the X server; null
    // sends the keystroke. Default: Qt's focus object.
    std::function<QObject *()> ownFocus;
    int keystrokeDelayMs = 50;
    int restoreDelayMs = 1000;
};

// Delivers a transcript into the focused application the way a user would:
// the text goes on the clipboard, the program's paste keystroke is sent once
// the hot key is up, and one second later the clipboard gets back what it
// held before, unless something else has been put there meanwhile.
class SystemPasteService : public QObject
{
    Q_OBJECT
public:
    using Dependencies = PasteServiceDependencies;

    explicit SystemPasteService(Dependencies dependencies = {}, QObject *parent = nullptr);

    // Pastes without blocking the main thread: the 50 ms pause and the wait
    // for the hot key run on timers, and `done` gets the capture as soon as
    // the keystroke has been sent (or given up on). Right before the
    // keystroke the selection it pastes from (PRIMARY for xterm, the
    // clipboard for the rest) must still hold the text; when another
    // program has taken it, the text is set once more, and if that is
    // taken too, nothing is sent. After the keystroke the selection is
    // watched until the target has read the text or the clipboard is handed
    // back: when another program takes it first, the target pastes that
    // program's contents, and `taken` is called (after `done`, at most
    // once). Pastes go out one after another: a paste asked for while an
    // earlier one's text is still unread waits for it, so the target never
    // gets the later text in place of the earlier. Nothing is called when
    // `context` is gone by then; the restore stays scheduled either way.
    void pasteAsync(const QString &text, AppLanguage language, QObject *context,
                    std::function<void(const PasteTargetCapture &)> done, std::function<void()> taken = {});

    PasteTargetCapture captureTarget(AppLanguage language) const;

    // A paste is coming: what the clipboard (and the PRIMARY selection,
    // which xterm pastes) holds now is copied while there is time (the
    // transcription runs), so that the paste itself only publishes. The
    // copy serves the next paste while the selection stays unchanged; after
    // a change the paste copies it again. Another program that owns a
    // selection is asked without waiting on it, on a connection of our own:
    // a paste that comes before it has answered waits for its word (at most
    // the questions' time-outs), never on the owner itself; an owner that
    // did not answer, or did not send all it offers, is not copied, and the
    // paste has nothing of it to hand back.
    void prepareAhead();

    // The keystroke that pastes into `window`: Ctrl+V, Ctrl+Shift+V for the
    // terminal emulators that take it, Shift+Insert (with the text in the
    // PRIMARY selection too) for xterm-like ones.
    static PasteShortcut shortcutFor(const std::optional<ActiveWindowInfo> &window);
    // The text as `window` gets it: a terminal emulator runs a line the
    // moment a line break reaches a shell that does not bracket pastes, so
    // there each line break becomes a space. Other programs get it unchanged.
    static QString textFor(const std::optional<ActiveWindowInfo> &window, const QString &text);

signals:
    // After each scheduled restore ran; `restored` tells whether the clipboard
    // was written back (false when it no longer held our text, or held nothing to give back).
    void restoreFinished(bool restored);

private:
    using Selection = ClipboardAccess::Selection;
    // What one paste put into one selection, and what it found there.
    struct Published
    {
        Selection selection = Selection::clipboard;
        QByteArray marker;
        QString text;
        ClipboardSnapshot snapshot;
    };
    struct Prepared
    {
        PasteTargetCapture capture;
        PasteShortcut shortcut = PasteShortcut::ctrlV;
        // The window the keystroke goes to (0: unknown).
        quint64 targetWindow = 0;
        QList<Published> published;
        // For a window of our own: the text that goes straight into its field.
        std::optional<QString> ownText;
    };
    struct InProgress;
    // A selection as prepareAhead() found it, and the change it was current at.
    struct Ahead
    {
        enum class Found {
            // Its owner is being asked what it holds.
            asking,
            // Its owner answered; what it held was copied: `snapshot`.
            answers,
            // Still our previous transcript: `snapshot` is what that one saved.
            previous,
            // Its owner did not answer, or did not send all it offers:
            // nothing can be had from it.
            silent,
        };
        quint64 change = 0;
        // Tells this look from a later one.
        quint64 look = 0;
        Found found = Found::asking;
        ClipboardSnapshot snapshot;
        // Made by the paste waiting for it: it serves that paste, whatever
        // changed meanwhile.
        bool forPaste = false;
    };
    void lookAhead(Selection selection, bool forPaste = false);
    void foundAhead(Selection selection, quint64 look, Ahead::Found found, ClipboardSnapshot snapshot);
    // Whether what the selection holds is known to the paste: a look still
    // current, or made for it, has found it. Where there is none, one begins.
    bool knowsWhatItHolds(Selection selection);
    PasteTargetCapture captureTarget(AppLanguage language, std::optional<ActiveWindowInfo> *window) const;
    // The target and the publications it takes; nothing is published yet.
    Prepared prepare(const QString &text, AppLanguage language);
    // Puts the text into the selection, with what it held to give back, as
    // the look found it.
    Published publish(Selection selection, const QString &text, const QByteArray &marker, Ahead ahead);
    void beginNextPaste();
    // The current paste's text goes into its selections once what each of
    // them holds is known, and the keystroke follows.
    void publishWhenKnown();
    void step(const std::shared_ptr<InProgress> &paste);
    // The paste no longer holds up the next one.
    void settle(const std::shared_ptr<InProgress> &paste);
    // The publication the keystroke pastes from: PRIMARY for Shift+Insert,
    // the clipboard for every other keystroke. Only it decides whether the
    // keystroke goes out; the other one is given back like it, and nothing more.
    static Published &pastedFrom(Prepared &prepared) { return prepared.published.last(); }
    static const Published &pastedFrom(const Prepared &prepared) { return prepared.published.constLast(); }
    // Once it is known whether the selection the keystroke pastes from still
    // holds the text: the keystroke, the text set once more, or nothing.
    void deliver(const std::shared_ptr<InProgress> &paste, ClipboardAccess::Held held);
    // The text set once more where another program took the selection
    // before the keystroke, once that program's contents are copied; then
    // the keystroke, or nothing over a secret.
    void publishAgain(const std::shared_ptr<InProgress> &paste, ClipboardAccess::Held held);
    bool sendAndScheduleRestore(const Prepared &prepared, const std::function<void()> &afterRestore);
    bool insertIntoOwnFocus(const QString &text);
    // The hand-back of one paste's selections; restoreFinished follows once
    // every one has been answered for, in the order of the pastes.
    void handBack(const QList<Published> &published, const std::function<void()> &afterRestore);
    void finishHandBacks();
    // Gives back what `published` found, when the selection still holds it.
    bool restoreIf(const Published &published, ClipboardAccess::Held held);

    Dependencies m_deps;
    // Per selection, the latest paste's publication and what it saved. A
    // paste that finds the selection still holding the previous transcript
    // saves this instead, so the user's own contents come back, not the
    // earlier transcript.
    struct Pending
    {
        QByteArray marker;
        QString text;
        ClipboardSnapshot snapshot;
    };
    Pending m_pending[2];
    std::optional<Ahead> m_ahead[2];
    quint64 m_looksAhead = 0;
    // The current paste waits for a selection's owner to answer the look.
    bool m_pasteWaitsForAhead = false;
    // The paste whose text is on its way to the target, and those waiting
    // for their turn, oldest first.
    std::shared_ptr<InProgress> m_current;
    std::deque<std::shared_ptr<InProgress>> m_waiting;
    // Hand-backs under way, oldest first: each waits for its selections'
    // owners to answer, and is told after those before it.
    struct HandBack
    {
        int left = 0;
        bool restored = false;
        std::function<void()> afterRestore;
    };
    std::deque<std::shared_ptr<HandBack>> m_handBacks;
};
