/*
 * Keeps the dictation history in a HistoryRecords store that is loaded from one JSON file and
 * saved through HistorySaver after each change. Each change finds its records by id, alters the
 * store, emits entriesChanged and then calls save(). Before writing, save() moves aside a file
 * that load() could not read, and it skips the write when that rename fails. The display queries
 * go through the store's displayOrder(), while decode and encode turn bytes into entries and back
 * with the JSON reader and writer.
 */
#include "dictation/transcriptionhistory.h"

#include "common/murmologging.h"
#include "dictation/historyjsonreader.h"
#include "dictation/historyjsonwriter.h"
#include "dictation/historysaver.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <utility>

// Reads into a fresh local store, so a failed read leaves nothing behind; the reader fills
// problem.
std::optional<QList<HistoryEntry>> TranscriptionHistory::decode(const QByteArray &bytes, QString *problem)
{
    HistoryRecords records;
    if (!HistoryJsonReader::read(bytes, &records, problem))
        return std::nullopt;
    return records.entries();
}

// Prepending from the back keeps the input order: for entries A, B, C the store gets C, then B
// before it, then A, giving A, B, C.
QByteArray TranscriptionHistory::encode(const QList<HistoryEntry> &entries)
{
    HistoryRecords records;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
        records.prepend(*it);
    return HistoryJsonWriter::encode(records.snapshot());
}

TranscriptionHistory::TranscriptionHistory(const QString &storagePath, QObject *parent)
    : QObject(parent), m_storagePath(storagePath), m_saver(std::make_unique<HistorySaver>(storagePath))
{
    // mkpath creates every missing parent, so a fresh data folder works; its result is not
    // checked.
    QDir().mkpath(QFileInfo(m_storagePath).absolutePath());
    load();
}

// The saver writes what it still has before it goes.
TranscriptionHistory::~TranscriptionHistory() = default;

void TranscriptionHistory::flush()
{
    m_saver->flush();
}

QString TranscriptionHistory::defaultStoragePath()
{
    // When the platform reports no writable data location, the folder under the home directory is
    // used instead.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Murmo/history.json");
}

void TranscriptionHistory::load()
{
    const QFileInfo info(m_storagePath);
    // A dangling symlink still counts as a file. exists() follows the link and reports false, but
    // isSymLink() does not, so the link is read and fails rather than being replaced quietly.
    if (!info.exists() && !info.isSymLink())
        return;

    // The flag is what save() checks before any write.
    const auto unreadable = [this](const QString &why) {
        m_unreadableFileOnDisk = true;
        qCWarning(lcHistory).noquote() << QStringLiteral("history.json could not be read (%1); it will be kept aside "
                                               "before anything new is saved")
                                    .arg(why);
    };

    QString problem;
    // Reads straight into m_records; a missing file has already returned above with the store
    // empty.
    if (!HistoryJsonReader::readFile(m_storagePath, &m_records, &problem))
        return unreadable(problem);
}

bool TranscriptionHistory::setAsideUnreadableFile()
{
    const QFileInfo info(m_storagePath);
    if (!info.exists() && !info.isSymLink()) {
        m_unreadableFileOnDisk = false; // gone meanwhile: nothing left to protect
        return true;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_storagePath + QStringLiteral(".corrupt-") + stamp;
    // The stamp only goes down to the second, so two set-asides in one second collide. The loop
    // then tries <stamp>-2, <stamp>-3 and so on until a name is free, checking links too, so a
    // dangling link is never renamed over.
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = m_storagePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    // On failure the flag stays set, so every later save tries again and none writes over the
    // damaged file.
    if (!QFile::rename(m_storagePath, target)) {
        qCWarning(lcHistory).noquote() << QStringLiteral("history.json could not be read and could not be kept aside "
                                               "as %1; not saving over it")
                                    .arg(QFileInfo(target).fileName());
        return false;
    }
    qCWarning(lcHistory).noquote() << QStringLiteral("the unreadable history.json was kept as %1")
                                .arg(QFileInfo(target).fileName());
    m_unreadableFileOnDisk = false;
    // Kept for setAsidePath(); a later set-aside replaces it.
    m_setAsidePath = target;
    return true;
}

void TranscriptionHistory::save()
{
    // setAsideUnreadableFile runs only while the flag is set. When the rename fails this save is
    // dropped, and the records stay in memory for the next change to save.
    if (m_unreadableFileOnDisk && !setAsideUnreadableFile())
        return;
    // Hands the saver a snapshot, so later changes on this thread do not alter what it writes.
    m_saver->save(m_records.snapshot());
}

bool TranscriptionHistory::displaySort(const HistoryEntry &lhs, const HistoryEntry &rhs)
{
    // A pinned entry comes before an unpinned one whatever their times. Between two with the same
    // pin, the later timestampSeconds() comes first. Equal keys give false both ways, so a stable
    // sort keeps the storage order.
    if (lhs.isPinned != rhs.isPinned)
        return lhs.isPinned;
    return lhs.timestampSeconds() > rhs.timestampSeconds();
}

QList<HistoryEntry> TranscriptionHistory::entries() const
{
    return m_records.entries();
}

std::optional<HistoryEntry> TranscriptionHistory::latestEntry() const
{
    if (m_records.isEmpty())
        return std::nullopt;
    // The first of the display order, without sorting the whole list.
    qsizetype best = 0;
    for (qsizetype i = 1; i < m_records.size(); ++i) {
        const HistoryRecord &candidate = m_records.at(i);
        const HistoryRecord &current = m_records.at(best);
        // Pinned beats unpinned; otherwise only a strictly later timestamp replaces best, so among
        // equal times the lowest index wins. Example: with an unpinned entry at 0 and a pinned one
        // at 3, best moves to 3 and no later unpinned entry can take it back.
        if (candidate.has(HistoryRecord::pinned) != current.has(HistoryRecord::pinned)) {
            if (candidate.has(HistoryRecord::pinned))
                best = i;
        } else if (candidate.timestamp > current.timestamp) {
            best = i;
        }
    }
    return m_records.entry(best);
}

QList<HistoryEntry> TranscriptionHistory::entriesForDisplay() const
{
    return m_records.entries(m_records.displayOrder());
}

QList<HistoryEntry> TranscriptionHistory::entries(const QSet<QUuid> &ids) const
{
    if (ids.isEmpty())
        return {};
    std::vector<qsizetype> matching;
    // Walking the display order rather than the set is what puts the result in display order; ids
    // not in the history are skipped.
    for (const qsizetype index : m_records.displayOrder()) {
        if (ids.contains(m_records.at(index).id))
            matching.push_back(index);
    }
    return m_records.entries(matching);
}

QList<QUuid> TranscriptionHistory::idsForDisplay() const
{
    QList<QUuid> ids;
    ids.reserve(m_records.size());
    for (const qsizetype index : m_records.displayOrder())
        ids.append(m_records.at(index).id);
    return ids;
}

std::optional<HistoryEntry> TranscriptionHistory::entry(const QUuid &id) const
{
    // indexOf answers a negative index for an unknown id.
    const qsizetype index = m_records.indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_records.entry(index);
}

// Now, to the microsecond, as seconds since 2001-01-01 00:00:00 UTC.
static double nowReferenceSeconds()
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Traced: a clock reading of 978307201500000 µs since the Unix epoch gives 1.5.
    return double(sinceEpoch.count() - 978307200000000LL) / 1e6;
}

