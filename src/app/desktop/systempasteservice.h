#pragma once

#include "common/applanguage.h"
#include "dictation/pastetargetcapture.h"
#include "platform/clipboardaccess.h"
#include "platform/synthetickeyboard.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ActiveWindowProbe;
struct ActiveWindowInfo;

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
    int keystrokeDelayMs = kKeystrokeDelayMs;
    int restoreDelayMs = kRestoreDelayMs;
    int readWaitMs = kReadWaitMs;
    int keepForLateReadMs = kKeepForLateReadMs;

    static constexpr int kKeystrokeDelayMs = 50;
    // The clipboard comes back no sooner than a second after the keystroke.
    static constexpr int kRestoreDelayMs = 1000;
    // How long a keystroke waits for the application to ask for the text
    // before the user is told that it may not have been pasted. A window
    // manager takes a window that has not answered its ping in 5 s for one
    // that hangs: an application that has not asked by then is busy, or is
    // not going to ask.
    static constexpr int kReadWaitMs = 5000;
    // How long the text stays for an application that has not asked for it
    // (busy, or not going to). Until then no other text takes its place, so
    // that a late paste gets this text: never the user's earlier clipboard,
    // which may be a password, nor the next dictation's.
    static constexpr int kKeepForLateReadMs = 30000;
};

// Delivers a transcript into the focused application the way a user would:
// the text goes on the clipboard, the program's paste keystroke is sent once
// the hot key is up, and the clipboard gets back what it held before, unless
// something else has been put there meanwhile.
//
// A paste goes through these phases, in this order:
//  1. queued: behind an earlier paste that has not settled; no text of a
//     later dictation reaches a selection while an application may still
//     ask for an earlier one's.
//  2. waitingForRelease: the hot key is down.
//  3. waitingForOwner: the target is decided (the window with the focus
//     now: its keystroke, and the selections it needs), and the owner of a
//     selection has not said yet what it holds (see prepareAhead()).
//  4. published: the text is put out; the keystroke follows a short pause,
//     to the window that has the focus then (the target is decided again,
//     as a whole, if the focus moved).
//  5. waitingForRead: the keystroke is out. The paste is judged as soon as
//     the target's program asks for the text (read), or another program
//     takes the selection with other contents first (taken). Other
//     programs' requests for the text (a clipboard manager's, which would
//     then serve the target itself, unseen) are answered only after the
//     target's, until the user is told, after the read wait, that the text
//     may not have been pasted (unread); should the target ask later, the
//     paste is judged again, as read.
//  6. settled: nothing more can come of the target: it read the text, the
//     selection was taken, or the text was kept for a late read as long as
//     it is kept. The next paste may go; the clipboard is handed back once
//     a second has passed since the keystroke.
//  7. handedBack: every selection published for the paste holds again what
//     it held before (where it still holds our text).
class SystemPasteService : public QObject
{
    Q_OBJECT
public:
    using Dependencies = PasteServiceDependencies;

    explicit SystemPasteService(Dependencies dependencies = {}, QObject *parent = nullptr);
    ~SystemPasteService() override;

    // Pastes without blocking the main thread: every wait runs on timers or
    // on answers from the display server. `judged` gets the capture once the
    // paste has its outcome, and once more, as read, should an application
    // that was judged not to have read it ask for the text later; `handedBack`
    // follows once the clipboard has been handed back (right after `judged`
    // when nothing was sent). Nothing is called once `context` is gone; the
    // hand-back happens either way.
    void pasteAsync(const QString &text, AppLanguage language, QObject *context,
                    std::function<void(const PasteTargetCapture &)> judged, std::function<void()> handedBack = {});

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
    // After each hand-back, in the order of the pastes, right before its
    // paste's `handedBack`: whether the clipboard was written back (false
    // when it no longer held our text, or held nothing to give back).
    void restoreFinished(bool restored);

private:
    using Selection = ClipboardAccess::Selection;

