#include "history/historyworkspace.h"

#include "common/workers.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historyselection.h"

#include <QHash>
#include <QThreadPool>

#include <cstring>

namespace {
// Entries folded at once on the main thread; more go to the pool.
constexpr qsizetype kFoldInPlace = 64;

bool sameText(const QString &a, const QString &b)
{
    return a.isSharedWith(b) || a == b;
}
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
    for (const HistoryEntry &entry : m_history->entries())
        m_storageIDs.append(entry.id);
    reload();
    refilter(false);
}

HistoryWorkspace::~HistoryWorkspace() = default;

QByteArray HistoryWorkspace::foldedTexts(const HistoryEntry &entry, const QLocale &locale)
{
    QByteArray folded = locale.toLower(entry.rawText).toUtf8();
    folded.append('\0');
    folded.append(locale.toLower(entry.refinedText).toUtf8());
    return folded;
}

void HistoryWorkspace::reload()
{
    QList<HistoryEntry> display = m_history->entriesForDisplay();
    // Folded texts of entries that stay are kept: ids never change their texts.
    QHash<QUuid, qsizetype> previous;
    previous.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        previous.insert(m_entries.at(i).id, i);

    QList<QByteArray> folded(display.size());
    qsizetype unfolded = 0;
    for (qsizetype i = 0; i < display.size(); ++i) {
        const HistoryEntry &entry = display.at(i);
        const auto found = previous.constFind(entry.id);
        if (found != previous.constEnd()) {
            const HistoryEntry &old = m_entries.at(*found);
            if (sameText(old.rawText, entry.rawText) && sameText(old.refinedText, entry.refinedText))
                folded[i] = m_folded.at(*found);
        }
        if (folded.at(i).isNull())
            ++unfolded;
    }
    m_entries = std::move(display);
    m_folded = std::move(folded);

    if (unfolded > kFoldInPlace) {
        indexInBackground();
    } else if (unfolded > 0) {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_folded.at(i).isNull())
                m_folded[i] = foldedTexts(m_entries.at(i), m_locale);
        }
    }
}

void HistoryWorkspace::indexInBackground()
{
    if (m_indexing)
        return;
    QList<qsizetype> pending;
    for (qsizetype i = 0; i < m_folded.size(); ++i) {
        if (m_folded.at(i).isNull())
            pending.append(i);
    }
    if (pending.isEmpty())
        return;
    m_indexing = true;
    // The list is shared, not copied: the main thread only ever replaces it.
    const QList<HistoryEntry> entries = m_entries;
    const QLocale locale = m_locale;
    Workers::run(
        m_pool, this,
        [entries, pending, locale] {
            QHash<QUuid, QByteArray> folded;
            folded.reserve(pending.size());
            for (qsizetype i : pending)
                folded.insert(entries.at(i).id, foldedTexts(entries.at(i), locale));
            return folded;
        },
        [this](const QHash<QUuid, QByteArray> &folded) {
            m_indexing = false;
            qsizetype stillUnfolded = 0;
            for (qsizetype i = 0; i < m_folded.size(); ++i) {
                if (!m_folded.at(i).isNull())
                    continue;
                const auto found = folded.constFind(m_entries.at(i).id);
                if (found != folded.constEnd())
                    m_folded[i] = *found;
                else
                    ++stillUnfolded;
            }
            if (stillUnfolded > 0)
                indexInBackground();
        });
}

bool HistoryWorkspace::matches(qsizetype index, const QByteArray &query)
{
    const HistoryEntry &entry = m_entries.at(index);
    // Until the index reaches this entry, fold it here.
    if (m_folded.at(index).isNull())
        m_folded[index] = foldedTexts(entry, m_locale);
    if (query.contains('\0')) {
        // Such a query could straddle the two texts in the folded form.
        const QString needle = QString::fromUtf8(query);
        return m_locale.toLower(entry.rawText).contains(needle) || m_locale.toLower(entry.refinedText).contains(needle);
    }
    const QByteArray &folded = m_folded.at(index);
    return memmem(folded.constData(), size_t(folded.size()), query.constData(), size_t(query.size())) != nullptr;
}

void HistoryWorkspace::refilter(bool incremental)
{
    QList<qsizetype> shown;
    if (m_query.isEmpty()) {
        shown.resize(m_entries.size());
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            shown[i] = i;
    } else if (incremental && !m_shownQuery.isEmpty() && m_query.contains(m_shownQuery)) {
        // A longer query can only narrow what the shorter one found.
        for (qsizetype i : std::as_const(m_shown)) {
            if (matches(i, m_query))
                shown.append(i);
        }
    } else {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (matches(i, m_query))
                shown.append(i);
        }
    }
    m_shown = std::move(shown);
    m_shownQuery = m_query;
    m_shownPinned = 0;
    while (m_shownPinned < m_shown.size() && m_entries.at(m_shown.at(m_shownPinned)).isPinned)
        ++m_shownPinned;
}

void HistoryWorkspace::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged(text);
    const QByteArray query = m_locale.toLower(text.trimmed()).toUtf8();
    if (query != m_query) {
        emit displayedEntriesAboutToChange();
        m_query = query;
        refilter(true);
        emit displayedEntriesChanged();
    }
    ensureFocusedEntryStillValid();
}

QList<HistoryEntry> HistoryWorkspace::displayedEntries() const
{
    QList<HistoryEntry> entries;
    entries.reserve(m_shown.size());
    for (qsizetype i : m_shown)
        entries.append(m_entries.at(i));
    return entries;
}

qsizetype HistoryWorkspace::displayedIndexOf(const QUuid &id) const
{
    if (id.isNull())
        return -1;
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        if (m_entries.at(m_shown.at(i)).id == id)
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
    setFocusedID(displayedEntry(0).id);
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
    for (qsizetype i : m_shown)
        ticked += m_selectedIDs.contains(m_entries.at(i).id) ? 1 : 0;
    if (ticked == 0)
        return Qt::Unchecked;
    return ticked == m_shown.size() ? Qt::Checked : Qt::PartiallyChecked;
}

void HistoryWorkspace::setAllDisplayedSelected(bool selected)
{
    QSet<QUuid> ids = m_selectedIDs;
    if (selected)
        ids.reserve(ids.size() + m_shown.size());
    for (qsizetype i : std::as_const(m_shown)) {
        if (selected)
            ids.insert(m_entries.at(i).id);
        else
            ids.remove(m_entries.at(i).id);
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
        setFocusedID(m_shown.isEmpty() ? QUuid() : displayedEntry(0).id);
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
    const qsizetype previousTotal = m_entries.size();
    emit displayedEntriesAboutToChange();
    reload();
    refilter(false);
    emit displayedEntriesChanged();
    if (m_entries.size() != previousTotal)
        emit totalCountChanged(m_entries.size());

    // Pinning reorders without changing the ids: nothing more to do then.
    QList<QUuid> ids;
    ids.reserve(m_entries.size());
    for (const HistoryEntry &entry : m_history->entries())
        ids.append(entry.id);
    if (ids == m_storageIDs)
        return;
    m_storageIDs = std::move(ids);
    const QSet<QUuid> remaining(m_storageIDs.cbegin(), m_storageIDs.cend());
    setSelectedIDs(m_selectedIDs & remaining);
    if (m_playback)
        m_playback->stopIfRemoved(remaining);
    ensureFocusedEntryStillValid();
}
