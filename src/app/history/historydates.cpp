#include "history/historydates.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/numsys.h>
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
icu::Locale english()
{
    return icu::Locale("en_US_POSIX");
}

// The locale as ICU names it. QLocale::name() leaves the script out (sr_RS
// for Serbian in either script): it is named where ICU would not take it
// from the language and territory, so other locales keep their plain names.
icu::Locale formattingLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return english();
    const QByteArray language = QLocale::languageToCode(locale.language()).toLatin1();
    const QByteArray territory = locale.territory() == QLocale::AnyTerritory
        ? QByteArray()
        : QLocale::territoryToCode(locale.territory()).toLatin1();
    const icu::Locale plain(language.constData(), territory.constData());
    if (locale.script() == QLocale::AnyScript)
        return plain;
    const QByteArray script = QLocale::scriptToCode(locale.script()).toLatin1();
    icu::Locale likely(plain);
    UErrorCode status = U_ZERO_ERROR;
    likely.addLikelySubtags(status);
    if (U_FAILURE(status) || script == likely.getScript())
        return plain;
    QByteArray name = language + '_' + script;
    if (!territory.isEmpty())
        name += '_' + territory;
    return icu::Locale::createFromName(name.constData());
}

struct Step
{
    qint64 seconds;
    URelativeDateTimeUnit unit;
};
// The units an age is told in, largest first; it takes the largest that
// fits at least once.
constexpr Step steps[] = {
    { 365 * 86400, UDAT_REL_UNIT_YEAR }, { 30 * 86400, UDAT_REL_UNIT_MONTH },
    { 7 * 86400, UDAT_REL_UNIT_WEEK },   { 86400, UDAT_REL_UNIT_DAY },
    { 3600, UDAT_REL_UNIT_HOUR },        { 60, UDAT_REL_UNIT_MINUTE },
};

// Whether `formatter` words every unit of an age in `locale`'s own terms.
// Where the locale's data has none (Punjabi in Pakistan, Yoruba, Xhosa and
// some 200 locales more), ICU falls back to the root's "-3 d", "-3 h"; in
// part for a few (Kurdish words only years). Told from the data: the same
// text as the root's, in the locale's digits.
bool hasOwnRelativeWords(const icu::RelativeDateTimeFormatter &formatter, const icu::Locale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale root("root");
    const std::unique_ptr<icu::NumberingSystem> digits(icu::NumberingSystem::createInstance(locale, status));
    if (U_SUCCESS(status) && digits)
        root.setKeywordValue("numbers", digits->getName(), status);
    const icu::RelativeDateTimeFormatter rootWords(root, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE,
                                                   status);
    if (U_FAILURE(status))
        return true;
    for (const Step &step : steps) {
        icu::UnicodeString own;
        icu::UnicodeString fallback;
        formatter.formatNumeric(-3.0, step.unit, own, status);
        rootWords.formatNumeric(-3.0, step.unit, fallback, status);
        if (U_SUCCESS(status) && own == fallback)
            return false;
    }
    return true;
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
    QHash<QLocale, std::shared_ptr<icu::RelativeDateTimeFormatter>> relative;
    QHash<QLocale, std::shared_ptr<icu::DateFormat>> dateTime;
    // The same date and time with the era, for dates before the common era,
    // which the standard patterns would show as if they were after it.
    QHash<QLocale, std::shared_ptr<icu::DateFormat>> withEra;
};

Formatters &formatters()
{
    static Formatters made;
    return made;
}

std::shared_ptr<icu::RelativeDateTimeFormatter> makeRelativeFormatter(const icu::Locale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_shared<icu::RelativeDateTimeFormatter>(locale, nullptr, UDAT_STYLE_SHORT,
                                                                      UDISPCTX_CAPITALIZATION_NONE, status);
    return U_SUCCESS(status) ? formatter : nullptr;
}

// With `warm`, one made here formats once before anyone else can have it:
// the first format loads what formatting needs beyond making the formatter.
icu::RelativeDateTimeFormatter *relativeFormatter(const QLocale &locale, bool warm = false)
{
    QMutexLocker lock(&formatters().lock);
    auto &slot = formatters().relative[locale];
    if (!slot) {
        const icu::Locale shownIn = formattingLocale(locale);
        auto formatter = makeRelativeFormatter(shownIn);
        if (formatter && locale.language() != QLocale::C && !hasOwnRelativeWords(*formatter, shownIn))
            formatter = makeRelativeFormatter(english());
        if (!formatter)
            return nullptr;
        slot = formatter;
        if (warm) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString text;
            formatter->formatNumeric(-1.0, UDAT_REL_UNIT_MINUTE, text, status);
        }
    }
    return slot.get();
}

icu::DateFormat *dateTimeFormatter(const QLocale &locale, bool warm = false)
{
    QMutexLocker lock(&formatters().lock);
    auto &slot = formatters().dateTime[locale];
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
    auto &slot = formatters().withEra[locale];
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

QLocale systemLocale()
{
    // Dates follow LC_TIME, which LC_ALL overrides and LANG stands in for.
    for (const char *variable : { "LC_ALL", "LC_TIME", "LANG" }) {
        const QByteArray name = qgetenv(variable);
        if (!name.isEmpty())
            return withScriptOf(QLocale::system(), name);
    }
    return QLocale::system();
}

QLocale withScriptOf(const QLocale &locale, const QByteArray &posixName)
{
    // language[_territory][.codeset][@modifier]; glibc names a script in the
    // modifier in full and in lower case: latin, cyrillic, devanagari.
    const qsizetype at = posixName.indexOf('@');
    if (at < 0)
        return locale;
    qsizetype languageEnd = 0;
    while (languageEnd < at && posixName.at(languageEnd) != '_' && posixName.at(languageEnd) != '.')
        ++languageEnd;
    if (QLocale::codeToLanguage(QString::fromLatin1(posixName.left(languageEnd))) != locale.language())
        return locale;
    const QString modifier = QString::fromLatin1(posixName.mid(at + 1));
    for (int script = QLocale::AnyScript + 1; script <= QLocale::LastScript; ++script) {
        if (QLocale::scriptToString(QLocale::Script(script)).compare(modifier, Qt::CaseInsensitive) == 0)
            return QLocale(locale.language(), QLocale::Script(script), locale.territory());
    }
    return locale;
}

void prepare(const QLocale &locale)
{
    relativeFormatter(locale, true);
    dateTimeFormatter(locale, true);
}

bool isPrepared(const QLocale &locale)
{
    QMutexLocker lock(&formatters().lock);
    return formatters().relative.value(locale) && formatters().dateTime.value(locale);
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
