/*
 * Turns a transcript into one of four fixed text templates, and maps each preset to its id string
 * and localized title and subtitle through a table indexed by the enum's value. transform
 * collapses white space with normalize, splits the result into sentence views that point into that
 * normalized string, and then writes fixed heading and closing text chosen by language around the
 * subject line and the joined, numbered or checkbox lists of the leading sentences. The helpers
 * append into one output buffer, and the public sentences, subject, numberedLines and
 * checkboxLines wrap the same helpers so each step can be used alone. ICU supplies character
 * categories, grapheme boundaries and upper-casing.
 */
#include "templates/templatepreset.h"

#include "settings/l10n/l10n.h"

#include <QVarLengthArray>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>

namespace {

// One preset's id string and localization keys.
struct Row
{
    TemplatePreset preset;
    QLatin1String raw;
    L10n::Key title;
    L10n::Key subtitle;
};

// Rows must stay in enum order, because rowOf indexes by the enum's integer value: meetingSummary
// is 1, so its row is rows[1].
constexpr Row rows[] = {
    {TemplatePreset::emailClear, QLatin1String("emailClear"), L10n::Key::templateEmailClearTitle,
     L10n::Key::templateEmailClearSubtitle},
    {TemplatePreset::meetingSummary, QLatin1String("meetingSummary"), L10n::Key::templateMeetingSummaryTitle,
     L10n::Key::templateMeetingSummarySubtitle},
    {TemplatePreset::actionItems, QLatin1String("actionItems"), L10n::Key::templateActionItemsTitle,
     L10n::Key::templateActionItemsSubtitle},
    {TemplatePreset::customerReply, QLatin1String("customerReply"), L10n::Key::templateCustomerReplyTitle,
     L10n::Key::templateCustomerReplySubtitle},
};

const Row &rowOf(TemplatePreset preset)
{
    // Relies on preset being one of the four enumerators, whose values are 0 to 3.
    return rows[static_cast<int>(preset)];
}

// Every white-space character lies in the Basic Multilingual Plane, so one
// UTF-16 unit decides; a surrogate is never white space.
bool isWhitespace(char16_t c)
{
    // ASCII fast path: the space plus tab, LF, VT, FF and CR (0x09 to 0x0D).
    if (c < 0x80)
        return c == u' ' || (c >= 0x09 && c <= 0x0D);
    // NEL and the line and paragraph separators are not in the space-separator category, so they
    // are listed by hand.
    if (c == 0x85 || c == 0x2028 || c == 0x2029)
        return true;
    // Category Zs, which includes U+00A0 (no-break space) and U+3000 (ideographic space).
    return u_charType(c) == U_SPACE_SEPARATOR;
}

bool endsSentence(char16_t c)
{
    return c == u'.' || c == u'!' || c == u'?';
}

// Returns a view into text without copying, so text must outlive the result.
QStringView trimmedWhitespace(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhitespace(text[begin].unicode()))
        ++begin;
    while (end > begin && isWhitespace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

// A transcript rarely has more sentences than this; more just spill to the heap.
using SentenceViews = QVarLengthArray<QStringView, 32>;

// Splits only where white space follows ".", "!" or "?", so "Hi. Bye! ok" gives "Hi.", "Bye!" and
// "ok", while "3.5 kg" stays one sentence. The views point into text, which the caller must keep
// alive.
SentenceViews splitSentences(QStringView text)
{
    SentenceViews found;
    const auto keep = [&found](QStringView sentence) {
        sentence = trimmedWhitespace(sentence);
        if (!sentence.isEmpty())
            found.append(sentence);
    };
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (i > 0 && endsSentence(text[i - 1].unicode()) && isWhitespace(text[i].unicode())) {
            keep(text.sliced(start, i - start));
            // Skips the whole run of white space so that the next sentence starts at a non-space.
            while (i < n && isWhitespace(text[i].unicode()))
                ++i;
            start = i;
            continue;
        }
        ++i;
    }
    // The tail after the last break; keep drops it when it is empty, as after a final "end. ".
    keep(text.sliced(start));
    return found;
}

// Joins the first limit sentences with single spaces; a limit of zero or less appends nothing.
void appendJoined(QString &out, const SentenceViews &sentences, qsizetype limit)
{
    const qsizetype count = std::min(limit, sentences.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += u' ';
        out += sentences[i];
    }
}

// Generic, so it serves both QStringList and the sentence views.
template <typename Lines>
void appendNumbered(QString &out, const Lines &lines, qsizetype limit)
{
    // A negative limit gives a negative count, so the loop appends nothing.
    const qsizetype count = std::min<qsizetype>(limit, lines.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += u'\n';
        out += QString::number(i + 1);
        out += u". ";
        out += lines[i];
    }
}

template <typename Lines>
void appendCheckboxes(QString &out, const Lines &lines, qsizetype limit)
{
    const qsizetype count = std::min<qsizetype>(limit, lines.size());
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += u'\n';
        out += u"- [ ] ";
        out += lines[i];
    }
}

