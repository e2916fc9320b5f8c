#pragma once

#include "platform/clipboardaccess.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

// The X11 selections, held and asked on a connection of Murmo's own, from a
// thread of its own ("Murmo.Selections").
//
// Holding them there, rather than through Qt's clipboard, tells exactly who
// reads what: each request comes with its requestor and its time, our claims
// carry the server's time (the server never ignores one for being older than
// another program's), and the loss of a selection is told with the time of
// the claim that took it. The thread answers requests whatever the GUI
// thread does: Qt reads the clipboard of another program (ours, on this
// connection, to Qt) by waiting on its own connection for up to five
// seconds, and a read by one of Murmo's own windows would otherwise wait out
// that time and get nothing.
//
// What another program holds is asked on the same connection without
// waiting for it (X11SelectionAsker): an owner that never answers, or that
// says which formats it offers and never sends them (the clipboard bridges
// of remote desktops and virtual machines fetch lazily from the other side)
// is given up on at the time-out.
//
// Every call is made on the thread that made the object (the main thread);
// every answer comes there, on a later turn of its event loop.
class X11ClipboardAccess : public ClipboardAccess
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
    // Of the list of formats an owner offers, the first 4,096 are read (an
    // application offers a few dozen at most), and of those the first 64
    // that Murmo does not know are named and kept: one answer costs at most
    // that much, whatever the owner lists.
    static constexpr qsizetype kOfferedAtMost = 4096;
    static constexpr qsizetype kNamedAtMost = 64;
    // How long a clipboard manager may take to copy the clipboard when
    // Murmo ends while holding it.
    static constexpr std::chrono::milliseconds kHandOverBound{2000};

    struct Options
    {
        qsizetype keepAtMost = kKeepAtMost;
        std::chrono::milliseconds answerTimeout = kAnswerTimeout;
        // The most one part of a selection we hold, sent in parts, carries
        // (0: what one request carries).
        qsizetype partBytes = 0;
        // How long a requestor may take to take each part.
        std::chrono::milliseconds partTimeout{5000};
        // The resource-id base of the application's own connection (Qt's),
        // 0 when there is none: its requests are never kept waiting, since
        // Qt waits for their answers on the GUI thread.
        uint32_t applicationClient = 0;
    };

    // `displayName` as xcb_connect takes it (empty: $DISPLAY).
    explicit X11ClipboardAccess(const QByteArray &displayName = {});
    X11ClipboardAccess(const QByteArray &displayName, Options options);
    // Hands the CLIPBOARD over to a clipboard manager if we hold it, then ends
    // the thread.
    ~X11ClipboardAccess() override;
    X11ClipboardAccess(const X11ClipboardAccess &) = delete;
    X11ClipboardAccess &operator=(const X11ClipboardAccess &) = delete;

    bool supportsPrimary() const override;
    // Another program's selection: the formats it offers (and its secret
    // hint) first, then the data of every format worth keeping, all asked
    // at once, each in one reply or in parts. Text is kept once, as UTF-8
    // "text/plain", the way Qt names and reads it. An owner that answers a
    // format with another kind of data than the format is (TARGETS not as
    // atoms, text not as bytes) gets nothing copied, like one that does not
    // answer.
    void askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied) override;
    void askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                             std::function<void(Held)> answer) override;
    // Served as Qt serves plain text (text/plain, UTF8_STRING, and Latin-1
    // as STRING and TEXT), with the marker as a format of its own.
    bool publishText(Selection selection, const QString &text, const QByteArray &marker, quint64 targetWindow = 0,
                     int othersWaitMs = 0) override;
    // Each format under its own name; "text/plain" as the text targets.
    bool restore(Selection selection, const ClipboardSnapshot &snapshot) override;
    // The changes of owner the server reports (XFixes), ours counted when made.
    std::optional<quint64> changeCount(Selection selection) const override;
    // A read is a request for a text target, from a window of the target's
    // program, served with the publication. The requests of other programs
    // kept waiting are answered right after it.
    void watchTargetRead(Selection selection, const QByteArray &marker, const QString &text, quint64 targetWindow,
                         std::function<void(TargetRead)> outcome) override;
    void stopWatchingTargetRead(Selection selection, const QByteArray &marker) override;

private:
    class Worker;

    void copiedAnswer(quint64 id, std::optional<ClipboardSnapshot> copied);
    void heldAnswer(quint64 id, Held held);
    void watchOutcome(Selection selection, quint64 serial, TargetRead read);

    struct Watch
    {
        quint64 serial = 0;
        QByteArray marker;
        std::function<void(TargetRead)> outcome;
    };

    QThread m_thread;
    // Lives on m_thread.
    Worker *m_worker = nullptr;
    // Where the answers come on this thread; they go with it.
    std::unique_ptr<QObject> m_context;
    bool m_open = false;
    quint64 m_serial = 0;
    std::map<quint64, std::function<void(std::optional<ClipboardSnapshot>)>> m_copies;
    std::map<quint64, std::function<void(Held)>> m_helds;
    std::optional<Watch> m_watches[2];
    std::shared_ptr<std::array<std::atomic<quint64>, 2>> m_changes;
};
