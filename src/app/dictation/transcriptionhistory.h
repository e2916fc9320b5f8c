#pragma once

#include <QDateTime>
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

#include "common/qualitypass.h"

// One completed dictation. Stored in history.json as an object whose keys
// are the field names; dates as seconds since 2001-01-01 00:00:00 UTC.
struct HistoryEntry
{
    QUuid id = QUuid::createUuid();
    QDateTime timestamp = QDateTime::currentDateTimeUtc();
    // The transcript as the transcription returned it.
    QString rawText;
    // The final text, the one that was pasted.
    QString refinedText;
    // The transcription language code that was set ("ro", "en", "auto"...).
    QString language;
    // Processing time in seconds.
    std::optional<double> durationSeconds;
    std::optional<QString> pasteTargetAppName;
    std::optional<QString> pasteTargetBundleID;
    std::optional<QDateTime> pasteTimestamp;
    // The recording's path below the audio cache folder.
    std::optional<QString> audioFileRelativePath;
    QualityPass qualityPass = QualityPass::single;
    bool isPinned = false;

    friend bool operator==(const HistoryEntry &, const HistoryEntry &) = default;

    // Seconds since 2001-01-01 00:00:00 UTC, to the millisecond.
    static double referenceSeconds(const QDateTime &date);
    // Nothing for a number too large to be a date.
    static std::optional<QDateTime> dateFromReferenceSeconds(double seconds);
};

Q_DECLARE_METATYPE(HistoryEntry)

// The list of past dictations, newest added first, saved to history.json
// after every change. Bound to the main thread: loading and saving are
// synchronous.
//
// A history.json that cannot be read or decoded is never overwritten: the
// list starts empty and, before the first save, the damaged file is renamed
// to "history.json.corrupt-<UTC stamp>" beside it. Every save writes a
// temporary file and renames it over the old one.
class TranscriptionHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<HistoryEntry> entries READ entries NOTIFY entriesChanged)

public:
    // Creates the file's folder (failure ignored) and loads the file.
    explicit TranscriptionHistory(const QString &storagePath = defaultStoragePath(), QObject *parent = nullptr);

    // <user data folder>/Murmo/history.json.
    static QString defaultStoragePath();

    QString storagePath() const { return m_storagePath; }

    // Storage order: newest added first.
    QList<HistoryEntry> entries() const { return m_entries; }
    // The first entry of the display order; nothing when empty.
    std::optional<HistoryEntry> latestEntry() const;
    // Pinned entries newest first, then the others newest first; entries
    // with the same pin and time keep their storage order.
    QList<HistoryEntry> entriesForDisplay() const;
    // The entries with these ids, in display order.
    QList<HistoryEntry> entries(const QSet<QUuid> &ids) const;

    // Inserts a new entry (new id, now, not pinned) first, then saves.
    void add(const QString &rawText, const QString &refinedText, const QString &language,
             std::optional<double> durationSeconds, std::optional<QString> pasteTargetAppName,
             std::optional<QString> pasteTargetBundleID, std::optional<QDateTime> pasteTimestamp,
             std::optional<QString> audioFileRelativePath, QualityPass qualityPass = QualityPass::single);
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

    // Where a damaged history.json was moved at the last save; empty when
    // none was.
    QString setAsidePath() const { return m_setAsidePath; }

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

    QList<HistoryEntry> m_entries;
    QString m_storagePath;
    bool m_unreadableFileOnDisk = false;
    QString m_setAsidePath;
};
