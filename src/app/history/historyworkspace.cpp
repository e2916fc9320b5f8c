#include "history/historyworkspace.h"

#include "common/workers.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historyselection.h"
#include "history/historytextmatcher.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <numeric>

#include <sys/resource.h>
#include <unistd.h>

namespace {
// Text looked through on the main thread within a keystroke (about a
// millisecond's worth); a search through more runs on the pool.
constexpr std::size_t kSearchInPlaceBytes = 512 * 1024;
// Entries a pool thread takes at a time: small enough that the threads end
// together and a dropped search stops soon, large enough to cost nothing.
constexpr std::size_t kSearchChunk = 256;
// Entries made for rows and the detail (a screenful and then some), kept
// until the history changes.
constexpr qsizetype kEntryCacheLimit = 128;
} // namespace

// One search: the entries it looks through and what it finds, chunk by
// chunk. Pool threads take the chunks in turn; the main thread puts the
// matches together once every thread is done, unless a newer search or a
// change of the history has dropped it meanwhile.
struct HistoryWorkspace::SearchRun
{
    HistorySnapshot records;
    std::shared_ptr<const std::vector<qsizetype>> storageOrder;
    QList<qsizetype> candidates; // display positions, ascending
    QByteArray caseLocale;
    QByteArray query;
    std::vector<std::vector<qsizetype>> found; // per chunk
    std::atomic<std::size_t> nextChunk{0};
    std::atomic<bool> dropped{false};
    int threadsRunning = 0; // main thread
    bool giveWay = false;

    std::size_t chunkCount() const { return (std::size_t(candidates.size()) + kSearchChunk - 1) / kSearchChunk; }

    // Looks through chunks until none is left or the search is dropped.
    void work()
    {
        if (giveWay) {
            // Works around Qt's thread priorities, which on Linux do nothing
            // below normal but IdlePriority (SCHED_IDLE), and that starved a
            // search of 100,000 entries to 0.6–2.3 s on a busy machine. With
            // every core's search at normal priority on a machine under a
            // load of 20, the main thread waited up to 0.5 s for a turn
            // between two keystrokes (its own work in it under 5 ms); nice
            // 19, as desktop indexers run, lets it in first. On a half-busy
            // machine the two measure alike. A pool thread of our own keeps
            // it.
            thread_local bool niced = false;
            if (!niced)
                setpriority(PRIO_PROCESS, id_t(gettid()), 19);
            niced = true;
        }
        HistoryTextMatcher matcher(caseLocale, query);
        for (;;) {
            const std::size_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= found.size() || dropped.load(std::memory_order_relaxed))
                return;
            const qsizetype begin = qsizetype(chunk * kSearchChunk);
            const qsizetype end = std::min(candidates.size(), begin + qsizetype(kSearchChunk));
            for (qsizetype i = begin; i < end; ++i) {
                const qsizetype position = candidates.at(i);
                if (matcher.matches(records.at((*storageOrder)[std::size_t(position)])))
                    found[chunk].push_back(position);
            }
        }
    }

    QList<qsizetype> matches() const
    {
        QList<qsizetype> all;
        for (const std::vector<qsizetype> &chunk : found)
            all.append(QList<qsizetype>(chunk.cbegin(), chunk.cend()));
        return all;
    }
};

HistoryWorkspace::HistoryWorkspace(TranscriptionHistory *history, HistorySelection *focus,
                                   HistoryAudioPlaybackController *playback, const QLocale &locale, QThreadPool *pool,
                                   QObject *parent)
    : QObject(parent)
    , m_history(history)
    , m_focus(focus)
    , m_playback(playback)
    , m_locale(locale)
    , m_caseLocale(HistoryTextMatcher::caseLocale(locale))
    , m_pool(pool)
{
    if (!m_pool) {
        // Searching a long history takes every core for a moment: its
        // threads give way to the main thread (see SearchRun::work()).
        m_ownPool = std::make_unique<QThreadPool>();
        m_pool = m_ownPool.get();
    }
    connect(m_history, &TranscriptionHistory::entriesChanged, this, &HistoryWorkspace::onEntriesChanged);
    connect(m_focus, &HistorySelection::selectedEntryIDChanged, this, &HistoryWorkspace::focusedIDChanged);
    reload();
    m_shown = allPositions();
    m_shownPinned = m_pinnedTotal;
}

