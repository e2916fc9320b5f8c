/*
 * Trims a transcript and, for a quiet recording, blanks it when its normalised form is one of a
 * fixed set of phrases. Normalising lowercases the text with root-locale rules and then runs two
 * ICU regex replacements. The compiled patterns are shared statics, while the matchers that hold
 * match state are thread_local, so concurrent calls never share a matcher.
 */
#include "transcription/transcriptionsanitizer.h"

#include <QSet>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

constexpr double quietPeakLevel = 0.06;

// Compiled patterns are shared and immutable; matchers are per thread.
struct NormalizeMatchers
{
    std::unique_ptr<icu::RegexMatcher> nonWordCharacter;
    std::unique_ptr<icu::RegexMatcher> whitespaceRun;
};

const icu::RegexPattern *compiledPattern(const char16_t *source)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexPattern *pattern = icu::RegexPattern::compile(icu::UnicodeString(source), 0, status);
    // A pattern that fails to compile gives null. replaceAll then passes its input through
    // unchanged.
    if (U_FAILURE(status)) {
        delete pattern;
        return nullptr;
    }
    return pattern;
}

NormalizeMatchers &normalizeMatchers()
{
    static const std::unique_ptr<const icu::RegexPattern> nonWord(compiledPattern(u"[^a-z0-9\\s]"));
    static const std::unique_ptr<const icu::RegexPattern> spaces(compiledPattern(u"\\s+"));
    thread_local NormalizeMatchers matchers = [] {
        NormalizeMatchers made;
        UErrorCode status = U_ZERO_ERROR;
        if (nonWord)
            made.nonWordCharacter.reset(nonWord->matcher(status));
        status = U_ZERO_ERROR;
        if (spaces)
            made.whitespaceRun.reset(spaces->matcher(status));
        return made;
    }();
    return matchers;
}

icu::UnicodeString replaceAll(icu::RegexMatcher *matcher, const icu::UnicodeString &input)
{
    if (!matcher)
        return input;
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(input);
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString(u' '), status);
    // Resetting to an empty string means the thread's matcher keeps no reference to the caller's
    // string once this returns.
    matcher->reset(icu::UnicodeString());
    return U_SUCCESS(status) ? result : input;
}

} // namespace

QString TranscriptionSanitizer::sanitize(const QString &text, double peakLevel)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // Normalising only matters for a quiet recording; the result is the same
    // either way, a loud one just skips the work.
    if (peakLevel < quietPeakLevel && isSilenceHallucination(normalize(trimmed)))
        return QString();
    return trimmed;
}

QString TranscriptionSanitizer::normalize(const QString &text)
{
    icu::UnicodeString value(reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()));
    value.toLower(icu::Locale::getRoot());

    NormalizeMatchers &matchers = normalizeMatchers();
    // Example: "Thank you!" lowercases to "thank you!". The "!" becomes a space, the whitespace
    // run collapses to one space, and trimming leaves "thank you", which is in the set.
    value = replaceAll(matchers.nonWordCharacter.get(), value);
    value = replaceAll(matchers.whitespaceRun.get(), value);

    return QString(reinterpret_cast<const QChar *>(value.getBuffer()), value.length()).trimmed();
}

bool TranscriptionSanitizer::isSilenceHallucination(const QString &normalized)
{
    static const QSet<QString> silenceHallucinations{
        QStringLiteral("thank you"),
        QStringLiteral("thanks for watching"),
    };
    // Only an exact match of the whole normalised text counts, so "thank you very much" is kept.
    return silenceHallucinations.contains(normalized);
}
