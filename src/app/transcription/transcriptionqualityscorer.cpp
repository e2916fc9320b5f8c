#include "transcription/transcriptionqualityscorer.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

struct TextCounts
{
    qsizetype words = 0;
    qsizetype characters = 0;
    qsizetype alphanumerics = 0;
};

bool isAlphanumericScalar(UChar32 c)
{
    // Letters, marks and digits of any script.
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Grapheme iterators are costly to create and not thread-safe, so each thread
// keeps its own, cloned from one prototype.
icu::BreakIterator *characterBreakIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    return iterator.get();
}

TextCounts countText(const QString &text)
{
    TextCounts counts;
    const auto *units = reinterpret_cast<const UChar *>(text.utf16());
    const int32_t length = static_cast<int32_t>(text.size());

    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (isAlphanumericScalar(c))
            ++counts.alphanumerics;
    }

    icu::BreakIterator *breaks = characterBreakIterator();
    if (!breaks) {
        // ICU data unavailable: fall back to code points as characters.
        bool inWord = false;
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U16_NEXT(units, i, length, c);
            ++counts.characters;
            const bool space = u_isUWhiteSpace(c);
            if (!space && !inWord)
                ++counts.words;
            inWord = !space;
        }
        return counts;
    }

    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, units, length, &status);
    breaks->setText(&utext, status);

    // A character is whitespace when its first scalar is; words are the runs
    // of characters between whitespace characters.
    bool inWord = false;
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        ++counts.characters;
        UChar32 first;
        U16_GET(units, 0, start, length, first);
        const bool space = u_isUWhiteSpace(first);
        if (!space && !inWord)
            ++counts.words;
        inWord = !space;
    }
    // Detach the iterator from the caller's buffer before it goes away.
    breaks->setText(icu::UnicodeString());
    utext_close(&utext);
    return counts;
}

} // namespace

double TranscriptionQualityScorer::score(const QString &text, double peakLevel) const
{
    // QString::trimmed() removes exactly the separators (category Z) plus
    // U+0009...U+000D and U+0085.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0.0;

    const TextCounts counts = countText(trimmed);
    const double characters = static_cast<double>(counts.characters);
    const double ratio = counts.characters > 0 ? static_cast<double>(counts.alphanumerics) / characters : 0.0;

    const double safePeak = std::isnan(peakLevel) ? 0.0 : std::max(0.0, peakLevel);
    const double wordTerm = std::min(1.0, static_cast<double>(counts.words) / 14.0);
    const double lengthTerm = std::min(1.0, characters / 80.0);
    const double loudnessTerm = std::min(1.0, safePeak / 0.3);
    const double ratioTerm = std::min(1.0, ratio);

    double s = 0.15 + 0.4 * wordTerm + 0.25 * lengthTerm + 0.2 * loudnessTerm + 0.1 * ratioTerm;
    if (counts.words <= 1)
        s -= 0.1;
    if (ratio < 0.35)
        s -= 0.1;
    return std::min(1.0, std::max(0.0, s));
}
