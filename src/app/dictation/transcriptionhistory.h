#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include "common/qualitypass.h"
#include "dictation/historyentry.h"
#include "dictation/historyrecords.h"

class HistorySaver;

// The list of past dictations, newest added first, saved to history.json
// a tenth of a second after a change, with the changes that follow it
// meanwhile (HistorySaver). Bound to the main thread. The file is read at
// construction; every change hands a snapshot of the list to a saver thread
// and returns (the newest state is always the one written last, and the
// destructor writes it at once).
//
// A history.json that cannot be read or decoded is never overwritten: the
// list starts empty and, before the first save, the damaged file is renamed
// to "history.json.corrupt-<UTC stamp>" beside it. Every save writes a
// temporary file, syncs it and renames it over the old one.
class TranscriptionHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<HistoryEntry> entries READ entries NOTIFY entriesChanged)

public:
    // Creates the file's folder (failure ignored) and loads the file.
    explicit TranscriptionHistory(const QString &storagePath = defaultStoragePath(), QObject *parent = nullptr);
    // Waits for the save in progress and the newest one still to do.
    ~TranscriptionHistory() override;

    // <user data folder>/Murmo/history.json.
    static QString defaultStoragePath();

    QString storagePath() const { return m_storagePath; }

    // Storage order: newest added first. The entries are made from the lean
    // form the store keeps them in at each call: keep the list rather than
    // asking again for every row.
    QList<HistoryEntry> entries() const;
    qsizetype count() const { return m_records.size(); }
    // The first entry of the display order; nothing when empty.
    std::optional<HistoryEntry> latestEntry() const;
    // Pinned entries newest first, then the others newest first; entries
    // with the same pin and time keep their storage order.
    QList<HistoryEntry> entriesForDisplay() const;
    // The entries with these ids, in display order.
    QList<HistoryEntry> entries(const QSet<QUuid> &ids) const;
    // The display order without making every entry: a view of a long
    // history makes only the rows it shows, through entry(id).
    QList<QUuid> idsForDisplay() const;
    // The entry with this id; nothing when there is none.
    std::optional<HistoryEntry> entry(const QUuid &id) const;
    // The records and their texts as they are now, to read off the main
    // thread: they share the store's memory and stay as they are while the
    // list changes on.
    HistorySnapshot snapshot() const { return m_records.snapshot(); }
    // The display order as indexes into the storage order, which is what
    // snapshot().at() takes until the next change.
    std::vector<qsizetype> displayOrder() const { return m_records.displayOrder(); }

    // Inserts a new entry (new id, now, not pinned) first, then saves.
    // Answers the new entry's id.
    QUuid add(const QString &rawText, const QString &refinedText, const QString &language,
             std::optional<double> durationSeconds, std::optional<QString> pasteTargetAppName,
             std::optional<QString> pasteTargetBundleID, std::optional<QDateTime> pasteTimestamp,
             std::optional<QString> audioFileRelativePath, QualityPass qualityPass = QualityPass::single);
    // Names the application the entry's text was pasted into, and when, then
    // saves; nothing when there is no entry with this id. An entry is kept
    // as soon as its text is final, before the paste has an outcome: this
    // is how the outcome reaches it.
    void setPasteTarget(const QUuid &id, const QString &appName, const std::optional<QString> &bundleID,
                        const QDateTime &timestamp);
    // Flips the pin of the first entry with this id and saves; nothing when
    // there is none.
    void togglePin(const QUuid &id);
    // Removes every entry with this id; saves only when one was removed.
    void deleteEntry(const QUuid &id);
    // Removes every entry whose id is in the set; saves only when one was
    // removed.
    void deleteEntries(const QSet<QUuid> &ids);
    // Empties the list and saves (an empty array).
    void clear();

    // Returns once history.json holds the list as it is now (or the save has
    // failed and been logged).
    void flush();

    // Where a damaged history.json was moved at the last save; empty when
    // none was.
    QString setAsidePath() const { return m_setAsidePath; }

    // Pinned first, then the later time (to the precise number) first.
    static bool displaySort(const HistoryEntry &lhs, const HistoryEntry &rhs);
    // The bytes of history.json for these entries: a compact JSON array;
    // absent optional fields are left out, qualityPass and isPinned always
    // written.
    static QByteArray encode(const QList<HistoryEntry> &entries);
    // The entries of history.json; nothing when the file is not a JSON array
    // of readable entries (a required key missing or null, a value of the
    // wrong type, an id that is not a UUID, an unknown quality pass), with
    // `problem` saying where (never quoting the texts).
    static std::optional<QList<HistoryEntry>> decode(const QByteArray &bytes, QString *problem = nullptr);

signals:
    void entriesChanged();

private:
    void load();
    void save();
    bool setAsideUnreadableFile();

    HistoryRecords m_records;
    QString m_storagePath;
    std::unique_ptr<HistorySaver> m_saver;
    bool m_unreadableFileOnDisk = false;
    QString m_setAsidePath;
};