HistoryWorkspace::~HistoryWorkspace()
{
    if (m_run)
        m_run->dropped.store(true, std::memory_order_relaxed);
}

HistoryEntry HistoryWorkspace::cachedEntry(const QUuid &id) const
{
    const auto found = m_entryCache.constFind(id);
    if (found != m_entryCache.constEnd())
        return *found;
    std::optional<HistoryEntry> made = m_history->entry(id);
    if (!made) {
        HistoryEntry gone;
        gone.id = id;
        return gone;
    }
    if (m_entryCache.size() >= kEntryCacheLimit)
        m_entryCache.clear();
    m_entryCache.insert(id, *made);
    return *made;
}

void HistoryWorkspace::reload()
{
    m_records = m_history->snapshot();
    auto storageOrder = std::make_shared<std::vector<qsizetype>>(m_history->displayOrder());
    m_order.clear();
    m_order.reserve(qsizetype(storageOrder->size()));
    for (const qsizetype index : *storageOrder)
        m_order.append(m_records.at(index).id);
    m_storageOrder = std::move(storageOrder);
    m_entryCache.clear();
    m_ids = QSet<QUuid>(m_order.cbegin(), m_order.cend());

    // The pinned entries lead the display order: find where they end.
    const auto firstUnpinned = std::partition_point(
        m_storageOrder->cbegin(), m_storageOrder->cend(),
        [this](qsizetype index) { return m_records.at(index).has(HistoryRecord::pinned); });
    m_pinnedTotal = qsizetype(firstUnpinned - m_storageOrder->cbegin());
}

QList<qsizetype> HistoryWorkspace::allPositions() const
{
    QList<qsizetype> all(m_order.size());
    std::iota(all.begin(), all.end(), qsizetype(0));
    return all;
}

void HistoryWorkspace::setRun(std::shared_ptr<SearchRun> run)
{
    if (m_run)
        m_run->dropped.store(true, std::memory_order_relaxed);
    const bool wasSearching = isSearching();
    m_run = std::move(run);
    if (isSearching() != wasSearching)
        emit searchingChanged(isSearching());
}

void HistoryWorkspace::search(bool restart)
{
    // A longer query than the one under way waits for it, then narrows
    // what it found (finishSearch()): typing faster than a search ends
    // wastes none of it.
    if (!restart && m_run && !m_query.isEmpty() && m_query.contains(m_run->query))
        return;
    // What a search under way finds is of no use from now on.
    if (m_run)
        m_run->dropped.store(true, std::memory_order_relaxed);
    if (m_query == m_shownQuery) {
        // Typed back to what the list shows.
        setRun(nullptr);
        ensureFocusedEntryStillValid();
        return;
    }
    if (m_query.isEmpty()) {
        showMatches(allPositions(), m_query);
        setRun(nullptr);
        return;
    }
    if (!m_shownQuery.isEmpty() && m_query.contains(m_shownQuery)) {
        // A longer query can only narrow what the shorter one found.
        searchAmong(m_shown);
    } else {
        searchAmong(allPositions());
    }
}

void HistoryWorkspace::searchAmong(QList<qsizetype> candidates)
{
    auto run = std::make_shared<SearchRun>();
    run->records = m_records;
    run->storageOrder = m_storageOrder;
    run->caseLocale = m_caseLocale;
    run->query = m_query;
    run->candidates = std::move(candidates);
    run->found.resize(run->chunkCount());

    std::size_t bytes = 0;
    for (qsizetype i = 0; i < run->candidates.size() && bytes <= kSearchInPlaceBytes; ++i) {
        const HistoryRecord &record = m_records.at((*m_storageOrder)[std::size_t(run->candidates.at(i))]);
        bytes += record.rawText.size + record.refinedText.size;
    }
    if (bytes <= kSearchInPlaceBytes) {
        run->work();
        showMatches(run->matches(), m_query);
        setRun(nullptr);
        return;
    }

    run->giveWay = m_ownPool != nullptr;
    run->threadsRunning = int(std::min<std::size_t>(std::size_t(std::max(1, m_pool->maxThreadCount())),
                                                    run->found.size()));
    for (int thread = 0; thread < run->threadsRunning; ++thread)
        Workers::run(m_pool, this, [run] { run->work(); }, [this, run] { finishSearch(run); });
    setRun(std::move(run));
}

