#include "history/historytextmatcher.h"

#include <cstring>

HistoryTextMatcher::HistoryTextMatcher(const QByteArray &caseLocale, const QByteArray &query)
    : m_query(query)
{
    // Only Turkish and Azeri fold a letter of ASCII out of it (I to ı).
    const QByteArray language = caseLocale.split('_').constFirst();
    m_asciiStaysAscii = language != "tr" && language != "az" && language != "tur" && language != "aze";
    UErrorCode error = U_ZERO_ERROR;
    m_caseMap = ucasemap_open(caseLocale.constData(),
                              m_asciiStaysAscii ? U_FOLD_CASE_DEFAULT : U_FOLD_CASE_EXCLUDE_SPECIAL_I, &error);
    if (U_FAILURE(error))
        m_caseMap = nullptr;
}

HistoryTextMatcher::~HistoryTextMatcher()
{
    if (m_caseMap)
        ucasemap_close(m_caseMap);
}

QByteArray HistoryTextMatcher::caseLocale(const QLocale &locale)
{
    // The name QLocale::toLower hands ICU: its BCP 47 name with underscores.
    return locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toLatin1();
}

QByteArray HistoryTextMatcher::foldQuery(const QString &text, const QLocale &locale)
{
    const QByteArray typed = text.trimmed().toUtf8();
    HistoryTextMatcher folder(caseLocale(locale), QByteArray());
    const std::string_view folded = folder.fold(std::string_view(typed.constData(), std::size_t(typed.size())));
    QByteArray query(folded.data(), qsizetype(folded.size()));
    query.replace('\0', QByteArray());
    return query;
}

std::string_view HistoryTextMatcher::fold(std::string_view text)
{
    if (m_asciiStaysAscii) {
        // English transcripts are mostly plain ASCII: folded here twice as
        // fast as through ICU, which takes any other text whole.
        if (m_folded.size() < text.size())
            m_folded.resize(text.size());
        std::size_t i = 0;
        for (; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c & 0x80)
                break;
            m_folded[i] = char(unsigned(c - 'A') < 26u ? c + ('a' - 'A') : c);
        }
        if (i == text.size())
            return std::string_view(m_folded.data(), text.size());
    }
    if (!m_caseMap) {
        // Without ICU's case map (out of memory), Qt's folding, which the
        // query then went through too.
        m_folded = QString::fromUtf8(text.data(), qsizetype(text.size())).toCaseFolded().toStdString();
        return m_folded;
    }
    // Folded text is at most three times as long (ΐ, two bytes, folds to
    // three letters of two); ICU says how much it needs when that is not
    // enough.
    std::size_t capacity = text.size() * 3 + 16;
    for (;;) {
        if (m_folded.size() < capacity)
            m_folded.resize(capacity);
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8FoldCase(m_caseMap, m_folded.data(), int32_t(m_folded.size()), text.data(),
                                                     int32_t(text.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && std::size_t(length) > capacity) {
            capacity = std::size_t(length);
            continue;
        }
        if (U_FAILURE(error))
            return {};
        return std::string_view(m_folded.data(), std::size_t(length));
    }
}

bool HistoryTextMatcher::contains(std::string_view text)
{
    const std::string_view folded = fold(text);
    return memmem(folded.data(), folded.size(), m_query.constData(), std::size_t(m_query.size())) != nullptr;
}

bool HistoryTextMatcher::matches(const HistoryRecord &record)
{
    return contains(record.rawText.view()) || contains(HistoryRecords::refinedText(record, &m_refined));
}
