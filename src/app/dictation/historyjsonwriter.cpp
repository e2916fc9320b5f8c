/*
 * Serialises a HistorySnapshot as history.json by hand into a std::string, handed to a sink each
 * time it passes about a megabyte. write walks the snapshot's records and appendRecord writes each
 * as one object in a fixed key order, through appendUuid, appendNumber and appendString, in the
 * form HistoryJsonReader accepts. Refined texts stored as edits are rebuilt into one scratch
 * string per call, so the file always holds full texts. encode gathers every chunk into one
 * QByteArray.
 */
#include "dictation/historyjsonwriter.h"

#include "dictation/historyrecords.h"

#include <charconv>
#include <string>

namespace {

// A chunk is flushed after the record that reaches this size, so chunks end between records and
// may run over by one record.
constexpr std::size_t chunkSize = 1 << 20;

// Bytes that need an escape in a JSON string. Written without early exit so
// that the compiler can vectorise it: it runs over every byte of the history
// at each save.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
std::size_t countBytesToEscape(const unsigned char *bytes, std::size_t count)
{
    std::size_t special = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        // Each comparison is 0 or 1 and is added with no branch; a total of 0 lets the text go out
        // as it is.
        special += (c < 0x20) | (c == '"') | (c == '\\');
    }
    return special;
}

// The texts are valid UTF-8 already (checked on reading, converted from
// QString on adding): only quotes, backslashes and control characters
// change.
void appendString(std::string &out, std::string_view text)
{
    out.push_back('"');
    if (countBytesToEscape(reinterpret_cast<const unsigned char *>(text.data()), text.size()) == 0) {
        out.append(text);
        out.push_back('"');
        return;
    }
    static const char hex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass through unchanged, as does 0x7F, which JSON allows unescaped.
        if (c >= 0x20 && c != '"' && c != '\\') {
            out.push_back(ch);
            continue;
        }
        out.push_back('\\');
        switch (c) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\b': out.push_back('b'); break;
        case '\f': out.push_back('f'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
            out.append("u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.push_back('"');
}

// Shortest text that reads back as the same double; JSON has no NaN or
// infinity, and none reach here.
void appendNumber(std::string &out, double value)
{
    char buffer[32];
    // 32 bytes hold any double in its shortest form, so to_chars cannot run out of room; an
    // integral value comes out without a point, 3.0 as 3, and reads back as the same double.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, std::size_t(result.ptr - buffer));
}

// The 36-character hyphenated form, upper case.
void appendUuid(std::string &out, const QUuid &id)
{
    static const char hex[] = "0123456789ABCDEF";
    // Bytes in RFC 4122 order, most significant first, the order parseUuid reads back through
    // QUuid::fromRfc4122.
    const unsigned char bytes[16] = {
        uchar(id.data1 >> 24), uchar(id.data1 >> 16), uchar(id.data1 >> 8), uchar(id.data1),
        uchar(id.data2 >> 8),  uchar(id.data2),        uchar(id.data3 >> 8), uchar(id.data3),
        id.data4[0],           id.data4[1],            id.data4[2],          id.data4[3],
        id.data4[4],           id.data4[5],            id.data4[6],          id.data4[7]};
    char text[36];
    char *w = text;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where
        // parseUuid expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *w++ = '-';
        *w++ = hex[bytes[i] >> 4];
        *w++ = hex[bytes[i] & 0xF];
    }
    out.append(text, 36);
}

void appendRecord(std::string &out, const HistoryRecord &record, std::string *scratch)
{
    out.append("{\"id\":\"");
    appendUuid(out, record.id);
    out.append("\",\"timestamp\":");
    appendNumber(out, record.timestamp);
    out.append(",\"rawText\":");
    appendString(out, record.rawText.view());
    out.append(",\"refinedText\":");
    // A refined text stored as edits against the raw text is rebuilt into scratch, which is shared
    // across records so its buffer grows only as far as the longest text.
    if (record.has(HistoryRecord::refinedIsEdits)) {
        HistoryRecords::applyEdits(record.rawText.view(), record.refinedText.view(), scratch);
        appendString(out, *scratch);
    } else {
        appendString(out, record.refinedText.view());
    }
    out.append(",\"language\":");
    appendString(out, record.language.view());
    if (record.has(HistoryRecord::hasDuration)) {
        out.append(",\"durationSeconds\":");
        appendNumber(out, record.durationSeconds);
    }
    if (record.has(HistoryRecord::hasPasteTargetAppName)) {
        out.append(",\"pasteTargetAppName\":");
        appendString(out, record.pasteTargetAppName.view());
    }
    if (record.has(HistoryRecord::hasPasteTargetBundleID)) {
        out.append(",\"pasteTargetBundleID\":");
        appendString(out, record.pasteTargetBundleID.view());
    }
    if (record.has(HistoryRecord::hasPasteTimestamp)) {
        out.append(",\"pasteTimestamp\":");
        appendNumber(out, record.pasteTimestamp);
    }
    if (record.has(HistoryRecord::hasAudioFileRelativePath)) {
        out.append(",\"audioFileRelativePath\":");
        appendString(out, record.audioFileRelativePath.view());
    }
    // Written even at their defaults; the reader takes an absent key as single and false.
    out.append(record.qualityPass() == QualityPass::fallback ? ",\"qualityPass\":\"fallback\"" : ",\"qualityPass\":\"single\"");
    out.append(record.has(HistoryRecord::pinned) ? ",\"isPinned\":true}" : ",\"isPinned\":false}");
}

} // namespace

namespace HistoryJsonWriter {

bool write(const HistorySnapshot &snapshot, const std::function<bool(std::string_view)> &sink)
{
    std::string out;
    // Room for a chunk plus a quarter for the record that crosses the limit, so most saves do not
    // reallocate.
    out.reserve(chunkSize + chunkSize / 4);
    std::string scratch;
    bool first = true;
    bool failed = false;
    out.push_back('[');
    // forEachRecord runs to the end; after a sink failure the callback returns at once and builds
    // nothing more.
    snapshot.forEachRecord([&](const HistoryRecord &record) {
        if (failed)
            return;
        if (!first)
            out.push_back(',');
        first = false;
        appendRecord(out, record, &scratch);
        if (out.size() >= chunkSize) {
            failed = !sink(out);
            out.clear();
        }
    });
    if (failed)
        return false;
    out.push_back(']');
    // The tail with the closing bracket always goes out, so an empty snapshot gives "[]" in a
    // single call.
    return sink(out);
}

QByteArray encode(const HistorySnapshot &snapshot)
{
    QByteArray bytes;
    // This sink never refuses, so write returns true here and its result is not checked.
    write(snapshot, [&bytes](std::string_view chunk) {
        bytes.append(chunk.data(), qsizetype(chunk.size()));
        return true;
    });
    return bytes;
}

} // namespace HistoryJsonWriter