void HistoryWorkspace::finishSearch(const std::shared_ptr<SearchRun> &run)
{
    if (--run->threadsRunning > 0 || run != m_run)
        return;
    if (run->query != m_query) {
        // Typed on meanwhile (search()): what it found holds what is
        // looked for now.
        searchAmong(run->matches());
        return;
    }
    showMatches(run->matches(), run->query);
    if (m_run == run)
        setRun(nullptr);
}

void HistoryWorkspace::showMatches(QList<qsizetype> shown, const QByteArray &query)
{
    emit displayedEntriesAboutToChange();
    m_shown = std::move(shown);
    m_shownQuery = query;
    m_shownPinned = std::lower_bound(m_shown.cbegin(), m_shown.cend(), m_pinnedTotal) - m_shown.cbegin();
    emit displayedEntriesChanged();
    ensureFocusedEntryStillValid();
}

void HistoryWorkspace::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged(text);
    const QByteArray query = HistoryTextMatcher::foldQuery(text, m_locale);
    if (query == m_query) {
        ensureFocusedEntryStillValid();
        return;
    }
    m_query = query;
    search();
}

HistoryEntry HistoryWorkspace::displayedEntry(qsizetype index) const
{
    return cachedEntry(displayedID(index));
}

QList<HistoryEntry> HistoryWorkspace::displayedEntries() const
{
    QSet<QUuid> ids;
    for (qsizetype position : m_shown)
        ids.insert(m_order.at(position));
    // The store hands them in display order, which the search keeps.
    return m_history->entries(ids);
}

qsizetype HistoryWorkspace::displayedIndexOf(const QUuid &id) const
{
    if (id.isNull())
        return -1;
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        if (m_order.at(m_shown.at(i)) == id)
            return i;
    }
    return -1;
}

QUuid HistoryWorkspace::focusedID() const
{
    return m_focus->selectedEntryID();
}

std::optional<HistoryEntry> HistoryWorkspace::focusedEntry() const
{
    const qsizetype index = displayedIndexOf(focusedID());
    if (index >= 0)
        return displayedEntry(index);
    if (!m_shown.isEmpty())
        return displayedEntry(0);
    return std::nullopt;
}

void HistoryWorkspace::focusEntry(const QUuid &id)
{
    setFocusedID(id);
}

void HistoryWorkspace::setFocusedID(const QUuid &id)
{
    m_focus->setSelectedEntryID(id);
}

void HistoryWorkspace::ensureFocusedEntryStillValid()
{
    if (m_shown.isEmpty()) {
        setFocusedID(QUuid());
        return;
    }
    if (displayedIndexOf(focusedID()) >= 0)
        return;
    setFocusedID(displayedID(0));
}

void HistoryWorkspace::setSelectedIDs(QSet<QUuid> ids)
{
    if (ids == m_selectedIDs)
        return;
    m_selectedIDs = std::move(ids);
    emit selectedIDsChanged();
}

void HistoryWorkspace::setSelected(const QUuid &id, bool selected)
{
    if (selected == m_selectedIDs.contains(id))
        return;
    if (selected)
        m_selectedIDs.insert(id);
    else
        m_selectedIDs.remove(id);
    emit selectedIDsChanged();
}

Qt::CheckState HistoryWorkspace::displayedSelectionState() const
{
    if (m_selectedIDs.isEmpty() || m_shown.isEmpty())
        return Qt::Unchecked;
    qsizetype ticked = 0;
    for (qsizetype position : m_shown)
        ticked += m_selectedIDs.contains(m_order.at(position)) ? 1 : 0;
    if (ticked == 0)
        return Qt::Unchecked;
    return ticked == m_shown.size() ? Qt::Checked : Qt::PartiallyChecked;
}

