#include "platform/clipboardaccess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <utility>

QString ClipboardAccess::markerFormat()
{
    return QStringLiteral("application/x-murmo-paste-marker");
}

bool ClipboardAccess::isBookkeepingFormat(const QString &format)
{
    static const QStringList bookkeeping = {
        QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"),
        // Asking for these has the owner delete or replace what it holds (ICCCM 2.6.3).
        QStringLiteral("DELETE"), QStringLiteral("INSERT_SELECTION"), QStringLiteral("INSERT_PROPERTY")};
    if (bookkeeping.contains(format) || format == markerFormat())
        return true;
    // Qt's own conversions of other formats; the originals are saved instead.
    return format.startsWith(QLatin1String("application/x-qt-"));
}

QString ClipboardAccess::secretHintFormat()
{
    return QStringLiteral("x-kde-passwordManagerHint");
}

namespace {

// The concealed marker of the macOS pasteboard, which some cross-platform
// password managers set on every system.
QString concealedFormat()
{
    return QStringLiteral("application/x-nspasteboard-concealed-type");
}

} // namespace

bool ClipboardAccess::marksSecret(const QStringList &formats, const QByteArray &hint)
{
    return (formats.contains(secretHintFormat()) && hint.trimmed() == "secret") || formats.contains(concealedFormat());
}

bool ClipboardAccess::marksSecret(const QMimeData &data)
{
    if (data.hasFormat(secretHintFormat()) && data.data(secretHintFormat()).trimmed() == "secret")
        return true;
    return data.hasFormat(concealedFormat());
}

ClipboardSnapshot ClipboardAccess::snapshotOf(const QMimeData *data)
{
    ClipboardSnapshot snapshot;
    if (!data)
        return snapshot;
    if (marksSecret(*data)) {
        snapshot.secret = true;
        return snapshot;
    }
    for (const QString &format : data->formats()) {
        if (isBookkeepingFormat(format))
            continue;
        bool seen = false;
        for (const auto &entry : std::as_const(snapshot.formats))
            seen = seen || entry.first == format;
        if (seen)
            continue;
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            snapshot.formats.append({format, bytes});
    }
    return snapshot;
}

namespace {

QClipboard::Mode modeOf(ClipboardAccess::Selection selection)
{
    return selection == ClipboardAccess::Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
}

// The clipboard to use for `selection`, null when there is none.
QClipboard *clipboardFor(ClipboardAccess::Selection selection)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && selection == ClipboardAccess::Selection::primary && !clipboard->supportsSelection())
        return nullptr;
    return clipboard;
}

} // namespace

QtClipboardAccess::QtClipboardAccess()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        m_watch = QObject::connect(clipboard, &QClipboard::changed, clipboard, [changes = m_changes](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++(*changes)[int(Selection::clipboard)];
            else if (mode == QClipboard::Selection)
                ++(*changes)[int(Selection::primary)];
        });
    }
}

QtClipboardAccess::~QtClipboardAccess()
{
    QObject::disconnect(m_watch);
}

std::optional<quint64> QtClipboardAccess::changeCount(Selection selection) const
{
    if (!m_watch)
        return std::nullopt;
    return (*m_changes)[int(selection)];
}

bool QtClipboardAccess::supportsPrimary() const
{
    return clipboardFor(Selection::primary) != nullptr;
}

ClipboardSnapshot QtClipboardAccess::save(Selection selection) const
{
    QClipboard *clipboard = clipboardFor(selection);
    return snapshotOf(clipboard ? clipboard->mimeData(modeOf(selection)) : nullptr);
}

void QtClipboardAccess::askSave(Selection selection, std::function<void(std::optional<ClipboardSnapshot>)> copied)
{
    copied(save(selection));
}

void QtClipboardAccess::askHoldsPublication(Selection selection, const QByteArray &marker, const QString &text,
                                            std::function<void(Held)> answer)
{
    answer(holdsPublication(selection, marker, text) ? Held::ours : Held::notOurs);
}

bool QtClipboardAccess::publishText(Selection selection, const QString &text, const QByteArray &marker, quint64,
                                    int)
{
    QClipboard *clipboard = clipboardFor(selection);
    if (!clipboard)
        return false;
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(markerFormat(), marker);
    clipboard->setMimeData(data, modeOf(selection));
    m_published[int(selection)] = data;
    return owns(selection);
}

bool QtClipboardAccess::owns(Selection selection) const
{
    QClipboard *clipboard = clipboardFor(selection);
    return clipboard && (selection == Selection::primary ? clipboard->ownsSelection() : clipboard->ownsClipboard());
}

bool QtClipboardAccess::holdsPublication(Selection selection, const QByteArray &marker, const QString &text) const
{
    QClipboard *clipboard = clipboardFor(selection);
    if (!clipboard || marker.isEmpty())
        return false;
    // Still the owner with our own data: what we published is what others get.
    if (m_published[int(selection)] && owns(selection))
        return m_published[int(selection)]->data(markerFormat()) == marker;
    const QMimeData *data = clipboard->mimeData(modeOf(selection));
    if (!data)
        return false;
    if (data->hasFormat(markerFormat()))
        return data->data(markerFormat()) == marker;
    return !text.isEmpty() && data->hasText() && data->text() == text;
}

bool QtClipboardAccess::restore(Selection selection, const ClipboardSnapshot &snapshot)
{
    QClipboard *clipboard = clipboardFor(selection);
    if (!clipboard || snapshot.secret || snapshot.isEmpty())
        return false;
    auto *data = new QMimeData;
    for (const auto &[format, bytes] : snapshot.formats)
        data->setData(format, bytes);
    clipboard->setMimeData(data, modeOf(selection));
    return owns(selection);
}