QUuid TranscriptionHistory::add(const QString &rawText, const QString &refinedText, const QString &language,
                               std::optional<double> durationSeconds, std::optional<QString> pasteTargetAppName,
                               std::optional<QString> pasteTargetBundleID, std::optional<QDateTime> pasteTimestamp,
                               std::optional<QString> audioFileRelativePath, QualityPass qualityPass)
{
    HistoryEntry entry;
    entry.preciseTimestamp = nowReferenceSeconds();
    // The date is derived from the same number, so both fields name the same instant.
    entry.timestamp = *HistoryEntry::dateFromReferenceSeconds(entry.preciseTimestamp);
    entry.rawText = rawText;
    entry.refinedText = refinedText;
    entry.language = language;
    entry.durationSeconds = durationSeconds;
    entry.pasteTargetAppName = std::move(pasteTargetAppName);
    entry.pasteTargetBundleID = std::move(pasteTargetBundleID);
    entry.pasteTimestamp = std::move(pasteTimestamp);
    entry.audioFileRelativePath = std::move(audioFileRelativePath);
    entry.qualityPass = qualityPass;
    entry.isPinned = false;
    // Prepending keeps the storage order newest added first.
    m_records.prepend(entry);
    // Listeners hear of the change before the save is handed off; if save() skips the write, the
    // entry still stays in memory.
    emit entriesChanged();
    save();
    return entry.id;
}

void TranscriptionHistory::setPasteTarget(const QUuid &id, const QString &appName,
                                          const std::optional<QString> &bundleID, const QDateTime &timestamp)
{
    const qsizetype index = m_records.indexOf(id);
    if (index < 0)
        return;
    // The store takes UTF-8 views, and these local arrays outlive the call that reads them. An
    // absent bundle id stays absent rather than becoming an empty view.
    const QByteArray name = appName.toUtf8();
    const QByteArray bundle = bundleID.value_or(QString()).toUtf8();
    m_records.setPasteTarget(index, std::string_view(name.constData(), size_t(name.size())),
                             bundleID ? std::optional(std::string_view(bundle.constData(), size_t(bundle.size())))
                                      : std::nullopt,
                             HistoryEntry::referenceSeconds(timestamp));
    emit entriesChanged();
    save();
}

void TranscriptionHistory::togglePin(const QUuid &id)
{
    const qsizetype index = m_records.indexOf(id);
    if (index < 0)
        return;
    HistoryRecord &record = m_records.at(index);
    // Only the record at the first matching index is flipped, in place.
    record.set(HistoryRecord::pinned, !record.has(HistoryRecord::pinned));
    emit entriesChanged();
    save();
}

void TranscriptionHistory::deleteEntry(const QUuid &id)
{
    // removeIf answers how many records went; zero means no such id, and then there is no signal
    // and no save.
    if (m_records.removeIf([&](const HistoryRecord &r) { return r.id == id; }) == 0)
        return;
    emit entriesChanged();
    save();
}

void TranscriptionHistory::deleteEntries(const QSet<QUuid> &ids)
{
    // An empty set changes nothing, and the scan is skipped.
    if (ids.isEmpty())
        return;
    if (m_records.removeIf([&](const HistoryRecord &r) { return ids.contains(r.id); }) == 0)
        return;
    emit entriesChanged();
    save();
}

void TranscriptionHistory::clear()
{
    // Even an already empty list is signalled and saved, so the file is written as an empty array.
    m_records.clear();
    emit entriesChanged();
    save();
}
