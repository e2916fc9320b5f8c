#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates on the History page, in the user's system locale, calendar and time
// zone (not the interface language). Main thread.
namespace HistoryDates {

// How long ago `then` was at `now`, in the locale's short relative style,
// in its largest whole unit ("5 min. ago", "acum 3 h", "now" under a minute).
QString relativeAge(const QDateTime &then, const QDateTime &now, const QLocale &locale = QLocale::system());

// The locale's abbreviated date with its standard time, joined as the locale
// joins them ("Jan 31, 2025, 9:05:07 AM").
QString dateTime(const QDateTime &moment, const QLocale &locale = QLocale::system());

} // namespace HistoryDates
