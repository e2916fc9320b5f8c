#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QPair>
#include <QString>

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

// The system clipboard as the paste needs it.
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
    // Copies the current contents, leaving out the selection bookkeeping targets
    // and contents marked secret.
    virtual ClipboardSnapshot save(Selection selection) const = 0;
    // Publishes `text` as plain text, tagged with `marker` so that
    // holdsPublication() can later tell whether the selection still holds it.
    virtual void publishText(Selection selection, const QString &text, const QByteArray &marker) = 0;
    // Whether the selection still holds that publication: it carries the
    // marker, or its plain text is exactly `text`. A clipboard manager takes
    // the selection over at once with a copy of the text, without the marker;
    // that copy still counts as ours, where any other contents do not.
    virtual bool holdsPublication(Selection selection, const QByteArray &marker, const QString &text) const = 0;
    // Publishes the snapshot's formats again (an empty or secret snapshot: nothing).
    virtual void restore(Selection selection, const ClipboardSnapshot &snapshot) = 0;
    // Counts the changes of the selection's owner or contents seen so far,
    // ours included: a snapshot taken at one count still holds what the
    // selection holds while the count stays the same. Empty when changes
    // cannot be followed; then only a snapshot taken right away is current.
    virtual std::optional<quint64> changeCount(Selection selection) const
    {
        (void)selection;
        return std::nullopt;
    }
    // Calls `taken` on a later turn of the event loop, once, after a program
    // next reads the text of that publication (after our answer went out),
    // or at once when the selection no longer holds it or reads cannot be
    // seen. It is dropped when nobody reads it before it is replaced.
    virtual void whenTextTaken(Selection selection, const QByteArray &marker, std::function<void()> taken)
    {
        (void)selection;
        (void)marker;
        taken();
    }

    // The private format that carries a publication's marker.
    static QString markerFormat();
    // X selection bookkeeping (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS) and
    // our own marker: never saved, never restored.
    static bool isBookkeepingFormat(const QString &format);
    // Contents a password manager marked as secret, e.g. x-kde-passwordManagerHint "secret".
    static bool marksSecret(const QMimeData &data);
    // The snapshot rule, over any mime data.
    static ClipboardSnapshot snapshotOf(const QMimeData *data);
};

// Over QClipboard: an in-process clipboard under the offscreen platform, where
// Qt's word on who owns it is the whole truth. On X11 the X server has the
// last word: X11ClipboardAccess asks it. Main thread only.
class QtClipboardAccess : public ClipboardAccess
{
public:
    QtClipboardAccess();
    ~QtClipboardAccess() override;
    QtClipboardAccess(const QtClipboardAccess &) = delete;
    QtClipboardAccess &operator=(const QtClipboardAccess &) = delete;

    bool supportsPrimary() const override;
    ClipboardSnapshot save(Selection selection) const override;
    void publishText(Selection selection, const QString &text, const QByteArray &marker) override;
    bool holdsPublication(Selection selection, const QByteArray &marker, const QString &text) const override;
    void restore(Selection selection, const ClipboardSnapshot &snapshot) override;
    // Follows QClipboard::changed, which the X server reports for every
    // new owner (XFixes), another program's included.
    std::optional<quint64> changeCount(Selection selection) const override;

    void whenTextTaken(Selection selection, const QByteArray &marker, std::function<void()> taken) override;

protected:
    // Whether this process owns the selection: QClipboard's answer here.
    virtual bool owns(Selection selection) const;
    // What we published last into the selection, while Qt still holds it as
    // its own contents (Qt deletes it when anything replaces it); null otherwise.
    QMimeData *published(Selection selection) const { return m_published[int(selection)]; }
    // Sets the publication with `marker` once more, as a claim of its own
    // (a listener for its reading goes along); false when Qt no longer holds it.
    bool publishAgain(Selection selection, const QByteArray &marker);

private:
    std::shared_ptr<std::array<quint64, 2>> m_changes = std::make_shared<std::array<quint64, 2>>();
    QMetaObject::Connection m_watch;
    QPointer<QMimeData> m_published[2];
};
