#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>


// What the clipboard held before we put a transcript there: every format with
// its bytes, in the order the owner listed them.
struct ClipboardSnapshot
{
    QList<QPair<QString, QByteArray>> formats;
    // The owner marked the contents as secret (a password manager): nothing was
    // kept, and nothing may be published again.
    bool secret = false;

    bool isEmpty() const { return formats.isEmpty(); }
};

// The system clipboard as the paste needs it. Every question that another
// program must answer is asked without waiting on it: its answer comes on a
// later turn of the event loop (never once this object is gone).
class ClipboardAccess
{
public:
    // The clipboard of Ctrl+C / Ctrl+V, or the PRIMARY selection (the text
    // last selected), which xterm-like terminals paste on Shift+Insert.
    enum class Selection { clipboard, primary };

    virtual ~ClipboardAccess() = default;

    // Whether the desktop has a PRIMARY selection at all (X11 does; the
    // offscreen platform does not).
    virtual bool supportsPrimary() const = 0;
    // Copies the current contents, leaving out the selection bookkeeping
    // targets and contents marked secret. When nobody else needs asking (the
    // selection is ours, or nobody's), `copied` is called at once, before
    // this returns; otherwise the owner is asked without blocking, and
    // `copied` is called on a later turn of the event loop. Empty when the
    // owner did not give all it offers in time, or gave something else than
    // it offers: like an owner that never answers, it has nothing anybody
    // can have.
    virtual void askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied) = 0;
    // Publishes `text` as plain text, tagged with `marker` so that a copy of
    // it (a clipboard manager's) can be told from other contents. True when
    // this process holds the selection now: false when the display server
    // refused the claim (another program took the selection at that moment).
    //
    // With `targetWindow` (the window a paste keystroke is about to go to)
    // and `othersWaitMs`, other programs' requests for the data of the
    // publications with `marker` wait: a clipboard manager's, which would
    // take the selection over and serve the target itself, unseen; or, if
    // served once the target has read the text, take the selection over
    // with it later, from what comes after it (the user's contents handed
    // back, the next dictation). They are refused once the publication is
    // replaced (published anew, handed back), and answered once the
    // selection is lost or `othersWaitMs` have passed. The target's own
    // program's requests, those for the formats alone, and this process's
    // own never wait.
    virtual bool publishText(Selection selection, const QString &text, const QByteArray &marker,
                             quint64 targetWindow = 0, int othersWaitMs = 0) = 0;
    // What askHoldsPublication() found.
    enum class Held {
        // Our publication with that marker, or a copy of its text that
        // another program (a clipboard manager) took the selection over with.
        ours,
        notOurs,
        // The program that owns the selection did not answer in time: its
        // contents cannot be had, by us or by a paste target.
        noAnswer,
    };
    // Whether the selection still holds the publication with `marker`: it is
    // ours with that marker, or another program holds exactly `text` (a
    // clipboard manager takes the selection over with a copy of the text,
    // without the marker). While the selection is ours, or nobody's,
    // `answer` is called at once, before this returns; otherwise the owner
    // is asked without blocking, and `answer` is called on a later turn.
    virtual void askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                                     std::function<void(Held)> answer) = 0;
    // Publishes the snapshot's formats again (an empty or secret snapshot:
    // nothing). False when nothing was published or the selection did not
    // take it: the display server refused the claim (another program took
    // the selection at that moment), so whatever that program put there stays.
    virtual bool restore(Selection selection, const ClipboardSnapshot &snapshot) = 0;
    // Counts the changes of the selection's owner or contents seen so far,
    // ours included: a snapshot taken at one count still holds what the
    // selection holds while the count stays the same. Empty when changes
    // cannot be followed; then only a snapshot taken right away is current.
    virtual std::optional<quint64> changeCount(Selection selection) const
    {
        (void)selection;
        return std::nullopt;
    }

    // What came first after the paste keystroke.
    enum class TargetRead {
        // The program of the window that got the keystroke asked for the text
        // and was served it while the selection held the publication (or
        // reads cannot be seen).
        read,
        // The selection went to another program whose contents are not the
        // publication: the target gets that program's contents.
        moved,
        // The selection went to another program with a copy of the text (a
        // clipboard manager): the target gets our text from it, but whether
        // it asks can no longer be seen.
        copied,
    };
    // Watches the selection after the paste keystroke went to `targetWindow`
    // (0 when unknown) and calls `outcome` once, on a later turn of the event
    // loop, with what came first. Only a request for the text made by the
    // target's own program counts as its read: one for the formats alone,
    // and one from any other program (a clipboard manager reading every new
    // text), do not; when the target is unknown, any request for the text
    // counts. Nothing is called while neither happens; a later watch of the
    // same selection drops this one, and so does stopWatchingTargetRead().
    virtual void watchTargetRead(Selection selection, const QByteArray &marker, const QString &text,
                                 quint64 targetWindow, std::function<void(TargetRead)> outcome)
    {
        (void)selection;
        (void)marker;
        (void)text;
        (void)targetWindow;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [outcome = std::move(outcome)] { outcome(TargetRead::read); },
            Qt::QueuedConnection);
    }
    // Ends the watch of the publication with `marker`, if one is on, without
    // an outcome: `outcome`, and all it holds, goes at once.
    virtual void stopWatchingTargetRead(Selection selection, const QByteArray &marker)
    {
        (void)selection;
        (void)marker;
    }

    // The private format that carries a publication's marker.
    static QString markerFormat();
    // X selection bookkeeping (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS),
    // the targets whose conversion changes the selection (DELETE,
    // INSERT_SELECTION, INSERT_PROPERTY) and our own marker: never asked
    // for, never saved, never restored.
    static bool isBookkeepingFormat(const QString &format);
    // Contents a password manager marked as secret, e.g. x-kde-passwordManagerHint "secret".
    static bool marksSecret(const QMimeData &data);
    // The same rule over the formats an owner offers and what it gave for
    // secretHintFormat(), which counts only where offered: some owners give
    // their text for any target asked.
    static bool marksSecret(const QStringList &formats, const QByteArray &hint);
    static QString secretHintFormat();
    // The snapshot rule, over any mime data.
    static ClipboardSnapshot snapshotOf(const QMimeData *data);
};

// Over QClipboard: the in-process clipboard of the offscreen platform, where
// Qt's word on what it holds is the whole truth (X11ClipboardAccess holds the
// X selections itself). Main thread only.
class QtClipboardAccess : public ClipboardAccess
{
public:
    QtClipboardAccess();
    ~QtClipboardAccess() override;
    QtClipboardAccess(const QtClipboardAccess &) = delete;
    QtClipboardAccess &operator=(const QtClipboardAccess &) = delete;

    bool supportsPrimary() const override;
    // Both answer at once: in process, there is nobody else to wait for.
    void askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied) override;
    void askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                             std::function<void(Held)> answer) override;
    bool publishText(Selection selection, const QString &text, const QByteArray &marker, quint64 targetWindow = 0,
                     int othersWaitMs = 0) override;
    // What askSave() and askHoldsPublication() answer.
    ClipboardSnapshot save(Selection selection) const;
    bool holdsPublication(Selection selection, const QByteArray &marker, const QString &text) const;
    bool restore(Selection selection, const ClipboardSnapshot &snapshot) override;
    // Follows QClipboard::changed.
    std::optional<quint64> changeCount(Selection selection) const override;

private:
    bool owns(Selection selection) const;

    std::shared_ptr<std::array<quint64, 2>> m_changes = std::make_shared<std::array<quint64, 2>>();
    QMetaObject::Connection m_watch;
    QPointer<QMimeData> m_published[2];
};
