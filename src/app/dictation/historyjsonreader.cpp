/*
 * Loads the history file into a HistoryRecords store in a single pass and stops at the first
 * error. readFile puts the file's bytes in a zero-padded area through PaddedFile, and read copies
 * in-memory bytes into a padded string; both hand the bytes to readPadded, which runs a Reader
 * over them. Reader walks the top-level array with simdjson's On-Demand API, checks each object
 * against the fixed key set, fills a HistoryRecordFields and appends it. Only after the whole
 * document has been consumed does finishAppending make the records part of the store. On any
 * failure the store is cleared and the problem text names the entry, the key or a byte offset.
 */
#include "dictation/historyjsonreader.h"

#include "dictation/historyentry.h"
#include "dictation/historyrecords.h"

#include <QFile>

#include <simdjson.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace simdjson;

namespace {

// The bytes of history.json followed by the zeroed padding simdjson reads
// past the end. Mapped when the file system allows it, read otherwise.
class PaddedFile
{
public:
    PaddedFile() = default;
    PaddedFile(const PaddedFile &) = delete;
    PaddedFile &operator=(const PaddedFile &) = delete;
    ~PaddedFile()
    {
        // Null only when open was never called or failed before the anonymous mapping; an area
        // left by a failed copy is still released here.
        if (m_mapped)
            ::munmap(m_mapped, m_mappedSize);
    }

    // Returns false with an errno text or a reason in *problem, which must not be null (readFile
    // passes a local string when its caller gives none).
    bool open(const QString &path, QString *problem)
    {
        const QByteArray name = QFile::encodeName(path);
        // Without O_NONBLOCK opening a named pipe would wait for a writer,
        // for ever; load() refuses anything but a regular file.
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return failed(problem, errno);
        // The descriptor is closed however load ends; a mapping made from it stays valid after the
        // close.
        const bool ok = load(fd, problem);
        ::close(fd);
        return ok;
    }

    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    bool failed(QString *problem, int error)
    {
        *problem = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }

