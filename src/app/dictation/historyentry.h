#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <limits>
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

    // The dates as history.json holds them, finer than the millisecond of a
    // QDateTime: a save writes these numbers back unchanged, and they order
    // entries less than a millisecond apart. Each one counts only while it
    // falls in the millisecond of its QDateTime, so setting `timestamp` or
    // `pasteTimestamp` to another time is all it takes to change a date.
    double preciseTimestamp = std::numeric_limits<double>::quiet_NaN();
    double precisePasteTimestamp = std::numeric_limits<double>::quiet_NaN();

    // Seconds since 2001-01-01 00:00:00 UTC: the precise number when it
    // counts, else that of `timestamp`.
    double timestampSeconds() const;
    std::optional<double> pasteTimestampSeconds() const;

    // Equal when every field is, the dates to the precise number.
    friend bool operator==(const HistoryEntry &lhs, const HistoryEntry &rhs);

    // Seconds since 2001-01-01 00:00:00 UTC, to the millisecond.
    static double referenceSeconds(const QDateTime &date);
    // Any finite number is a date; one beyond what a date can show is shown
    // at the nearest one that can. Nothing for infinity or NaN.
    static std::optional<QDateTime> dateFromReferenceSeconds(double seconds);
    // Whether `seconds` is shown as `date`, to the millisecond.
    static bool sameMillisecond(double seconds, const QDateTime &date);
};

Q_DECLARE_METATYPE(HistoryEntry)
