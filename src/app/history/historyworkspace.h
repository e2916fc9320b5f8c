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

#include <memory>
#include <optional>
#include <vector>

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
    Q_PROPERTY(bool searching READ isSearching NOTIFY searchingChanged)

public:
    // `history`, `focus` and `playback` outlive the workspace. Search folds
    // case with `locale`; a search through more text than a keystroke may
    // take runs on `pool`, spread over its threads (when none, on a pool of
    // the workspace's own whose threads give way to the app's others).
    HistoryWorkspace(TranscriptionHistory *history, HistorySelection *focus, HistoryAudioPlaybackController *playback,
                     const QLocale &locale = QLocale::system(), QThreadPool *pool = nullptr, QObject *parent = nullptr);
    ~HistoryWorkspace() override;

    // Search: trimmed of white space and line breaks; a blank query shows
    // everything. Otherwise an entry is shown when its raw or its refined text
    // contains the query, letters compared without case under the locale's
    // rules, diacritics significant. A long history is searched on the
    // pool: the list goes on showing what it showed until the matches come;
    // a newer query drops an older one still under way, or narrows what that
    // one finds when it only adds to it.
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // A search is under way: the displayed entries are not yet those of the
    // search text.
    bool isSearching() const { return m_run != nullptr; }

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

signals:
    void searchTextChanged(const QString &text);
    // Around every change of the displayed entries (content, order or pins).
    void displayedEntriesAboutToChange();
    void displayedEntriesChanged();
    void selectedIDsChanged();
    void focusedIDChanged(const QUuid &id);
    void searchingChanged(bool searching);
    // The number of stored entries changed.
    void totalCountChanged(qsizetype count);

private:
    struct SearchRun;

    void onEntriesChanged();
    void reload();
    // Searches for m_query; `restart` when the search under way read the
    // history before its last change.
    void search(bool restart = false);
    // Looks for m_query among these display positions: at once when they
    // hold little text, else on the pool.
    void searchAmong(QList<qsizetype> candidates);
    void finishSearch(const std::shared_ptr<SearchRun> &run);
    // The search under way (none: nullptr); an earlier one is dropped.
    void setRun(std::shared_ptr<SearchRun> run);
    void showMatches(QList<qsizetype> shown, const QByteArray &query);
    // 0 to the number of stored entries: every display position.
    QList<qsizetype> allPositions() const;
    HistoryEntry cachedEntry(const QUuid &id) const;
    void setFocusedID(const QUuid &id);
    void setSelectedIDs(QSet<QUuid> ids);
    void stopPlaybackIfAmong(const QSet<QUuid> &ids);

    TranscriptionHistory *m_history;
    HistorySelection *m_focus;
    HistoryAudioPlaybackController *m_playback;
    QLocale m_locale;
    QByteArray m_caseLocale;
    QThreadPool *m_pool;
    std::unique_ptr<QThreadPool> m_ownPool;

    QString m_searchText;
    QByteArray m_query;      // HistoryTextMatcher::foldQuery() of the search text
    QByteArray m_shownQuery; // the query m_shown was filtered with
    QList<QUuid> m_order;                   // every stored entry, display order
    // The records as the store held them at the last change, and where each
    // of m_order lies among them: what a search reads on the pool.
    HistorySnapshot m_records;
    std::shared_ptr<const std::vector<qsizetype>> m_storageOrder;
    qsizetype m_pinnedTotal = 0;            // how many of them are pinned (a prefix)
    QSet<QUuid> m_ids;                      // the same ids, to tell a change of them
    mutable QHash<QUuid, HistoryEntry> m_entryCache;
    QList<qsizetype> m_shown;               // positions in m_order
    qsizetype m_shownPinned = 0;
    QSet<QUuid> m_selectedIDs;
    std::shared_ptr<SearchRun> m_run;       // the search under way
};
