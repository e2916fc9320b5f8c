#include "history/historyworkspace.h"

#include "common/workers.h"
#include "dictation/historyrecords.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historyselection.h"

#include <QThread>
#include <QThreadPool>

#include <cstring>

namespace {
// New entries folded at once on the main thread; more go to the pool.
constexpr qsizetype kFoldInPlace = 64;
// Entries the store makes for the index in one turn of the event loop: the
// fewer in flight, the less memory the index takes while it is built.
constexpr qsizetype kIndexChunk = 250;
// Entries made for rows and the detail (a screenful and then some), kept
// until the history changes.
constexpr qsizetype kEntryCacheLimit = 128;
} // namespace

HistoryWorkspace::HistoryWorkspace(TranscriptionHistory *history, HistorySelection *focus,
                                   HistoryAudioPlaybackController *playback, const QLocale &locale, QThreadPool *pool,
                                   QObject *parent)
    : QObject(parent)
    , m_history(history)
    , m_focus(focus)
    , m_playback(playback)
    , m_locale(locale)
    , m_pool(pool ? pool : QThreadPool::globalInstance())
{
    connect(m_history, &TranscriptionHistory::entriesChanged, this, &HistoryWorkspace::onEntriesChanged);
    connect(m_focus, &HistorySelection::selectedEntryIDChanged, this, &HistoryWorkspace::focusedIDChanged);
    reload();
    refilter(false);
}

HistoryWorkspace::~HistoryWorkspace() = default;

HistoryWorkspace::FoldedTexts HistoryWorkspace::foldedTexts(const HistoryEntry &entry, const QLocale &locale)
{
    FoldedTexts folded;
    folded.raw = locale.toLower(entry.rawText).toUtf8();
    const QByteArray refined = locale.toLower(entry.refinedText).toUtf8();
    std::string edits;
    if (HistoryRecords::makeEdits(std::string_view(folded.raw.constData(), size_t(folded.raw.size())),
                                  std::string_view(refined.constData(), size_t(refined.size())), &edits)) {
        folded.refined = QByteArray(edits.data(), qsizetype(edits.size()));
        folded.refinedIsEdits = true;
    } else {
        folded.refined = refined;
    }
    return folded;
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
    m_order = m_history->idsForDisplay();
    m_entryCache.clear();
    m_ids = QSet<QUuid>(m_order.cbegin(), m_order.cend());

    // The pinned entries lead the display order: find where they end.
    qsizetype low = 0;
    qsizetype high = m_order.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (cachedEntry(m_order.at(middle)).isPinned)
            low = middle + 1;
        else
            high = middle;
    }
    m_pinnedTotal = low;

    // Folded texts of entries that stay are kept: ids never change their texts.
    if (m_folded.size() > m_ids.size())
        m_folded.removeIf([this](const auto &item) { return !m_ids.contains(item.key()); });
    if (m_searchPrepared)
        indexMissing();
}

void HistoryWorkspace::indexMissing()
{
    QList<qsizetype> missing;
    for (qsizetype i = 0; i < m_order.size() && missing.size() <= kFoldInPlace; ++i) {
        if (!m_folded.contains(m_order.at(i)))
            missing.append(i);
    }
    if (missing.size() > kFoldInPlace)
        Workers::post(this, [this] { indexNextChunk(); });
    else
        foldMissing(missing);
}

void HistoryWorkspace::prepareSearch()
{
    if (m_searchPrepared)
        return;
    m_searchPrepared = true;
    indexMissing();
}

void HistoryWorkspace::foldMissing(const QList<qsizetype> &positions)
{
    QSet<QUuid> ids;
    for (qsizetype position : positions) {
        const QUuid &id = m_order.at(position);
        if (!m_folded.contains(id))
            ids.insert(id);
    }
    if (ids.isEmpty())
        return;
    const QList<HistoryEntry> entries = m_history->entries(ids);
    for (const HistoryEntry &entry : entries)
        m_folded.insert(entry.id, foldedTexts(entry, m_locale));
}