    // What a look at a selection learned of what it holds, made ahead by
    // prepareAhead() or by a paste that found none; it holds while the
    // selection's change count stays `change`.
    struct EarlyLook
    {
        enum class Owner {
            beingAsked,
            // The owner answered; `copy` holds what it holds.
            answers,
            // The selection still holds our last transcript: `copy` is what
            // that one found before it, the user's contents.
            holdsOurLastText,
            // The owner did not answer, or did not send all it offers:
            // nothing can be had from it.
            silent,
        };
        quint64 change = 0;
        // Tells this look from a later one.
        quint64 look = 0;
        Owner owner = Owner::beingAsked;
        ClipboardSnapshot copy;
        // Made by the paste waiting for it: it serves that paste, whatever
        // changed meanwhile.
        bool forPaste = false;
    };
    // What one paste put into one selection, and what the selection held
    // before, to be handed back.
    struct Publication
    {
        Selection selection = Selection::clipboard;
        QByteArray marker;
        QString text;
        ClipboardSnapshot before;
    };
    // Where a keystroke goes, decided as a whole right before it goes out:
    // the window, its program's name, the keystroke and the text as that
    // window takes it.
    struct Target
    {
        PasteTargetCapture capture;
        PasteShortcut shortcut = PasteShortcut::ctrlV;
        // The window the keystroke goes to (0: unknown).
        quint64 window = 0;
        QString text;
        // A window of our own: the text goes straight into its field.
        bool own = false;
        // The selection the keystroke pastes from: PRIMARY for Shift+Insert,
        // the clipboard for every other keystroke.
        Selection pastesFrom() const
        {
            return shortcut == PasteShortcut::shiftInsert ? Selection::primary : Selection::clipboard;
        }
    };
    struct Paste;
    struct HandBack;

    void lookEarly(Selection selection, bool forPaste = false);
    void ownerAnswered(Selection selection, quint64 look, EarlyLook::Owner owner, ClipboardSnapshot copy);
    // Whether what the selection holds is known to the paste: a look still
    // current, or made for it, has found it. Where there is none, one begins.
    bool knowsWhatItHolds(Selection selection);
    PasteTargetCapture captureTarget(AppLanguage language, std::optional<ActiveWindowInfo> *window) const;

    // The phases, each leading to the next.
    void startNext();
    void waitForRelease(const std::shared_ptr<Paste> &paste);
    void decide(const std::shared_ptr<Paste> &paste);
    void publishWhenKnown(const std::shared_ptr<Paste> &paste);
    void sendKeystroke(const std::shared_ptr<Paste> &paste);
    void deliver(const std::shared_ptr<Paste> &paste, ClipboardAccess::Held held);
    void watchRead(const std::shared_ptr<Paste> &paste);
    void onTargetRead(const std::shared_ptr<Paste> &paste, ClipboardAccess::TargetRead read);
    // What the user is told, once; `read` may follow any other verdict.
    void judge(const std::shared_ptr<Paste> &paste, PasteTargetCapture::Outcome outcome);
    void settle(const std::shared_ptr<Paste> &paste);

    Target decideTarget(const Paste &paste) const;
    // The selections the paste's target needs that do not hold its text yet.
    QList<Selection> unpublished(const Paste &paste) const;
    // Puts the target's text into `selection`: the first time with what it
    // held, as the look found it, to hand back.
    void publish(Paste &paste, Selection selection, std::optional<EarlyLook> look);
    // Another program took the selection between our publication and the
    // keystroke: ours once more once its contents are copied (they are now
    // the ones to hand back), then the keystroke; nothing over a secret.
    void publishAgain(const std::shared_ptr<Paste> &paste, ClipboardAccess::Held held);
    bool insertIntoOwnFocus(const QString &text);

    // The hand-back of one paste's publications; `handedBack` follows once
    // every one has been answered for, in the order of the pastes.
    void handBack(const std::shared_ptr<Paste> &paste);
    void finishHandBacks();
    // Gives back what `publication` found, when the selection still holds it.
    bool restoreIf(const Publication &publication, ClipboardAccess::Held held);

    Dependencies m_deps;
    // Per selection, the newest paste's publication: a paste that finds the
    // selection still holding it hands back what that one found before, so
    // that the user's own contents come back, not the earlier transcript.
    std::optional<Publication> m_lastPublication[2];
    std::optional<EarlyLook> m_earlyLook[2];
    quint64 m_looks = 0;
    // The paste on its way (from leaving the queue until it settles), and
    // those queued behind it, oldest first.
    std::shared_ptr<Paste> m_active;
    std::deque<std::shared_ptr<Paste>> m_queued;
    // Hand-backs under way, oldest first: each waits for its selections'
    // owners to answer, and is told after those before it.
    std::deque<std::shared_ptr<HandBack>> m_handBacks;
};