void HistoryWorkspace::setAllDisplayedSelected(bool selected)
{
    QSet<QUuid> ids = m_selectedIDs;
    if (selected)
        ids.reserve(ids.size() + m_shown.size());
    for (qsizetype position : std::as_const(m_shown)) {
        if (selected)
            ids.insert(m_order.at(position));
        else
            ids.remove(m_order.at(position));
    }
    setSelectedIDs(std::move(ids));
}

QList<HistoryEntry> HistoryWorkspace::selectedEntries() const
{
    return m_history->entries(m_selectedIDs);
}

QList<HistoryEntry> HistoryWorkspace::allEntries() const
{
    return m_history->entriesForDisplay();
}

void HistoryWorkspace::togglePin(const QUuid &id)
{
    m_history->togglePin(id);
}

void HistoryWorkspace::stopPlaybackIfAmong(const QSet<QUuid> &ids)
{
    if (m_playback && !m_playback->playingEntryID().isNull() && ids.contains(m_playback->playingEntryID()))
        m_playback->stopPlayback();
}

void HistoryWorkspace::deleteEntry(const QUuid &id)
{
    stopPlaybackIfAmong({ id });
    m_history->deleteEntry(id);
    setSelected(id, false);
    if (focusedID() == id)
        setFocusedID(m_shown.isEmpty() ? QUuid() : displayedID(0));
}

void HistoryWorkspace::deleteSelected()
{
    if (m_selectedIDs.isEmpty())
        return;
    const QSet<QUuid> ids = m_selectedIDs;
    stopPlaybackIfAmong(ids);
    m_history->deleteEntries(ids);
    setSelectedIDs({});
    ensureFocusedEntryStillValid();
}

void HistoryWorkspace::clearAll()
{
    if (m_playback)
        m_playback->stopPlayback();
    m_history->clear();
    setSelectedIDs({});
    setFocusedID(QUuid());
}

void HistoryWorkspace::appear()
{
    ensureFocusedEntryStillValid();
}

void HistoryWorkspace::disappear()
{
    if (m_playback)
        m_playback->stopPlayback();
}

void HistoryWorkspace::onEntriesChanged()
{
    const qsizetype previousTotal = m_order.size();
    const QSet<QUuid> previousIDs = m_ids;
    QSet<QUuid> wasShown;
    if (!m_shownQuery.isEmpty()) {
        wasShown.reserve(m_shown.size());
        for (const qsizetype position : std::as_const(m_shown))
            wasShown.insert(m_order.at(position));
    }
    reload();

    // What the list showed stays, in its new place; only new entries are
    // tested (ids never change their texts). A search under way read the
    // list as it was: it starts again.
    QList<qsizetype> shown;
    if (m_shownQuery.isEmpty()) {
        shown = allPositions();
    } else {
        HistoryTextMatcher matcher(m_caseLocale, m_shownQuery);
        for (qsizetype i = 0; i < m_order.size(); ++i) {
            const QUuid &id = m_order.at(i);
            if (previousIDs.contains(id) ? wasShown.contains(id)
                                         : matcher.matches(m_records.at((*m_storageOrder)[std::size_t(i)])))
                shown.append(i);
        }
    }
    emit displayedEntriesAboutToChange();
    m_shown = std::move(shown);
    m_shownPinned = std::lower_bound(m_shown.cbegin(), m_shown.cend(), m_pinnedTotal) - m_shown.cbegin();
    emit displayedEntriesChanged();
    if (isSearching())
        search(true);
    if (m_order.size() != previousTotal)
        emit totalCountChanged(m_order.size());

    // Pinning reorders without changing the ids: nothing more to do then.
    if (m_ids == previousIDs)
        return;
    setSelectedIDs(m_selectedIDs & m_ids);
    if (m_playback)
        m_playback->stopIfRemoved(m_ids);
    ensureFocusedEntryStillValid();
}
