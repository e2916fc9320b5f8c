#pragma once

#include "common/applanguage.h"
#include "dictation/transcriptionhistory.h"

#include <QAbstractListModel>

#include <optional>

class HistoryWorkspace;

// The rows of the History list: the displayed entries in their Pinned and
// Recent sections, each section under a header row when it has entries.
// Rows are made from the workspace's displayed entries when asked, so the
// list never holds a copy that could disagree with the store.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class RowKind { pinnedHeader, recentHeader, entry };
    enum Role { KindRole = Qt::UserRole + 1, EntryIDRole };

    explicit HistoryListModel(HistoryWorkspace *workspace, QObject *parent = nullptr);

    // Header titles follow it.
    void setLanguage(AppLanguage language);
    AppLanguage language() const { return m_language; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    RowKind kindAt(int row) const;
    // Nothing for a header row.
    std::optional<HistoryEntry> entryAt(int row) const;
    QUuid idAt(int row) const;
    // -1 when the entry is not displayed.
    int rowOf(const QUuid &id) const;

    // The row title: the refined text, else the raw text, its line breaks as
    // blanks; "(empty transcript)" when both are empty. Not trimmed.
    static QString previewTitle(const HistoryEntry &entry, AppLanguage language);

private:
    // Where the Recent header sits, or -1; the Pinned header is row 0 when
    // there are pinned rows.
    int recentHeaderRow() const;
    // The displayed index of an entry row.
    qsizetype displayedIndexAt(int row) const;

    HistoryWorkspace *m_workspace;
    AppLanguage m_language = AppLanguage::ro;
};
