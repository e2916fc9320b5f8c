#include "history/historytextmatcher.h"

#include <cstdint>
#include <cstring>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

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
    error = U_ZERO_ERROR;
    m_nfc = icu::Normalizer2::getNFCInstance(error);
    if (U_FAILURE(error))
        m_nfc = nullptr;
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

namespace {

// Whether every code point of `text` (UTF-8) lies below U+0300, the first
// combining mark: such text is composed as it stands. Latin letters with
// their accents (Romanian among them) need no look by ICU then: ICU's look
// before and after the folding made a search through realistic dictations
// 40 % slower, this scan about 12 %. In UTF-8 all their bytes are below
// 0xCC; eight bytes are tested at once (a byte is 0xCC or more when its top
// bit is set and its low seven bits, plus 0x34, reach 0x80).
bool allBelowCombiningMarks(std::string_view text)
{
    constexpr std::uint64_t high = 0x8080808080808080ull;
    constexpr std::uint64_t low = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t lift = 0x3434343434343434ull;
    std::size_t i = 0;
    std::uint64_t found = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        found |= word & high & (((word & low) + lift) & high);
    }
    for (; i < text.size(); ++i)
        found |= static_cast<unsigned char>(text[i]) >= 0xCC;
    return found == 0;
}

} // namespace

std::string_view HistoryTextMatcher::fold(std::string_view text)
{
    if (m_asciiStaysAscii) {
        // English transcripts are mostly plain ASCII (composed as it is):
        // folded here twice as fast as through ICU, which takes any other
        // text whole.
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
    return foldComposed(text);
}

std::string_view HistoryTextMatcher::composed(std::string_view text, std::string &buffer)
{
    if (allBelowCombiningMarks(text))
        return text;
    UErrorCode error = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), int32_t(text.size()));
    if (!m_nfc || m_nfc->isNormalizedUTF8(piece, error) || U_FAILURE(error))
        return text;
    buffer.clear();
    icu::StringByteSink<std::string> sink(&buffer, int32_t(text.size()) + 16);
    error = U_ZERO_ERROR;
    m_nfc->normalizeUTF8(0, piece, sink, nullptr, error);
    return U_FAILURE(error) ? text : std::string_view(buffer);
}

std::string_view HistoryTextMatcher::foldComposed(std::string_view text)
{
    // Composed first, so that a letter and its marks fold as the one
    // letter they make (I and a combining dot as İ); composed again after,
    // as folding can take a letter apart (ǰ into j and a caron) or leave
    // marks a composed form holds in one letter.
    const std::string_view source = composed(text, m_composed);
    if (!m_caseMap) {
        // Without ICU's case map (out of memory), Qt's folding, which the
        // query then went through too.
        m_folded = QString::fromUtf8(source.data(), qsizetype(source.size()))
                       .toCaseFolded()
                       .normalized(QString::NormalizationForm_C)
                       .toStdString();
        return m_folded;
    }
    // Folded text is at most three times as long (ΐ, two bytes, folds to
    // three letters of two); ICU says how much it needs when that is not
    // enough.
    std::size_t capacity = source.size() * 3 + 16;
    for (;;) {
        if (m_folded.size() < capacity)
            m_folded.resize(capacity);
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8FoldCase(m_caseMap, m_folded.data(), int32_t(m_folded.size()),
                                                     source.data(), int32_t(source.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && std::size_t(length) > capacity) {
            capacity = std::size_t(length);
            continue;
        }
        if (U_FAILURE(error))
            return {};
        return composed(std::string_view(m_folded.data(), std::size_t(length)), m_recomposed);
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
