#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates on the History page, in the user's system locale, calendar and time
// zone (not the interface language). They format on the main thread.
namespace HistoryDates {

// The user's system locale, in the script its POSIX name asks for
// (sr_RS.UTF-8@latin is Serbian in the Latin script), which
// QLocale::system() does not read.
QLocale systemLocale();
// `locale` in the script the modifier of `posixName` names, when `posixName`
// is of `locale`'s language; else `locale` as it is.
QLocale withScriptOf(const QLocale &locale, const QByteArray &posixName);

// Makes the formatters for `locale` ahead of their first use, which would
// otherwise load the locale's data in the middle of a page's first frame.
// Any thread; what it makes is kept until release(), as the formatters made
// on first use are.
void prepare(const QLocale &locale = systemLocale());
// Whether the formatters for `locale` are made.
bool isPrepared(const QLocale &locale = systemLocale());
// Lets every formatter go, once nothing shows dates; the next date or
// prepare() makes them again. Main thread.
void release();

// How long ago `then` was at `now`, in the locale's short relative style,
// in its largest whole unit ("5 min. ago", "acum 3 h", "now" under a minute);
// in English where the locale's data has no words for it.
QString relativeAge(const QDateTime &then, const QDateTime &now, const QLocale &locale = systemLocale());

// The locale's abbreviated date with its standard time, joined as the locale
// joins them ("Jan 31, 2025, 9:05:07 AM").
QString dateTime(const QDateTime &moment, const QLocale &locale = systemLocale());

} // namespace HistoryDates
