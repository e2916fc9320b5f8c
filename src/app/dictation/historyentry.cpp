/*
 * Converts between `QDateTime` and seconds since 2001-01-01 UTC. A precise double timestamp is
 * used only while it agrees to the millisecond with the entry's `QDateTime`; otherwise the
 * `QDateTime` decides. Equality compares the fields and also these resolved seconds.
 */
#include "dictation/historyentry.h"

#include <algorithm>
#include <cmath>

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
static constexpr qint64 referenceDateMs = 978307200000LL;

double HistoryEntry::referenceSeconds(const QDateTime &date)
{
    // Example: 2001-01-01 00:00:01.500 UTC gives 1500 ms past the reference, so 1.5.
    return double(date.toMSecsSinceEpoch() - referenceDateMs) / 1000.0;
}

// About 3.2 million years either way: far beyond any real date, but well
// inside what QDateTime holds and what a calendar can show.
static constexpr double shownSecondsLimit = 1.0e14;

std::optional<QDateTime> HistoryEntry::dateFromReferenceSeconds(double seconds)
{
    // NaN and infinity have no date.
    if (!std::isfinite(seconds))
        return std::nullopt;
    const double shown = std::clamp(seconds, -shownSecondsLimit, shownSecondsLimit);
    // `llround` rounds to the nearest millisecond: 1.2346 s becomes 1235 ms past the reference.
    return QDateTime::fromMSecsSinceEpoch(std::llround(shown * 1000.0) + referenceDateMs, Qt::UTC);
}

bool HistoryEntry::sameMillisecond(double seconds, const QDateTime &date)
{
    const std::optional<QDateTime> shown = dateFromReferenceSeconds(seconds);
    return shown && date.isValid() && shown->toMSecsSinceEpoch() == date.toMSecsSinceEpoch();
}

double HistoryEntry::timestampSeconds() const
{
    // Example: a precise 10.0004 against a timestamp 10.000 s after the reference rounds to the
    // same millisecond, so 10.0004 is kept. A precise 12.0 does not match, so the result is 10.0.
    return sameMillisecond(preciseTimestamp, timestamp) ? preciseTimestamp : referenceSeconds(timestamp);
}

std::optional<double> HistoryEntry::pasteTimestampSeconds() const
{
    if (!pasteTimestamp)
        return std::nullopt;
    return sameMillisecond(precisePasteTimestamp, *pasteTimestamp) ? precisePasteTimestamp
                                                                   : referenceSeconds(*pasteTimestamp);
}

bool operator==(const HistoryEntry &lhs, const HistoryEntry &rhs)
{
    // Because the resolved seconds are compared, two entries with equal dates but different
    // precise values within the same millisecond are unequal.
    return lhs.id == rhs.id && lhs.timestamp == rhs.timestamp && lhs.rawText == rhs.rawText
        && lhs.refinedText == rhs.refinedText && lhs.language == rhs.language
        && lhs.durationSeconds == rhs.durationSeconds && lhs.pasteTargetAppName == rhs.pasteTargetAppName
        && lhs.pasteTargetBundleID == rhs.pasteTargetBundleID && lhs.pasteTimestamp == rhs.pasteTimestamp
        && lhs.audioFileRelativePath == rhs.audioFileRelativePath && lhs.qualityPass == rhs.qualityPass
        && lhs.isPinned == rhs.isPinned && lhs.timestampSeconds() == rhs.timestampSeconds()
        && lhs.pasteTimestampSeconds() == rhs.pasteTimestampSeconds();
}
