/*
 * Maps list rows onto the workspace's displayed entries, whose pinned ones come first. Row 0 is
 * the Pinned header when any are pinned, then the pinned entries, then the Recent header when
 * unpinned ones remain, then those. Nothing is cached: each call asks the workspace for its
 * counts, so row math follows the current display. The model resets across the workspace's
 * about-to-change and changed signals; a language change only re-emits display data.
 */
#include "history/historylistmodel.h"

#include "history/historyworkspace.h"
#include "settings/l10n/l10n.h"

HistoryListModel::HistoryListModel(HistoryWorkspace *workspace, QObject *parent)
    : QAbstractListModel(parent)
    , m_workspace(workspace)
{
    // The reset begins before the workspace changes its counts, so views do not read rows while
    // they shift.
    connect(m_workspace, &HistoryWorkspace::displayedEntriesAboutToChange, this, &HistoryListModel::beginResetModel);
    connect(m_workspace, &HistoryWorkspace::displayedEntriesChanged, this, &HistoryListModel::endResetModel);
}

void HistoryListModel::setLanguage(AppLanguage language)
{
    if (m_language == language)
        return;
    m_language = language;
    // Covers every row, headers included; only the display text depends on the language.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), { Qt::DisplayRole });
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    const qsizetype shown = m_workspace->displayedCount();
    const qsizetype pinned = m_workspace->displayedPinnedCount();
    // For example, 5 shown with 2 pinned gives 5 entries plus 2 headers, 7 rows; 3 shown with none
    // pinned gives 4.
    return int(shown + (pinned > 0 ? 1 : 0) + (shown > pinned ? 1 : 0));
}

int HistoryListModel::recentHeaderRow() const
{
    const qsizetype pinned = m_workspace->displayedPinnedCount();
    if (m_workspace->displayedCount() == pinned)
        return -1;
    // With 2 pinned: row 0 is the header, rows 1 and 2 are pinned, and Recent sits at row 3.
    return pinned > 0 ? int(pinned + 1) : 0;
}

HistoryListModel::RowKind HistoryListModel::kindAt(int row) const
{
    if (row == 0 && m_workspace->displayedPinnedCount() > 0)
        return RowKind::pinnedHeader;
    if (row == recentHeaderRow())
        return RowKind::recentHeader;
    return RowKind::entry;
}

qsizetype HistoryListModel::displayedIndexAt(int row) const
{
    const qsizetype pinned = m_workspace->displayedPinnedCount();
    // With 2 pinned, rows 1 and 2 map to indices 0 and 1, and row 4 maps to 4 - 2 = 2. Header rows
    // are screened out by callers through kindAt().
    if (pinned > 0 && row <= pinned)
        return row - 1;
    // Past the pinned rows and both headers (or only the Recent one).
    return row - (pinned > 0 ? 2 : 1);
}

std::optional<HistoryEntry> HistoryListModel::entryAt(int row) const
{
    if (row < 0 || row >= rowCount() || kindAt(row) != RowKind::entry)
        return std::nullopt;
    return m_workspace->displayedEntry(displayedIndexAt(row));
}

QUuid HistoryListModel::idAt(int row) const
{
    if (row < 0 || row >= rowCount() || kindAt(row) != RowKind::entry)
        return QUuid();
    return m_workspace->displayedID(displayedIndexAt(row));
}

int HistoryListModel::rowOf(const QUuid &id) const
{
    const qsizetype index = m_workspace->displayedIndexOf(id);
    if (index < 0)
        return -1;
    const qsizetype pinned = m_workspace->displayedPinnedCount();
    if (index < pinned)
        return int(index + 1);
    // The inverse of displayedIndexAt(): index 2 with 2 pinned is row 4.
    return int(index + (pinned > 0 ? 2 : 1));
}

QString HistoryListModel::previewTitle(const HistoryEntry &entry, AppLanguage language)
{
    QString title = entry.refinedText.isEmpty() ? entry.rawText : entry.refinedText;
    // Only '\n' becomes a blank; other characters stay as stored.
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (title.isEmpty())
        return L10n::text(L10n::Key::historyPreviewEmpty, language);
    return title;
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RowKind kind = kindAt(index.row());
    switch (role) {
    case KindRole:
        return int(kind);
    case EntryIDRole:
        if (kind == RowKind::entry)
            return idAt(index.row());
        return {};
    case Qt::DisplayRole:
        if (kind == RowKind::pinnedHeader)
            return L10n::text(L10n::Key::historyPinned, m_language);
        if (kind == RowKind::recentHeader)
            return L10n::text(L10n::Key::historyRecent, m_language);
        // Reached only for entry rows within rowCount().
        return previewTitle(*entryAt(index.row()), m_language);
    default:
        return {};
    }
}
