#pragma once

#include "platform/clipboardaccess.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

struct xcb_connection_t;
class X11SelectionAsker;

// The X11 selections through Qt's clipboard, with the X server asked who
// owns each one.
//
// Qt claims a selection stamped with the time of the last X event it has
// handled. When another program took the selection later than that (a
// remote-desktop or virtual-machine clipboard bridge does so every few
// milliseconds; any program can while Qt waits on another owner's answer),
// the server ignores the claim, yet Qt 6.4's QClipboard::ownsClipboard()
// goes on answering true: trusting it, a paste would send the keystroke for
// the other program's text, and the hand-back would take the clipboard from
// that program. So the owner is what the server says: a window made on the
// application's own connection, where Qt's selection owner window lives.
//
// A claim the server refused is made once more with the server's current
// time: a property change on the root window comes back as an event stamped
// with it, and Qt takes its time from that event (as from every event it
// handles) before its next claim.
//
// Whether the target of a paste read our text is seen on the same
// connection, in the order the server sent it: the target's request for the
// text reaches us only while we own the selection, and the SelectionClear
// tells us that another program took it first.
//
// What another program holds is asked on a connection of our own, without
// waiting for the answer (X11SelectionAsker): an owner that never answers
// would otherwise hold the GUI thread in Qt's conversion for its 5 s
// time-out, for each format it offers; so would one that says which
// formats it offers and never sends their data, as the clipboard bridges
// of remote desktops and virtual machines do that fetch it lazily from the
// other side.
class X11ClipboardAccess : public QtClipboardAccess, private QAbstractNativeEventFilter
{
public:
    // How long another program may take to say what it holds, and again to
    // send it. Any program answers within milliseconds; one that has not
    // after half a second leaves the target of a paste waiting too, and the
    // paste's verdict must come before its hand-back, one second after the
    // keystroke.
    static constexpr std::chrono::milliseconds kAnswerTimeout{500};
    // The most a copy of another program's selection keeps: 32 MiB, room
    // for a screenshot of a 4K screen as PNG. A format whose data would go
    // beyond it is left out of the copy (what comes back after a paste
    // lacks it), with a line saying so.
    static constexpr qsizetype kKeepAtMost = 32 * 1024 * 1024;

    // `connection` is the application's own (Qt's); it must outlive this
    // object. `displayName` names its display (empty: $DISPLAY).
    explicit X11ClipboardAccess(xcb_connection_t *connection, const QByteArray &displayName = {},
                                qsizetype keepAtMost = kKeepAtMost);
    ~X11ClipboardAccess() override;

    // Neither waits on an owner that did not answer the last question put
    // to it, nor on one that has not answered the question put to it yet:
    // nothing is had from it then.
    ClipboardSnapshot save(Selection selection) const;
    bool holdsPublication(Selection selection, const QByteArray &marker, const QString &text) const;
    bool publishText(Selection selection, const QString &text, const QByteArray &marker) override;
    void askOwnerAnswers(Selection selection, std::function<void(bool)> answer);
    // Another program's selection: the formats it offers (and its secret
    // hint) first, then the data of every format worth keeping, all asked
    // at once, each in one reply or in parts. Text is kept once, as UTF-8
    // "text/plain", the way Qt names and reads it.
    void askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied) override;
    void askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                             std::function<void(Held)> answer) override;
    void watchTargetRead(Selection selection, const QByteArray &marker, const QString &text, quint64 targetWindow,
                         std::function<void(TargetRead)> outcome) override;
    void stopWatchingTargetRead(Selection selection, const QByteArray &marker) override;

protected:
    bool owns(Selection selection) const override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    // After Qt has taken its time from the round trip: the refused
    // publications, if they are still what Qt holds, claimed once more.
    void claimAgain();
    // A watch's outcome, on a later turn; the watch ends with it.
    void finishWatch(Selection selection, TargetRead read);
    // Qt serves our text: a read when the request it answers is the target's.
    void textServed(Selection selection);
    // Has the publication of `selection` tell us when Qt serves its text.
    void hookServing(Selection selection);
    // After a SelectionClear: who holds the selection now, and what.
    void lookAfterClear(Selection selection, const QByteArray &marker);
    // The selection named by an X atom; empty for any other.
    std::optional<Selection> selectionOf(uint32_t atom) const;
    // The window that owns the selection, as the server says (0: none).
    uint32_t selectionOwner(Selection selection) const;
    // A question goes to `owner`; then what it found: whether it answered.
    void noteQuestion(Selection selection, uint32_t owner);
    void noteAnswer(Selection selection, uint32_t owner, bool answered);
    // Whether the selection's owner did not answer the last question put
    // to it, or has a question of ours still open.
    bool ownerAnswersNobody(Selection selection) const;
    // askSave() once the owner has said what it offers.
    void copyOffered(Selection selection, uint32_t owner, const QList<QByteArray> &offered, const QByteArray &hint,
                     std::function<void(std::optional<ClipboardSnapshot>)> copied);

    struct Watch
    {
        QByteArray marker;
        QString text;
        // The resource-id base of the target's program, 0 when unknown.
        uint32_t client = 0;
        std::function<void(TargetRead)> outcome;
    };

    xcb_connection_t *m_connection;
    // Where the claims queued for after the round trip live and die.
    QObject m_context;
    uint32_t m_root = 0;
    uint32_t m_clipboardAtom = 0;
    uint32_t m_timeAtom = 0;
    uint32_t m_markerAtom = 0;
    // The resource ids the server gave the application's connection: every
    // window it makes, Qt's selection owner included, carries them.
    uint32_t m_idBase = 0;
    uint32_t m_idMask = 0;
    // Per selection, the marker of a refused publication waiting for the round trip.
    QByteArray m_refused[2];
    bool m_askedForTime = false;
    std::optional<Watch> m_watches[2];
    std::unique_ptr<X11SelectionAsker> m_asker;
    qsizetype m_keepAtMost;
    // Per selection, the owner that did not answer the last question put to
    // it (0: none): asked again, it may answer, but no call that waits is
    // made on it meanwhile.
    uint32_t m_silent[2] = {};
    // Per selection, the owners asked and not answered yet, with how many
    // questions each.
    std::map<uint32_t, int> m_asking[2];
    // Per selection, the window whose request Qt is answering: set by the
    // request's event, which Qt handles right after the filters have seen
    // it, and cleared by the next event (or on the next turn of the event
    // loop). 0 while Qt answers none: a read of the text then comes from
    // within this process.
    uint32_t m_serving[2] = {};
    bool m_servingClearPosted = false;
};