    bool load(int fd, QString *problem)
    {
        struct stat info = {};
        if (::fstat(fd, &info) != 0)
            return failed(problem, errno);
        if (!S_ISREG(info.st_mode)) {
            *problem = QStringLiteral("not a regular file");
            return false;
        }
        // For a regular file st_size is its length; the area below must hold that many bytes plus
        // the SIMDJSON_PADDING bytes simdjson may read ahead.
        m_size = std::size_t(info.st_size);
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages: with 4096-byte pages, a 10000-byte file and a padding under
        // 2288 bytes give 12288 bytes; an empty file still gets one page if the padding is under a
        // page.
        const std::size_t total = (m_size + SIMDJSON_PADDING + page - 1) / page * page;
        // Zeroed pages of the full length, then the file laid over their
        // start: what lies past its end reads as zeros, never as a fault.
        void *area = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return failed(problem, errno);
        m_mapped = area;
        m_mappedSize = total;
        m_data = static_cast<const char *>(area);
        // Mapping zero bytes would fail, so an empty file keeps the all-zero area and reading it
        // is left to the parser.
        if (m_size == 0)
            return true;
        // MAP_FIXED replaces the first pages of the zero area with the file, so no other mapping
        // can land between the two; MAP_POPULATE reads the pages in now rather than on first
        // touch.
        if (::mmap(area, m_size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED)
            return true;
        // Some file systems cannot map files: read into the zeroed area.
        if (::mprotect(area, total, PROT_READ | PROT_WRITE) != 0)
            return failed(problem, errno);
        char *to = static_cast<char *>(area);
        std::size_t done = 0;
        // pread takes an explicit offset, so a short read just resumes at `done`; EINTR is
        // retried, and a read of 0 before m_size bytes means the file is shorter than fstat said.
        while (done < m_size) {
            const ssize_t n = ::pread(fd, to + done, m_size - done, off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failed(problem, errno);
            if (n == 0) {
                *problem = QStringLiteral("the file shrank while it was read");
                return false;
            }
            done += std::size_t(n);
        }
        return true;
    }

    // m_mapped and m_mappedSize span the whole anonymous area, file mapping included, so the
    // destructor's one munmap releases both; m_data is the same address, and m_size is the file's
    // length, not the area's.
    void *m_mapped = nullptr;
    std::size_t m_mappedSize = 0;
    const char *m_data = nullptr;
    std::size_t m_size = 0;
};

// The order must match keyNames: keyOf turns an index into a Key, failKey indexes keyNames by a
// Key, and readEntry uses each value as a bit position in an unsigned mask, which the 13 values
// fit.
enum class Key {
    id,
    timestamp,
    rawText,
    refinedText,
    language,
    durationSeconds,
    pasteTargetAppName,
    pasteTargetBundleID,
    pasteTimestamp,
    audioFileRelativePath,
    qualityPass,
    isPinned,
    other,
};

// Twelve names, none for Key::other, so that value must never reach failKey.
constexpr std::string_view keyNames[] = {
    "id",
    "timestamp",
    "rawText",
    "refinedText",
    "language",
    "durationSeconds",
    "pasteTargetAppName",
    "pasteTargetBundleID",
    "pasteTimestamp",
    "audioFileRelativePath",
    "qualityPass",
    "isPinned",
};

// Exact, case-sensitive comparison run for every key of every entry; any name that matches none, a
// known name in other case included, gives Key::other and is skipped.
Key keyOf(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(keyNames); ++i) {
        if (keyNames[i] == name)
            return Key(i);
    }
    return Key::other;
}

// Keys this version does not know may hold anything, but only valid JSON,
// and no deeper than this.
constexpr int deepestNesting = 512;

// -1 for any byte that is not an ASCII hex digit, which makes parseUuid reject the text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The 36-character hyphenated form only, either case (QUuid would also take
// braces).
bool parseUuid(std::string_view text, QUuid *id)
{
    if (text.size() != 36)
        return false;
    char bytes[16];
    int b = 0;
    // i walks text positions, stepping over the hyphens at 8, 13, 18 and 23 and taking two digits
    // at a time, so b ends at exactly 16: "0A" gives high 0, low 10 and the byte 0x0A.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[b++] = char(high << 4 | low);
        i += 2;
    }
    *id = QUuid::fromRfc4122(QByteArrayView(bytes, 16));
    return true;
}

// Used once per document: it holds the parser and the start of the input for offsets, and reports
// only through the two pointers it was given.
class Reader
{
public:
    Reader(HistoryRecords *records, QString *problem) : m_records(records), m_problem(problem) {}

    // Precondition: data is followed by SIMDJSON_PADDING readable bytes, and size excludes them.
    bool read(const char *data, std::size_t size)
    {
        m_begin = data;
        ondemand::document document;
        // The third argument is the buffer's full length; simdjson requires it to be at least size
        // plus the padding, and then reads the input in place.
        if (const error_code error = m_parser.iterate(data, size, size + SIMDJSON_PADDING).get(document))
            return failJson(error);
        ondemand::array array;
        if (document.get_array().get(array)) {
            *m_problem = QStringLiteral("not a JSON array");
            return false;
        }
        qsizetype index = 0;
        for (auto item : array) {
            ondemand::object object;
            // A non-object item is reported by its entry number; any other error is malformed JSON
            // and gets a byte offset.
            if (const error_code error = std::move(item).get_object().get(object)) {
                if (error == INCORRECT_TYPE)
                    return failEntry(index, "is not an object");
                return failJson(error, document);
            }
            if (!readEntry(object, index, document))
                return false;
            ++index;
        }
        // Iteration stops quietly at a broken end; only a document read to
        // its last byte is whole.
        const simdjson_result<const char *> where = document.current_location();
        if (where.error() != OUT_OF_BOUNDS) {
            *m_problem = QStringLiteral("garbage after the array");
            return false;
        }
        // Only now do the appended records join the store; on any earlier return they stay pending
        // and readPadded clears them.
        m_records->finishAppending();
        return true;
    }

private:
    bool failJson(error_code error)
    {
        *m_problem = QString::fromLatin1(error_message(error));
        return false;
    }
    // The offset counts bytes from the start of the input; when simdjson gives no location the
    // message has none.
    bool failJson(error_code error, ondemand::document &document)
    {
        const char *where = nullptr;
        if (!document.current_location().get(where))
            *m_problem = QStringLiteral("%1 at offset %2").arg(QLatin1String(error_message(error))).arg(where - m_begin);
        else
            *m_problem = QString::fromLatin1(error_message(error));
        return false;
    }
    bool failEntry(qsizetype index, const char *what)
    {
        *m_problem = QStringLiteral("entry %1 %2").arg(index).arg(QLatin1String(what));
        return false;
    }
    // Precondition: key is one of the twelve named keys. The message quotes the key, never the
    // value.
    bool failKey(qsizetype index, Key key, const char *what)
    {
        *m_problem = QStringLiteral("entry %1: \"%2\" %3")
                         .arg(index)
                         .arg(QLatin1String(keyNames[int(key)].data(), qsizetype(keyNames[int(key)].size())),
                              QLatin1String(what));
        return false;
    }

