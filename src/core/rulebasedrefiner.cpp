#include "core/rulebasedrefiner.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace {

icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Compiled once for the process; a pattern that does not compile stays null
// and is skipped.
struct CompiledPatterns
{
    std::vector<std::unique_ptr<icu::RegexPattern>> fillers;
    std::unique_ptr<icu::RegexPattern> whitespaceRun;
    std::unique_ptr<icu::RegexPattern> doubledComma;
    std::unique_ptr<icu::RegexPattern> leadingOrphan;
    std::unique_ptr<icu::RegexPattern> orphanAfterComma;
    std::unique_ptr<icu::RegexPattern> sentenceStart;

    static std::unique_ptr<icu::RegexPattern> compile(const QString &pattern, uint32_t flags)
    {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(toUnicode(pattern), flags, parseError, status));
        if (U_FAILURE(status))
            return nullptr;
        return compiled;
    }

    CompiledPatterns()
    {
        for (const QString &pattern : RuleBasedRefiner::fillerPatterns())
            fillers.push_back(compile(pattern, UREGEX_CASE_INSENSITIVE));
        whitespaceRun = compile(QStringLiteral("\\s{2,}"), 0);
        doubledComma = compile(QStringLiteral(",\\s*,"), 0);
        // What a removed filler leaves behind: a comma or semicolon at the
        // very start ("Uh, hello"), or right after another comma
        // ("So, like, you know, it" leaves "So, , it").
        leadingOrphan = compile(QStringLiteral("^\\s*[,;](?:\\s*[,;])*\\s*"), 0);
        orphanAfterComma = compile(QStringLiteral(",(?:\\s*[,;])+"), 0);
        sentenceStart = compile(QString::fromUtf8("([.!?])\\s+([a-z\u0103\u00e2\u00ee\u0219\u021b])"), 0);
    }
};

const CompiledPatterns &compiledPatterns()
{
    // Never destroyed: worker threads may still hold matchers on these
    // patterns while the process exits.
    static const CompiledPatterns *patterns = new CompiledPatterns;
    return *patterns;
}

// Matchers keep a reference to their input; they are parked on this string
// between uses so they never point at a string that has gone.
const icu::UnicodeString &parkedInput()
{
    static const icu::UnicodeString *empty = new icu::UnicodeString;
    return *empty;
}

// A matcher per pattern and thread: matchers hold state, patterns do not.
struct ThreadMatchers
{
    std::vector<std::unique_ptr<icu::RegexMatcher>> fillers;
    std::unique_ptr<icu::RegexMatcher> whitespaceRun;
    std::unique_ptr<icu::RegexMatcher> doubledComma;
    std::unique_ptr<icu::RegexMatcher> leadingOrphan;
    std::unique_ptr<icu::RegexMatcher> orphanAfterComma;
    std::unique_ptr<icu::RegexMatcher> sentenceStart;

    static std::unique_ptr<icu::RegexMatcher> make(const icu::RegexPattern *pattern)
    {
        if (!pattern)
            return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
        if (U_FAILURE(status))
            return nullptr;
        return matcher;
    }

    ThreadMatchers()
    {
        const CompiledPatterns &patterns = compiledPatterns();
        for (const auto &pattern : patterns.fillers)
            fillers.push_back(make(pattern.get()));
        whitespaceRun = make(patterns.whitespaceRun.get());
        doubledComma = make(patterns.doubledComma.get());
        leadingOrphan = make(patterns.leadingOrphan.get());
        orphanAfterComma = make(patterns.orphanAfterComma.get());
        sentenceStart = make(patterns.sentenceStart.get());
    }
};

ThreadMatchers &threadMatchers()
{
    thread_local ThreadMatchers matchers;
    return matchers;
}

void replaceAll(icu::RegexMatcher *matcher, icu::UnicodeString &text, const icu::UnicodeString &replacement)
{
    if (!matcher)
        return;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(text);
    icu::UnicodeString result = matcher->replaceAll(replacement, status);
    matcher->reset(parkedInput());
    if (U_SUCCESS(status))
        text = result;
}

} // namespace

const QStringList &RuleBasedRefiner::fillerPatterns()
{
    static const QStringList patterns{
        QStringLiteral("\\bdeci\\b"),
        QString::fromUtf8("\\bp\u0103i\\b"),
        QStringLiteral("\\bpai\\b"),
        QStringLiteral("\\baaaa+\\b"),
        QStringLiteral("\\bmmm+\\b"),
        QString::fromUtf8("\\b\u00ee\u00ee\u00ee+\\b"),
        QString::fromUtf8("\\bnu \u0219tiu\\b"),
        QStringLiteral("\\bum+\\b"),
        QStringLiteral("\\buh+\\b"),
        QStringLiteral("\\byou know\\b"),
        QStringLiteral("\\blike\\b(?=\\s*,)"),
        QStringLiteral("\\bbasically\\b(?=\\s*,)"),
        QStringLiteral("\\bactually\\b(?=\\s*,)"),
    };
    return patterns;
}

QString RuleBasedRefiner::refine(const QString &text) const
{
    ThreadMatchers &matchers = threadMatchers();
    icu::UnicodeString r = toUnicode(text);
    const icu::UnicodeString empty;
    for (const auto &matcher : matchers.fillers)
        replaceAll(matcher.get(), r, empty);
    replaceAll(matchers.whitespaceRun.get(), r, icu::UnicodeString(u" "));
    replaceAll(matchers.doubledComma.get(), r, icu::UnicodeString(u","));
    replaceAll(matchers.orphanAfterComma.get(), r, icu::UnicodeString(u","));
    const int32_t lengthBefore = r.length();
    replaceAll(matchers.leadingOrphan.get(), r, empty);
    QString result = capitalizeAfterPunctuation(fromUnicode(r));
    // The text began with a filler and its comma: what is left starts the sentence.
    if (r.length() != lengthBefore && !result.isEmpty() && isCapitalizable(result.at(0)))
        result[0] = QChar(char16_t(u_toupper(result.at(0).unicode())));
    return result.trimmed();
}

bool RuleBasedRefiner::isCapitalizable(QChar letter)
{
    const char16_t c = letter.unicode();
    return (c >= u'a' && c <= u'z') || c == u'\u0103' || c == u'\u00e2' || c == u'\u00ee' || c == u'\u0219'
        || c == u'\u021b';
}

QString RuleBasedRefiner::capitalizeAfterPunctuation(const QString &text)
{
    icu::RegexMatcher *matcher = threadMatchers().sentenceStart.get();
    if (!matcher)
        return text;
    QString result = text;
    const icu::UnicodeString input = toUnicode(text);
    matcher->reset(input);
    std::vector<int32_t> letterPositions;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status))
        letterPositions.push_back(matcher->start(2, status));
    matcher->reset(parkedInput());
    if (U_FAILURE(status))
        return text;
    // Every letter of the class is one UTF-16 unit and so is its capital, so
    // positions stay valid; the last match is handled first all the same.
    for (auto it = letterPositions.rbegin(); it != letterPositions.rend(); ++it) {
        const int32_t position = *it;
        result[position] = QChar(char16_t(u_toupper(result.at(position).unicode())));
    }
    return result;
}