// The length of the first user-perceived character (extended grapheme
// cluster) of a non-empty text.
qsizetype firstGraphemeLength(QStringView text)
{
    // No ASCII character extends or is extended by its neighbour, CR LF aside.
    if (text.size() == 1
        || (text[0].unicode() < 0x80 && text[1].unicode() < 0x80
            && !(text[0] == u'\r' && text[1] == u'\n')))
        return 1;

    // The iterator keeps a pointer to the string it walks: between uses it
    // points at this one, which outlives it, never at a gone alias.
    thread_local const icu::UnicodeString detached;
    // One iterator per thread, created on first use; the lambda yields null if ICU fails to build
    // it.
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    // Without ICU's iterator a surrogate pair counts as 2 units and anything else as 1, so a
    // combining mark after the first character is not included.
    if (!characters)
        return text[0].isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate() ? 2 : 1;
    // A read-only alias over the view's UTF-16 units, with no copy.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    characters->setText(alias);
    // The first boundary after offset 0: for "e" followed by U+0301, this is 2.
    const int32_t end = characters->following(0);
    characters->setText(detached);
    // When no boundary is found, the whole text is treated as one character.
    return end == icu::BreakIterator::DONE || end <= 0 ? text.size() : end;
}

void appendUpperCased(QString &out, QStringView text)
{
    // A single ASCII letter a to z is upper-cased by subtracting 0x20, so "q" (0x71) becomes "Q"
    // (0x51).
    if (text.size() == 1 && text[0].unicode() < 0x80) {
        out += QChar(text[0].unicode() >= u'a' && text[0].unicode() <= u'z' ? text[0].unicode() - 0x20
                                                                              : text[0].unicode());
        return;
    }
    // Full case mapping in the root locale; one character can become three.
    QVarLengthArray<UChar, 16> buffer(std::max<qsizetype>(16, text.size() * 3));
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale string selects root-locale case mapping.
    int32_t length = u_strToUpper(buffer.data(), int32_t(buffer.size()), reinterpret_cast<const UChar *>(text.utf16()),
                                  int32_t(text.size()), "", &status);
    // On overflow ICU returns the length it needs, so the buffer is resized to that and the
    // mapping runs again.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(length);
        status = U_ZERO_ERROR;
        length = u_strToUpper(buffer.data(), int32_t(buffer.size()), reinterpret_cast<const UChar *>(text.utf16()),
                              int32_t(text.size()), "", &status);
    }
    // If mapping fails, the text is kept unchanged rather than dropped.
    if (U_FAILURE(status)) {
        out += text;
        return;
    }
    out += QStringView(reinterpret_cast<const char16_t *>(buffer.data()), length);
}

// Takes at most eight words and upper-cases only their first grapheme, so "ßeta one" becomes
// "SSeta one" and the rest keeps its case.
void appendSubject(QString &out, QStringView normalized)
{
    constexpr int wordLimit = 8;
    QString words;
    words.reserve(normalized.size());
    int taken = 0;
    qsizetype i = 0;
    const qsizetype n = normalized.size();
    while (i < n && taken < wordLimit) {
        while (i < n && isWhitespace(normalized[i].unicode()))
            ++i;
        const qsizetype start = i;
        while (i < n && !isWhitespace(normalized[i].unicode()))
            ++i;
        if (i > start) {
            if (taken > 0)
                words += u' ';
            words += normalized.sliced(start, i - start);
            ++taken;
        }
    }
    // Appends nothing when the input has no words.
    if (words.isEmpty())
        return;
    // The first grapheme can span several units (a base letter plus marks), and all of them are
    // upper-cased together.
    const qsizetype first = firstGraphemeLength(words);
    appendUpperCased(out, QStringView(words).first(first));
    out += QStringView(words).sliced(first);
}

} // namespace