    // A string value without escapes is taken straight from the input,
    // whose UTF-8 and control characters the first pass has checked; only
    // strings with escapes go through simdjson's unescaping.
    static bool readString(ondemand::value &value, std::string_view *text)
    {
        // raw_json_token can carry the whitespace up to the next token, so it is trimmed before
        // the quotes are checked.
        std::string_view token = value.raw_json_token();
        while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r'
                                  || token.back() == '\t'))
            token.remove_suffix(1);
        // A value typed as a string must be a quoted token; anything else fails here.
        if (token.size() < 2 || token.front() != '"' || token.back() != '"')
            return false;
        const std::string_view content = token.substr(1, token.size() - 2);
        if (std::memchr(content.data(), '\\', content.size()) == nullptr) {
            *text = content;
            return true;
        }
        // Escaped strings are decoded into the parser's string buffer. Either view is borrowed,
        // and append copies the bytes into the store.
        return !value.get_string().get(*text);
    }

    // An error and a false result both count as invalid, so an atom such as `nul` or `nullx` is
    // refused and the callers report N_ATOM_ERROR.
    static bool isValidNull(ondemand::value &value)
    {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }

    // The value must convert to a double and dateFromReferenceSeconds must accept it; the exact
    // double is kept, not the millisecond date.
    bool readDate(ondemand::value &value, qsizetype index, Key key, double *seconds)
    {
        if (value.get_double().get(*seconds))
            return failKey(index, key, "is not a number");
        if (!HistoryEntry::dateFromReferenceSeconds(*seconds))
            return failKey(index, key, "is not a date");
        return true;
    }

    // Reads and drops a value of a key this version does not know, checking
    // that it is well formed.
    bool skipValue(ondemand::value value, int depth, ondemand::document &document)
    {
        // Depth 1 is the value of an unknown key, so more than 512 levels below it fail; the limit
        // bounds this function's recursion.
        if (depth > deepestNesting) {
            *m_problem = QStringLiteral("nesting too deep");
            return false;
        }
        ondemand::json_type type;
        if (const error_code error = value.type().get(type))
            return failJson(error, document);
        // Each case reads its value in full, so the parser checks it (numbers parse, strings
        // unescape, atoms spell out) instead of passing over it.
        error_code error = SUCCESS;
        switch (type) {
        case ondemand::json_type::array: {
            ondemand::array array;
            if ((error = value.get_array().get(array)))
                break;
            for (auto item : array) {
                ondemand::value child;
                if ((error = std::move(item).get(child)))
                    break;
                if (!skipValue(child, depth + 1, document))
                    return false;
            }
            break;
        }
        case ondemand::json_type::object: {
            ondemand::object object;
            if ((error = value.get_object().get(object)))
                break;
            for (auto item : object) {
                ondemand::field field;
                std::string_view key;
                // Keys are unescaped too, so a bad escape in a nested key also fails the file.
                if ((error = std::move(item).get(field)) || (error = field.unescaped_key().get(key)))
                    break;
                if (!skipValue(field.value(), depth + 1, document))
                    return false;
            }
            break;
        }
        case ondemand::json_type::string: {
            std::string_view text;
            error = value.get_string().get(text);
            break;
        }
        case ondemand::json_type::number: {
            double number;
            error = value.get_double().get(number);
            break;
        }
        case ondemand::json_type::boolean: {
            bool flag;
            error = value.get_bool().get(flag);
            break;
        }
        case ondemand::json_type::null:
            if (!isValidNull(value))
                error = N_ATOM_ERROR;
            break;
        }
        // error holds a failure at this level; a failure in a deeper child has already set the
        // problem and returned false.
        return error ? failJson(error, document) : true;
    }

    bool readEntry(ondemand::object &object, qsizetype index, ondemand::document &document)
    {
        HistoryRecordFields fields;
        // Bit int(key) is set for each known key whose last value was not null; a repeated key
        // overwrites its field, so the last one counts.
        unsigned seen = 0;
        for (auto item : object) {
            ondemand::field field;
            std::string_view name;
            if (const error_code error = std::move(item).get(field))
                return failJson(error, document);
            if (const error_code error = field.unescaped_key().get(name))
                return failJson(error, document);
            ondemand::value value = field.value();
            const Key key = keyOf(name);
            if (key == Key::other) {
                if (!skipValue(value, 1, document))
                    return false;
                continue;
            }
            ondemand::json_type type;
            if (const error_code error = value.type().get(type))
                return failJson(error, document);
            if (type == ondemand::json_type::null) {
                if (!isValidNull(value))
                    return failJson(N_ATOM_ERROR, document);
                // Optional keys read as absent, the two with defaults as
                // their default; required ones may not be null.
                switch (key) {
                case Key::id:
                case Key::timestamp:
                case Key::rawText:
                case Key::refinedText:
                case Key::language:
                    return failKey(index, key, "is null");
                default:
                    // A null after an earlier value makes the key absent:
                    // {"isPinned":true,"isPinned":null} ends unpinned, because the check after the
                    // loop drops the flag.
                    seen &= ~(1u << int(key));
                    continue;
                }
            }
            // True on the wanted type, else sets the problem and returns false, so callers can
            // chain it with ||.
            const auto expect = [&](ondemand::json_type wanted, const char *what) {
                return type == wanted || failKey(index, key, what);
            };
            std::string_view text;
            switch (key) {
            case Key::id:
                if (!expect(ondemand::json_type::string, "is not a string") || !readString(value, &text))
                    return failKey(index, key, "is not a string");
                if (!parseUuid(text, &fields.id))
                    return failKey(index, key, "is not a UUID");
                break;
            case Key::timestamp:
                if (!expect(ondemand::json_type::number, "is not a number")
                    || !readDate(value, index, key, &fields.timestamp))
                    return false;
                break;
            case Key::pasteTimestamp:
                if (!expect(ondemand::json_type::number, "is not a number")
                    || !readDate(value, index, key, &fields.pasteTimestamp))
                    return false;
                break;
            case Key::durationSeconds:
                if (!expect(ondemand::json_type::number, "is not a number"))
                    return false;
                if (value.get_double().get(fields.durationSeconds))
                    return failKey(index, key, "is not a number");
                break;
            case Key::rawText:
            case Key::refinedText:
            case Key::language:
            case Key::pasteTargetAppName:
            case Key::pasteTargetBundleID:
            case Key::audioFileRelativePath:
            case Key::qualityPass:
                if (!expect(ondemand::json_type::string, "is not a string"))
                    return false;
                if (!readString(value, &text))
                    return failKey(index, key, "is not a valid string");
                if (key == Key::rawText)
                    fields.rawText = text;
                else if (key == Key::refinedText)
                    fields.refinedText = text;
                else if (key == Key::language)
                    fields.language = text;
                else if (key == Key::pasteTargetAppName)
                    fields.pasteTargetAppName = text;
                else if (key == Key::pasteTargetBundleID)
                    fields.pasteTargetBundleID = text;
                else if (key == Key::audioFileRelativePath)
                    fields.audioFileRelativePath = text;
                else if (text == "fallback")
                    fields.flags |= HistoryRecord::fallbackPass;
                else if (text == "single")
                    fields.flags &= ~HistoryRecord::fallbackPass;
                else
                    return failKey(index, key, "is not a quality pass");
                break;
            case Key::isPinned: {
                bool pinned = false;
                if (!expect(ondemand::json_type::boolean, "is not a boolean"))
                    return false;
                if (value.get_bool().get(pinned))
                    return failKey(index, key, "is not a boolean");
                fields.flags = pinned ? (fields.flags | HistoryRecord::pinned) : (fields.flags & ~HistoryRecord::pinned);
                break;
            }
            case Key::other:
                break;
            }
            // Reached only after a non-null value was read; the checks below rely on this bit.
            seen |= 1u << int(key);
        }

        // The five keys every entry must carry.
        for (const Key required : {Key::id, Key::timestamp, Key::rawText, Key::refinedText, Key::language}) {
            if (!(seen & (1u << int(required))))
                return failKey(index, required, "is missing");
        }
        // A key read as null after a value (the later one counts) leaves the
        // field absent; the defaults come back with it.
        if (!(seen & (1u << int(Key::qualityPass))))
            fields.flags &= ~HistoryRecord::fallbackPass;
        if (!(seen & (1u << int(Key::isPinned))))
            fields.flags &= ~HistoryRecord::pinned;
        // An optional field gets its has-flag only when present; later readers of the record test
        // the flag before using the field.
        const auto present = [&](Key key, HistoryRecord::Flag flag) {
            if (seen & (1u << int(key)))
                fields.flags |= flag;
        };
        present(Key::durationSeconds, HistoryRecord::hasDuration);
        present(Key::pasteTargetAppName, HistoryRecord::hasPasteTargetAppName);
        present(Key::pasteTargetBundleID, HistoryRecord::hasPasteTargetBundleID);
        present(Key::pasteTimestamp, HistoryRecord::hasPasteTimestamp);
        present(Key::audioFileRelativePath, HistoryRecord::hasAudioFileRelativePath);
        // append copies the texts into the store's arena, so the borrowed views in fields may end
        // with this call.
        m_records->append(fields);
        return true;
    }

    ondemand::parser m_parser;
    const char *m_begin = nullptr;
    HistoryRecords *m_records;
    QString *m_problem;
};