void HistoryWorkspace::indexNextChunk()
{
    const int maxJobs = qBound(1, QThread::idealThreadCount() - 1, 4);
    if (m_indexJobs >= maxJobs)
        return;
    QSet<QUuid> chunk;
    bool more = false;
    for (const QUuid &id : std::as_const(m_order)) {
        if (m_folded.contains(id) || m_indexing.contains(id))
            continue;
        if (chunk.size() == kIndexChunk) {
            more = true;
            break;
        }
        chunk.insert(id);
    }
    if (chunk.isEmpty())
        return;
    m_indexing.unite(chunk);
    ++m_indexJobs;
    const QList<HistoryEntry> entries = m_history->entries(chunk);
    const QLocale locale = m_locale;
    Workers::run(
        m_pool, this,
        [entries, locale] {
            QHash<QUuid, FoldedTexts> folded;
            folded.reserve(entries.size());
            for (const HistoryEntry &entry : entries)
                folded.insert(entry.id, foldedTexts(entry, locale));
            return folded;
        },
        [this, chunk](const QHash<QUuid, FoldedTexts> &folded) {
            --m_indexJobs;
            m_indexing.subtract(chunk);
            for (auto item = folded.cbegin(); item != folded.cend(); ++item) {
                if (m_ids.contains(item.key()))
                    m_folded.insert(item.key(), item.value());
            }
            indexNextChunk();
        });
    if (more)
        Workers::post(this, [this] { indexNextChunk(); });
}

bool HistoryWorkspace::matches(qsizetype position, const QByteArray &query) const
{
    const auto folded = m_folded.constFind(m_order.at(position));
    if (folded == m_folded.constEnd())
        return false;
    auto contains = [&query](const char *text, size_t size) {
        return memmem(text, size, query.constData(), size_t(query.size())) != nullptr;
    };
    if (contains(folded->raw.constData(), size_t(folded->raw.size())))
        return true;
    if (!folded->refinedIsEdits)
        return contains(folded->refined.constData(), size_t(folded->refined.size()));
    HistoryRecords::applyEdits(std::string_view(folded->raw.constData(), size_t(folded->raw.size())),
                               std::string_view(folded->refined.constData(), size_t(folded->refined.size())),
                               &m_refinedScratch);
    return contains(m_refinedScratch.data(), m_refinedScratch.size());
}

void HistoryWorkspace::refilter(bool incremental)
{
    QList<qsizetype> shown;
    if (m_query.isEmpty()) {
        shown.resize(m_order.size());
        for (qsizetype i = 0; i < m_order.size(); ++i)
            shown[i] = i;
    } else {
        QList<qsizetype> candidates;
        if (incremental && !m_shownQuery.isEmpty() && m_query.contains(m_shownQuery)) {
            // A longer query can only narrow what the shorter one found.
            candidates = m_shown;
        } else {
            candidates.resize(m_order.size());
            for (qsizetype i = 0; i < m_order.size(); ++i)
                candidates[i] = i;
        }
        // Until the index holds them, the entries searched are folded here.
        QList<qsizetype> missing;
        for (qsizetype position : std::as_const(candidates)) {
            if (!m_folded.contains(m_order.at(position)))
                missing.append(position);
        }
        foldMissing(missing);
        for (qsizetype position : std::as_const(candidates)) {
            if (matches(position, m_query))
                shown.append(position);
        }
    }
    m_shown = std::move(shown);
    m_shownQuery = m_query;
    m_shownPinned = 0;
    while (m_shownPinned < m_shown.size() && m_shown.at(m_shownPinned) < m_pinnedTotal)
        ++m_shownPinned;
}

void HistoryWorkspace::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged(text);
    // A NUL cannot be typed; one that comes in otherwise is no part of the query.
    QByteArray query = m_locale.toLower(text.trimmed()).toUtf8();
    query.replace('\0', QByteArray());
    if (!query.isEmpty())
        prepareSearch();
    if (query != m_query) {
        emit displayedEntriesAboutToChange();
        m_query = query;
        refilter(true);
        emit displayedEntriesChanged();
    }
    ensureFocusedEntryStillValid();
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
    emit displayedEntriesAboutToChange();
    reload();
    refilter(false);
    emit displayedEntriesChanged();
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