namespace TemplatePresets {

QString rawValue(TemplatePreset preset)
{
    return rowOf(preset).raw;
}

// A linear scan over the four rows with an exact, case-sensitive comparison.
std::optional<TemplatePreset> fromRawValue(const QString &text)
{
    for (const Row &row : rows) {
        if (text == row.raw)
            return row.preset;
    }
    return std::nullopt;
}

QString title(TemplatePreset preset, AppLanguage language)
{
    return L10n::text(rowOf(preset).title, language);
}

QString subtitle(TemplatePreset preset, AppLanguage language)
{
    return L10n::text(rowOf(preset).subtitle, language);
}

// Drops leading and trailing white space and collapses each inner run to one space: "  a\t b\n"
// becomes "a b".
QString normalize(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && isWhitespace(text[i].unicode()))
            ++i;
        const qsizetype start = i;
        while (i < n && !isWhitespace(text[i].unicode()))
            ++i;
        if (i > start) {
            // Separators go only between words, so the result never starts or ends with a space.
            if (!result.isEmpty())
                result += u' ';
            result += QStringView(text).sliced(start, i - start);
        }
    }
    return result;
}

// Copies each view into an owned string, so the list outlives normalized.
QStringList sentences(const QString &normalized)
{
    QStringList result;
    for (QStringView sentence : splitSentences(normalized))
        result.append(sentence.toString());
    return result;
}

QString subject(const QString &normalized)
{
    QString result;
    appendSubject(result, normalized);
    return result;
}

QString numberedLines(const QStringList &lines, qsizetype limit)
{
    QString result;
    appendNumbered(result, lines, limit);
    return result;
}

QString checkboxLines(const QStringList &lines, qsizetype limit)
{
    QString result;
    appendCheckboxes(result, lines, limit);
    return result;
}

QString transform(TemplatePreset preset, const QString &text, AppLanguage language)
{
    const QString normalized = normalize(text);
    // Text with only white space returns empty, with no headings or greetings.
    if (normalized.isEmpty())
        return QString();
    const SentenceViews spoken = splitSentences(normalized);
    // Every language other than ro gets the English texts.
    const bool ro = language == AppLanguage::ro;

    QString out;
    // Reserves roughly twice the text plus room for the fixed headings and closings.
    out.reserve(normalized.size() * 2 + 160);
    const auto say = [&out, ro](QStringView romanian, QStringView english) { out += ro ? romanian : english; };
    switch (preset) {
    case TemplatePreset::emailClear:
        say(u"Subiect: ", u"Subject: ");
        appendSubject(out, normalized);
        say(u"\n\nBuna,\n\n", u"\n\nHello,\n\n");
        // The email body takes every sentence.
        appendJoined(out, spoken, spoken.size());
        say(u"\n\nCu respect,\n[Numele tau]", u"\n\nBest regards,\n[Your Name]");
        break;
    case TemplatePreset::meetingSummary:
        say(u"Rezumat sedinta\n\nPuncte cheie:\n", u"Meeting Summary\n\nKey Points:\n");
        // The first five sentences become key points, and the first three of them appear again as
        // next steps.
        appendNumbered(out, spoken, 5);
        say(u"\n\nPasi urmatori:\n", u"\n\nNext Steps:\n");
        appendCheckboxes(out, spoken, 3);
        break;
    case TemplatePreset::actionItems:
        say(u"Pasi de actiune\n\n", u"Action Items\n\n");
        // At most six sentences become action items.
        appendCheckboxes(out, spoken, 6);
        break;
    case TemplatePreset::customerReply:
        say(u"Buna,\n\nIti multumim pentru mesaj.\n", u"Hello,\n\nThank you for your message.\n");
        // Only the first three sentences go into the customer reply.
        appendJoined(out, spoken, 3);
        say(u"\n\nSpune-ne daca vrei detalii suplimentare.\n\nCu bine,\nEchipa suport",
            u"\n\nPlease let us know if you would like any additional details.\n\nBest,\nSupport Team");
        break;
    }
    return out;
}

} // namespace TemplatePresets
