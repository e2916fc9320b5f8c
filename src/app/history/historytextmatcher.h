#pragma once

#include "dictation/historyrecords.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <string>
#include <string_view>

#include <unicode/ucasemap.h>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Normalizer2;
U_NAMESPACE_END

// The History search's test of one dictation: its raw or its refined text
// contains the query, letters compared without case under the rules of a
// locale, diacritics significant, raw and refined apart so that no match
// spans the two. Query and texts are case-folded alike (Unicode's full
// folding through ICU: final and medial sigma are one letter, ß is ss;
// Turkish and Azeri pair I with ı and İ with i), never lower-cased: lower
// case depends on what follows a letter, so a piece of a text would not
// lower-case as it does within it. Both sides are compared in Unicode's
// composed form (NFC), before and after the folding: "é" typed as one
// letter finds it stored as e and a combining accent, and the reverse (the
// accent still counts, so "cafe" finds neither); a Turkish İ written as I
// and a combining dot folds to i as İ does. Texts are folded as they are
// tested, into buffers the matcher keeps: nothing is held per entry. One
// matcher per thread.
class HistoryTextMatcher
{
public:
    // `caseLocale` from caseLocale(); `query` from foldQuery().
    HistoryTextMatcher(const QByteArray &caseLocale, const QByteArray &query);
    ~HistoryTextMatcher();
    HistoryTextMatcher(const HistoryTextMatcher &) = delete;
    HistoryTextMatcher &operator=(const HistoryTextMatcher &) = delete;

    // The locale whose case rules the search follows, as ICU names it.
    static QByteArray caseLocale(const QLocale &locale);
    // What the search looks for: `text` trimmed of white space and line
    // breaks, case-folded under `locale`, in UTF-8. A NUL cannot be typed;
    // one that comes in otherwise is no part of it. Empty: no search.
    static QByteArray foldQuery(const QString &text, const QLocale &locale);

    bool matches(const HistoryRecord &record);
    // `text` (UTF-8) composed, case-folded and composed again; valid until
    // the next call.
    std::string_view fold(std::string_view text);

private:
    bool contains(std::string_view text);
    std::string_view foldComposed(std::string_view text);
    // `text` in NFC: itself when it is already, else composed into `buffer`.
    std::string_view composed(std::string_view text, std::string &buffer);

    UCaseMap *m_caseMap = nullptr;
    const icu::Normalizer2 *m_nfc = nullptr;
    bool m_asciiStaysAscii = false;
    QByteArray m_query;
    std::string m_refined;
    std::string m_composed;
    std::string m_folded;
    std::string m_recomposed;
};
