/*
 * Cleans up profile display names with ICU. Text passes between QString and icu::UnicodeString as
 * UTF-16, is trimmed of Unicode white space one code point at a time, has its inner runs collapsed
 * by a regular expression, and is cut at user-perceived character boundaries. trimmed, isBlank and
 * sanitizedDisplayName share the one trimming helper, and the class also makes UTC time stamps and
 * upper-case UUID identifiers.
 */
#include "settings/profileidentity.h"

#include <QDateTime>
#include <QUuid>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// White space and line breaks as the trimming knows them: every space
// separator (NBSP, thin spaces, ideographic space…), the line and paragraph
// separators, the controls from tab to carriage return, and NEL.
bool isWhitespaceOrNewline(UChar32 c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    // These controls are category Cc rather than a separator, so they are matched by code point
    // before the category test.
    const int8_t category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

icu::UnicodeString trimmedUnicode(const icu::UnicodeString &text)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!isWhitespaceOrNewline(c))
            break;
        // U16_LENGTH is 2 for a surrogate pair, so a trimmed edge never splits one; an all-blank
        // text ends with start equal to end and gives an empty string.
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const int32_t last = text.moveIndex32(end, -1);
        if (!isWhitespaceOrNewline(text.char32At(last)))
            break;
        end = last;
    }
    return icu::UnicodeString(text, start, end - start);
}

} // namespace

QString ProfileIdentity::trimmed(const QString &text)
{
    return fromUnicode(trimmedUnicode(toUnicode(text)));
}

bool ProfileIdentity::isBlank(const QString &text)
{
    return trimmedUnicode(toUnicode(text)).isEmpty();
}

QString ProfileIdentity::sanitizedDisplayName(const QString &name)
{
    icu::UnicodeString text = trimmedUnicode(toUnicode(name));

    UErrorCode status = U_ZERO_ERROR;
    // ICU's \s, not PCRE's: it matches every Unicode white-space character.
    static const icu::UnicodeString pattern(u"\\s+");
    // If the matcher or the replacement fails, the text stays trimmed but uncollapsed.
    std::unique_ptr<icu::RegexMatcher> matcher(new icu::RegexMatcher(pattern, text, 0, status));
    if (U_SUCCESS(status)) {
        icu::UnicodeString collapsed = matcher->replaceAll(icu::UnicodeString(u" "), status);
        if (U_SUCCESS(status))
            text = collapsed;
    }

    if (text.isEmpty())
        return QStringLiteral("User");

    status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the cut falls back to 40 UTF-16 code units, which may split a
    // surrogate pair or an emoji sequence.
    if (U_FAILURE(status))
        return fromUnicode(text).left(maximumDisplayNameLength);
    characters->setText(text);
    int32_t boundary = characters->first();
    // Each next() moves past one user-perceived character: a 45-character name stops at the 40th
    // boundary, and one of 40 or fewer comes back whole.
    for (int count = 0; count < maximumDisplayNameLength; ++count) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE)
            return fromUnicode(text);
        boundary = next;
    }
    return fromUnicode(icu::UnicodeString(text, 0, boundary));
}

QString ProfileIdentity::nowISO8601()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString ProfileIdentity::newProfileID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
