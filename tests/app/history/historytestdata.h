/*
 * Builds the six-entry sample history shared by the History tests, with ids derived from each
 * entry's test name so that tables and assertions can refer to entries as P1, R3 and so on, and
 * can map ids back to those names. writeHistory stores a list in the store's own encoding, so a
 * TranscriptionHistory built on that path loads it. writeRecording makes a short mono WAV for the
 * audio cache.
 */
#pragma once

#include "dictation/transcriptionhistory.h"
#include "dictation/wavfilewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTimeZone>

// A small history whose entries the tests name. Display order:
// P1 P2 (pinned, newest first) then R1 R2 R3 R4.
namespace HistoryTestData {

inline QUuid idOf(const QString &name)
{
    // Stable ids, so a table can name them.
    const QByteArray hex = name.toLatin1().toHex().leftJustified(12, '0');
    return QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(QString::fromLatin1(hex)));
}

inline HistoryEntry entry(const QString &name, int minute, const QString &raw, const QString &refined,
                          bool pinned = false)
{
    HistoryEntry e;
    e.id = idOf(name);
    e.timestamp = QDateTime(QDate(2025, 3, 14), QTime(10, minute), Qt::UTC);
    e.rawText = raw;
    e.refinedText = refined;
    e.language = QStringLiteral("ro");
    e.isPinned = pinned;
    return e;
}

inline QList<HistoryEntry> sample()
{
    // Stored order differs from display order. Minutes 10 and 5 put P1 before P2 among the pinned
    // entries, and minutes 12, 9, 8 and 1 order R1 to R4. R3 has no refined text and R4 has no
    // text at all.
    return {
        entry(QStringLiteral("R1"), 12, QStringLiteral("call the dentist"), QStringLiteral("Call the dentist.")),
        entry(QStringLiteral("P1"), 10, QStringLiteral("Pinned note about the budget"),
              QStringLiteral("Pinned note about the budget."), true),
        entry(QStringLiteral("R2"), 9, QStringLiteral("intalnire marti"), QStringLiteral("\u00CEnt\u00E2lnire mar\u021Bi.")),
        entry(QStringLiteral("R3"), 8, QStringLiteral("istanbul trip"), QString()),
        entry(QStringLiteral("P2"), 5, QStringLiteral("\u0218TEFAN a sunat"), QStringLiteral("\u0218tefan a sunat."), true),
        entry(QStringLiteral("R4"), 1, QString(), QString()),
    };
}

inline QStringList names()
{
    return { QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("R1"), QStringLiteral("R2"),
             QStringLiteral("R3"), QStringLiteral("R4") };
}

inline QString nameOf(const QUuid &id)
{
    // A null id names no entry. Any other id not among the six reads as "new", such as an entry a
    // test added.
    if (id.isNull())
        return QString();
    for (const QString &name : names()) {
        if (idOf(name) == id)
            return name;
    }
    return QStringLiteral("new");
}

inline QStringList namesOf(const QList<HistoryEntry> &entries)
{
    QStringList result;
    for (const HistoryEntry &e : entries)
        result << nameOf(e.id);
    return result;
}

inline QStringList namesOf(const QSet<QUuid> &ids)
{
    QStringList result;
    for (const QUuid &id : ids)
        result << nameOf(id);
    // A set's iteration order is unspecified, so the names are sorted before they are compared.
    result.sort();
    return result;
}

// Writes history.json for these entries; the store then loads it.
inline bool writeHistory(const QString &path, const QList<HistoryEntry> &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(TranscriptionHistory::encode(entries)) >= 0;
}

// A short 16 kHz mono recording.
inline bool writeRecording(const QString &path, int frames = 1600)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVector<qint16> samples(frames);
    for (int i = 0; i < frames; ++i)
        samples[i] = qint16((i * 37) % 2000 - 1000);
    WavFileWriter writer(path, 16000, 1);
    return writer.write(samples.constData(), frames) && writer.close();
}

} // namespace HistoryTestData
