#include "history/historydates.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>

namespace {

// The C and POSIX locales (LANG=C.UTF-8) name no language: ICU takes the
// relative words from its default locale but the plural rules from the root,
// whose only form is "other", and writes "1 days ago", and it writes dates in
// the root's "2026 M12 16 08:52:22". They get English, with its rules and
// its dates, as every other text of these locales is English.
icu::Locale formattingLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    return icu::Locale(locale.name().toLatin1().constData());
}

QString toQString(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Making an ICU formatter loads locale data: one per locale, kept until
// release(). They are made under the lock, so prepare() can make them on
// another thread; only the main thread formats with them.
struct Formatters
{
    QMutex lock;
    QHash<QString, std::shared_ptr<icu::RelativeDateTimeFormatter>> relative;
    QHash<QString, std::shared_ptr<icu::DateFormat>> dateTime;
    // The same date and time with the era, for dates before the common era,
    // which the standard patterns would show as if they were after it.
    QHash<QString, std::shared_ptr<icu::DateFormat>> withEra;
};

Formatters &formatters()
{
    static Formatters made;
    return made;
}

// With `warm`, one made here formats once before anyone else can have it:
// the first format loads what formatting needs beyond making the formatter.
icu::RelativeDateTimeFormatter *relativeFormatter(const QLocale &locale, bool warm = false)
{
    QMutexLocker lock(&formatters().lock);
    auto &slot = formatters().relative[locale.name()];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_shared<icu::RelativeDateTimeFormatter>(
            formattingLocale(locale), nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status))
            return nullptr;
        slot = formatter;
        if (warm) {
            icu::UnicodeString text;
            formatter->formatNumeric(-1.0, UDAT_REL_UNIT_MINUTE, text, status);
        }
    }
    return slot.get();
}

icu::DateFormat *dateTimeFormatter(const QLocale &locale, bool warm = false)
{
    QMutexLocker lock(&formatters().lock);
    auto &slot = formatters().dateTime[locale.name()];
    if (!slot) {
        slot.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium,
                                                           formattingLocale(locale)));
        if (slot && warm) {
            icu::UnicodeString text;
            slot->format(UDate(0), text);
        }
    }
    return slot.get();
}

icu::DateFormat *eraDateTimeFormatter(const QLocale &locale)
{
    QMutexLocker lock(&formatters().lock);
    auto &slot = formatters().withEra[locale.name()];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(u"GyMMMdjms"),
                                                              formattingLocale(locale), status));
        if (U_FAILURE(status))
            slot.reset();
    }
    return slot.get();
}

bool beforeCommonEra(const icu::DateFormat &formatter, UDate when)
{
    const icu::Calendar *shown = formatter.getCalendar();
    if (!shown || std::strcmp(shown->getType(), "gregorian") != 0)
        return false;
    std::unique_ptr<icu::Calendar> calendar(shown->clone());
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(when, status);
    const int32_t era = calendar->get(UCAL_ERA, status);
    return U_SUCCESS(status) && era == icu::GregorianCalendar::BC;
}

} // namespace

namespace HistoryDates {

void prepare(const QLocale &locale)
{
    relativeFormatter(locale, true);
    dateTimeFormatter(locale, true);
}

bool isPrepared(const QLocale &locale)
{
    QMutexLocker lock(&formatters().lock);
    return formatters().relative.value(locale.name()) && formatters().dateTime.value(locale.name());
}

void release()
{
    QMutexLocker lock(&formatters().lock);
    formatters().relative.clear();
    formatters().dateTime.clear();
    formatters().withEra.clear();
}

QString relativeAge(const QDateTime &then, const QDateTime &now, const QLocale &locale)
{
    icu::RelativeDateTimeFormatter *formatter = relativeFormatter(locale);
    const qint64 seconds = qMax<qint64>(0, then.secsTo(now));
    if (!formatter)
        return QString();
    struct Step
    {
        qint64 seconds;
        URelativeDateTimeUnit unit;
    };
    // The largest unit that fits at least once.
    static constexpr Step steps[] = {
        { 365 * 86400, UDAT_REL_UNIT_YEAR }, { 30 * 86400, UDAT_REL_UNIT_MONTH },
        { 7 * 86400, UDAT_REL_UNIT_WEEK },   { 86400, UDAT_REL_UNIT_DAY },
        { 3600, UDAT_REL_UNIT_HOUR },        { 60, UDAT_REL_UNIT_MINUTE },
    };
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    bool done = false;
    for (const Step &step : steps) {
        if (seconds >= step.seconds) {
            formatter->formatNumeric(-double(seconds / step.seconds), step.unit, text, status);
            done = true;
            break;
        }
    }
    if (!done)
        formatter->format(0.0, UDAT_REL_UNIT_SECOND, text, status);
    return U_SUCCESS(status) ? toQString(text) : QString();
}

QString dateTime(const QDateTime &moment, const QLocale &locale)
{
    icu::DateFormat *formatter = dateTimeFormatter(locale);
    if (!formatter)
        return locale.toString(moment.toLocalTime(), QLocale::ShortFormat);
    const UDate when = UDate(double(moment.toMSecsSinceEpoch()));
    if (beforeCommonEra(*formatter, when)) {
        if (icu::DateFormat *withEra = eraDateTimeFormatter(locale))
            formatter = withEra;
    }
    icu::UnicodeString text;
    formatter->format(when, text);
    return toQString(text);
}

} // namespace HistoryDates