// Clears first so that a failed read leaves an empty store, never a partial one; a null problem
// goes to a local so that Reader can always write one.
bool readPadded(const char *data, std::size_t size, HistoryRecords *records, QString *problem)
{
    records->clear();
    QString ignored;
    Reader reader(records, problem ? problem : &ignored);
    if (reader.read(data, size))
        return true;
    records->clear();
    return false;
}

} // namespace

namespace HistoryJsonReader {

// records is cleared on an open failure too; the mapping ends when this returns, which is after
// append has copied every text.
bool readFile(const QString &path, HistoryRecords *records, QString *problem)
{
    PaddedFile file;
    QString ignored;
    if (!file.open(path, problem ? problem : &ignored)) {
        records->clear();
        return false;
    }
    return readPadded(file.data(), file.size(), records, problem);
}

// A copy with SIMDJSON_PADDING zero bytes appended; the size passed is the unpadded one, so 100
// input bytes give a buffer of 100 plus the padding and a size of 100.
bool read(const QByteArray &bytes, HistoryRecords *records, QString *problem)
{
    std::string padded;
    padded.reserve(std::size_t(bytes.size()) + SIMDJSON_PADDING);
    padded.assign(bytes.constData(), std::size_t(bytes.size()));
    padded.append(SIMDJSON_PADDING, '\0');
    return readPadded(padded.data(), std::size_t(bytes.size()), records, problem);
}

} // namespace HistoryJsonReader
