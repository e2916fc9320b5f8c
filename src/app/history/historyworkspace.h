#pragma once

#include "dictation/transcriptionhistory.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <string>

class HistoryAudioPlaybackController;
class HistorySelection;
class QThreadPool;

// The History page's state apart from its widgets: the search, the entries it
// displays, the multiple selection (ticked rows), the focused entry (kept in
// the Studio's HistorySelection) and the rules that keep focus and selection
// valid while the history and the search change. Main thread.
//
// Focus and selection are independent: searching may move the focus but never
// changes the selection, ticking never focuses and focusing never ticks.
class HistoryWorkspace : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QSet<QUuid> selectedIDs READ selectedIDs NOTIFY selectedIDsChanged)
    Q_PROPERTY(QUuid focusedID READ focusedID NOTIFY focusedIDChanged)

public:
    // `history`, `focus` and `playback` outlive the workspace. Search folds
    // case with `locale`; the search index of a long history is built on
    // `pool` (the global pool when none), and only once the search is used
    // (prepareSearch(), or a first query): it holds every transcript once
    // more, which a visit that only browses has no use for.
    HistoryWorkspace(TranscriptionHistory *history, HistorySelection *focus, HistoryAudioPlaybackController *playback,
                     const QLocale &locale = QLocale::system(), QThreadPool *pool = nullptr, QObject *parent = nullptr);
    ~HistoryWorkspace() override;

    // Search: trimmed of white space and line breaks; a blank query shows
    // everything. Otherwise an entry is shown when its raw or its refined text
    // contains the query, letters compared without case under the locale's
    // rules, diacritics significant.
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // The user has turned to the search (the field took the focus): the
    // index is built in the background from now on, so the first query finds
    // most of it ready.
    void prepareSearch();
    // Entries the search index holds so far.
    qsizetype indexedCount() const { return m_folded.size(); }

    // The displayed entries: the history's display order (pinned first, then
    // newer before older) filtered by the search. Pinned ones form a prefix.
    // Only ids are kept; an entry is made from the store when it is asked
    // for (the few that show are remembered until the history changes).
    qsizetype displayedCount() const { return m_shown.size(); }
    qsizetype displayedPinnedCount() const { return m_shownPinned; }
    QUuid displayedID(qsizetype index) const { return m_order.at(m_shown.at(index)); }
    HistoryEntry displayedEntry(qsizetype index) const;
    QList<HistoryEntry> displayedEntries() const;
    // -1 when not displayed.
    qsizetype displayedIndexOf(const QUuid &id) const;

    qsizetype totalCount() const { return m_order.size(); }
    bool historyIsEmpty() const { return m_order.isEmpty(); }

    // The focused id as the Studio holds it (null: none).
    QUuid focusedID() const;
    // What the detail panel shows: the focused entry when displayed, else the
    // first displayed entry, else nothing. Reads only.
    std::optional<HistoryEntry> focusedEntry() const;
    // A row click.
    void focusEntry(const QUuid &id);

    QSet<QUuid> selectedIDs() const { return m_selectedIDs; }
    bool isSelected(const QUuid &id) const { return m_selectedIDs.contains(id); }
    void setSelected(const QUuid &id, bool selected);
    // Whether the displayed entries are all, some or none ticked.
    Qt::CheckState displayedSelectionState() const;
    // Ticks (or unticks) every displayed entry; others keep their state.
    void setAllDisplayedSelected(bool selected);

    bool canExportSelected() const { return !m_selectedIDs.isEmpty(); }
    bool canExportAll() const { return !m_order.isEmpty(); }
    bool canDeleteSelected() const { return !m_selectedIDs.isEmpty(); }
    bool canClearAll() const { return !m_order.isEmpty(); }
    // The ticked entries (hidden by the search or not) in display order.
    QList<HistoryEntry> selectedEntries() const;
    // Every stored entry in display order, whatever the search shows.
    QList<HistoryEntry> allEntries() const;

    void togglePin(const QUuid &id);
    // The row's delete: no confirmation. Playback of it stops first.
    void deleteEntry(const QUuid &id);
    // Deletes the ticked entries and empties the selection.
    void deleteSelected();
    // The confirmed Clear All: empties the history, the selection and the focus.
    void clearAll();

    // The page came on screen / left it.
    void appear();
    void disappear();

    // The focus rule: none when nothing is displayed; kept when the focused
    // entry is displayed; otherwise the first displayed entry.
    void ensureFocusedEntryStillValid();

    // What the search compares: both transcripts lower-cased under the
    // locale, as UTF-8, raw and refined apart so no match spans the two. The
    // refined text is mostly the raw one with fillers gone, so it is kept as
    // the edits that make it from the folded raw text when that is shorter.
    struct FoldedTexts
    {
        QByteArray raw;
        QByteArray refined; // or the edits from `raw`
        bool refinedIsEdits = false;
    };
    static FoldedTexts foldedTexts(const HistoryEntry &entry, const QLocale &locale);

signals:
    void searchTextChanged(const QString &text);
    // Around every change of the displayed entries (content, order or pins).
    void displayedEntriesAboutToChange();
    void displayedEntriesChanged();
    void selectedIDsChanged();
    void focusedIDChanged(const QUuid &id);
    // The number of stored entries changed.
    void totalCountChanged(qsizetype count);

private:
    void onEntriesChanged();
    void reload();
    void refilter(bool incremental);
    // Folds the few entries the index lacks at once, or hands a long run of
    // them to the pool.
    void indexMissing();
    // Folds, here and now, what the index does not hold yet of these display
    // positions.
    void foldMissing(const QList<qsizetype> &positions);
    bool matches(qsizetype position, const QByteArray &query) const;
    // Hands the next entries the index lacks to the pool, a chunk per turn of
    // the event loop, so the store makes them a few at a time.
    void indexNextChunk();
    HistoryEntry cachedEntry(const QUuid &id) const;
    void setFocusedID(const QUuid &id);
    void setSelectedIDs(QSet<QUuid> ids);
    void stopPlaybackIfAmong(const QSet<QUuid> &ids);

    TranscriptionHistory *m_history;
    HistorySelection *m_focus;
    HistoryAudioPlaybackController *m_playback;
    QLocale m_locale;
    QThreadPool *m_pool;

    QString m_searchText;
    QByteArray m_query;      // folded, trimmed
    QByteArray m_shownQuery; // the query m_shown was filtered with
    QList<QUuid> m_order;                   // every stored entry, display order
    qsizetype m_pinnedTotal = 0;            // how many of them are pinned (a prefix)
    QSet<QUuid> m_ids;                      // the same ids, to tell a change of them
    bool m_searchPrepared = false;
    QHash<QUuid, FoldedTexts> m_folded;     // foldedTexts() of the indexed entries
    mutable std::string m_refinedScratch;   // a refined text rebuilt from its edits
    mutable QHash<QUuid, HistoryEntry> m_entryCache;
    QList<qsizetype> m_shown;               // positions in m_order
    qsizetype m_shownPinned = 0;
    QSet<QUuid> m_selectedIDs;
    QSet<QUuid> m_indexing;                 // ids being folded on the pool
    int m_indexJobs = 0;
};
