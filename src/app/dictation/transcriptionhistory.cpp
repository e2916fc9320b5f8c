#include "dictation/transcriptionhistory.h"

#include "common/murmologging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
static constexpr qint64 referenceDateMs = 978307200000LL;

double HistoryEntry::referenceSeconds(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - referenceDateMs) / 1000.0;
}

std::optional<QDateTime> HistoryEntry::dateFromReferenceSeconds(double seconds)
{
    // Far beyond any real date, but well inside what QDateTime holds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e14)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + referenceDateMs, Qt::UTC);
}

// A strict reader of history.json straight into entries: JSON as RFC 8259
// defines it (UTF-8, no trailing commas, no comments), the entry schema as
// above. Faster than QJsonDocument plus a walk over its objects, which is
// what a large history needs at every launch.
class HistoryJsonReader
{
public:
    explicit HistoryJsonReader(const QByteArray &bytes)
        : m_begin(bytes.constData()), m_p(bytes.constData()), m_end(bytes.constData() + bytes.size())
    {
    }

    std::optional<QList<HistoryEntry>> readAll()
    {
        QList<HistoryEntry> entries;
        // Every field is read from the file; copying a blank entry spares a
        // fresh UUID and clock reading per entry.
        const HistoryEntry blank;
        skipSpace();
        if (!expect('[')) {
            fail("not a JSON array");
            return std::nullopt;
        }
        skipSpace();
        if (peek() == ']') {
            ++m_p;
        } else {
            for (;;) {
                HistoryEntry entry = blank;
                if (!readEntry(&entry, entries.size()))
                    return std::nullopt;
                entries.append(std::move(entry));
                skipSpace();
                if (peek() == ',') {
                    ++m_p;
                    skipSpace();
                    continue;
                }
                if (!expect(']')) {
                    fail("expected , or ]");
                    return std::nullopt;
                }
                break;
            }
        }
        skipSpace();
        if (m_p != m_end) {
            fail("garbage after the array");
            return std::nullopt;
        }
        return entries;
    }

    QString problem() const { return m_problem; }

private:
    enum class Kind { string, number, boolean, null, other };

    bool fail(const char *what)
    {
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(m_p - m_begin);
        return false;
    }
    bool failEntry(qsizetype index, const QString &key, const char *what)
    {
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("entry %1: \"%2\" %3").arg(index).arg(key, QLatin1String(what));
        return false;
    }

    char peek() const { return m_p < m_end ? *m_p : '\0'; }
    bool expect(char c)
    {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex4(char16_t *out)
    {
        if (m_end - m_p < 4)
            return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0)
                return false;
            value = value * 16 + h;
        }
        m_p += 4;
        *out = char16_t(value);
        return true;
    }

    // Appends UTF-8 bytes, refusing malformed ones (a damaged file must not
    // be read, and later written back, with replacement characters).
    bool appendUtf8(QString *out, const char *from, const char *to)
    {
        if (from == to)
            return true;
        const char *p = from;
        while (p < to && static_cast<unsigned char>(*p) < 0x80)
            ++p;
        if (p == to) { // plain ASCII, the common case
            out->append(QLatin1StringView(from, to - from));
            return true;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(from, to - from));
        if (decoder.hasError())
            return false;
        out->append(text);
        return true;
    }

    // At the opening quote.
    bool readString(QString *out)
    {
        if (!expect('"'))
            return false;
        out->clear();
        const char *run = m_p;
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                if (!appendUtf8(out, run, m_p))
                    return fail("malformed UTF-8");
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                ++m_p;
                continue;
            }
            if (!appendUtf8(out, run, m_p))
                return fail("malformed UTF-8");
            ++m_p;
            if (m_p >= m_end)
                break;
            const char e = *m_p++;
            switch (e) {
            case '"': out->append(QLatin1Char('"')); break;
            case '\\': out->append(QLatin1Char('\\')); break;
            case '/': out->append(QLatin1Char('/')); break;
            case 'b': out->append(QLatin1Char('\b')); break;
            case 'f': out->append(QLatin1Char('\f')); break;
            case 'n': out->append(QLatin1Char('\n')); break;
            case 'r': out->append(QLatin1Char('\r')); break;
            case 't': out->append(QLatin1Char('\t')); break;
            case 'u': {
                char16_t unit;
                if (!readHex4(&unit))
                    return fail("bad \\u escape");
                out->append(QChar(unit));
                break;
            }
            default:
                return fail("bad escape");
            }
            run = m_p;
        }
        return fail("unterminated string");
    }

    bool readNumber(double *out)
    {
        const char *start = m_p;
        if (peek() == '-')
            ++m_p;
        if (peek() == '0') {
            ++m_p;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++m_p;
        } else {
            return fail("bad number");
        }
        if (peek() == '.') {
            ++m_p;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail("bad number");
            while (peek() >= '0' && peek() <= '9')
                ++m_p;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_p;
            if (peek() == '+' || peek() == '-')
                ++m_p;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail("bad number");
            while (peek() >= '0' && peek() <= '9')
                ++m_p;
        }
        double value = 0;
        const std::from_chars_result result = std::from_chars(start, m_p, value);
        if (result.ec != std::errc() || result.ptr != m_p)
            return fail("number out of range");
        *out = value;
        return true;
    }

    bool readLiteral(const char *word)
    {
        const qsizetype n = qsizetype(std::strlen(word));
        if (m_end - m_p < n || std::memcmp(m_p, word, size_t(n)) != 0)
            return fail("bad literal");
        m_p += n;
        return true;
    }

    // Any value, read and dropped (keys this version does not know).
    bool skipValue(int depth)
    {
        if (depth > 512)
            return fail("nesting too deep");
        skipSpace();
        const char c = peek();
        if (c == '"') {
            QString ignored;
            return readString(&ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_p;
            skipSpace();
            if (expect(close))
                return true;
            for (;;) {
                if (c == '{') {
                    QString key;
                    skipSpace();
                    if (!readString(&key))
                        return fail("expected a key");
                    skipSpace();
                    if (!expect(':'))
                        return fail("expected :");
                }
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
                if (expect(','))
                    continue;
                if (expect(close))
                    return true;
                return fail("expected , or a closing bracket");
            }
        }
        if (c == 't')
            return readLiteral("true");
        if (c == 'f')
            return readLiteral("false");
        if (c == 'n')
            return readLiteral("null");
        double ignored;
        return readNumber(&ignored);
    }

    // One value of a known key: its JSON type, and its content when it is a
    // string, number or boolean.
    bool readKnownValue(Kind *kind, QString *text, double *number, bool *flag)
    {
        skipSpace();
        const char c = peek();
        if (c == '"') {
            *kind = Kind::string;
            return readString(text);
        }
        if (c == 't' || c == 'f') {
            *kind = Kind::boolean;
            *flag = c == 't';
            return readLiteral(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            *kind = Kind::null;
            return readLiteral("null");
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            *kind = Kind::number;
            return readNumber(number);
        }
        *kind = Kind::other;
        return skipValue(1);
    }

    bool readEntry(HistoryEntry *entry, qsizetype index)
    {
        if (!expect('{'))
            return fail("an entry is not an object");
        enum Seen { id = 1, timestamp = 2, rawText = 4, refinedText = 8, language = 16 };
        int seen = 0;
        QString idText;
        skipSpace();
        if (!expect('}')) {
            for (;;) {
                skipSpace();
                QString key;
                if (!readString(&key))
                    return fail("expected a key");
                skipSpace();
                if (!expect(':'))
                    return fail("expected :");

                Kind kind;
                QString text;
                double number = 0;
                bool flag = false;
                if (!readKnownValue(&kind, &text, &number, &flag))
                    return false;

                const auto requireString = [&](QString *target, int bit) {
                    if (kind == Kind::null)
                        return failEntry(index, key, "is missing");
                    if (kind != Kind::string)
                        return failEntry(index, key, "is not a string");
                    *target = std::move(text);
                    seen |= bit;
                    return true;
                };
                const auto optionalString = [&](std::optional<QString> *target) {
                    if (kind == Kind::null) {
                        target->reset();
                        return true;
                    }
                    if (kind != Kind::string)
                        return failEntry(index, key, "is not a string");
                    *target = std::move(text);
                    return true;
                };
                const auto date = [&](QDateTime *target) {
                    if (kind != Kind::number)
                        return failEntry(index, key, "is not a number");
                    const std::optional<QDateTime> value = HistoryEntry::dateFromReferenceSeconds(number);
                    if (!value)
                        return failEntry(index, key, "is not a date");
                    *target = *value;
                    return true;
                };

                bool ok = true;
                if (key == QLatin1String("id")) {
                    ok = requireString(&idText, id);
                } else if (key == QLatin1String("timestamp")) {
                    if (kind == Kind::null)
                        return failEntry(index, key, "is missing");
                    ok = date(&entry->timestamp);
                    seen |= timestamp;
                } else if (key == QLatin1String("rawText")) {
                    ok = requireString(&entry->rawText, rawText);
                } else if (key == QLatin1String("refinedText")) {
                    ok = requireString(&entry->refinedText, refinedText);
                } else if (key == QLatin1String("language")) {
                    ok = requireString(&entry->language, language);
                } else if (key == QLatin1String("durationSeconds")) {
                    if (kind == Kind::null)
                        entry->durationSeconds.reset();
                    else if (kind == Kind::number)
                        entry->durationSeconds = number;
                    else
                        return failEntry(index, key, "is not a number");
                } else if (key == QLatin1String("pasteTargetAppName")) {
                    ok = optionalString(&entry->pasteTargetAppName);
                } else if (key == QLatin1String("pasteTargetBundleID")) {
                    ok = optionalString(&entry->pasteTargetBundleID);
                } else if (key == QLatin1String("pasteTimestamp")) {
                    if (kind == Kind::null) {
                        entry->pasteTimestamp.reset();
                    } else {
                        QDateTime value;
                        ok = date(&value);
                        entry->pasteTimestamp = value;
                    }
                } else if (key == QLatin1String("audioFileRelativePath")) {
                    ok = optionalString(&entry->audioFileRelativePath);
                } else if (key == QLatin1String("qualityPass")) {
                    if (kind == Kind::null) {
                        entry->qualityPass = QualityPass::single;
                    } else {
                        const std::optional<QualityPass> pass =
                            kind == Kind::string ? qualityPassFromRawValue(text) : std::nullopt;
                        if (!pass)
                            return failEntry(index, key, "is not a known pass");
                        entry->qualityPass = *pass;
                    }
                } else if (key == QLatin1String("isPinned")) {
                    if (kind == Kind::null)
                        entry->isPinned = false;
                    else if (kind == Kind::boolean)
                        entry->isPinned = flag;
                    else
                        return failEntry(index, key, "is not a boolean");
                }
                if (!ok)
                    return false;

                skipSpace();
                if (expect(','))
                    continue;
                if (expect('}'))
                    break;
                return fail("expected , or }");
            }
        }

        static const char *const required[] = {"id", "timestamp", "rawText", "refinedText", "language"};
        for (int bit = 0; bit < 5; ++bit) {
            if (!(seen & (1 << bit)))
                return failEntry(index, QLatin1String(required[bit]), "is missing");
        }
        // The 36-character hyphenated form only, either case; QUuid would
        // also take braces.
        entry->id = QUuid::fromString(idText);
        if (idText.size() != 36 || idText.startsWith(QLatin1Char('{'))
            || (entry->id.isNull() && idText != QLatin1String("00000000-0000-0000-0000-000000000000")))
            return failEntry(index, QStringLiteral("id"), "is not a UUID");
        return true;
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    QString m_problem;
};

std::optional<QList<HistoryEntry>> TranscriptionHistory::decode(const QByteArray &bytes, QString *problem)
{
    HistoryJsonReader reader(bytes);
    std::optional<QList<HistoryEntry>> entries = reader.readAll();
    if (!entries && problem)
        *problem = reader.problem();
    return entries;
}

TranscriptionHistory::TranscriptionHistory(const QString &storagePath, QObject *parent)
    : QObject(parent), m_storagePath(storagePath)
{
    QDir().mkpath(QFileInfo(m_storagePath).absolutePath());
    load();
}

QString TranscriptionHistory::defaultStoragePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Murmo/history.json");
}

void TranscriptionHistory::load()
{
    const QFileInfo info(m_storagePath);
    if (!info.exists() && !info.isSymLink())
        return;

    const auto unreadable = [this](const QString &why) {
        m_unreadableFileOnDisk = true;
        qCWarning(lcHistory).noquote() << QStringLiteral("history.json could not be read (%1); it will be kept aside "
                                               "before anything new is saved")
                                    .arg(why);
    };

    QFile file(m_storagePath);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());

    QString problem;
    std::optional<QList<HistoryEntry>> loaded = decode(bytes, &problem);
    if (!loaded)
        return unreadable(problem);
    m_entries = std::move(*loaded);
}

bool TranscriptionHistory::setAsideUnreadableFile()
{
    const QFileInfo info(m_storagePath);
    if (!info.exists() && !info.isSymLink()) {
        m_unreadableFileOnDisk = false; // gone meanwhile: nothing left to protect
        return true;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_storagePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = m_storagePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(m_storagePath, target)) {
        qCWarning(lcHistory).noquote() << QStringLiteral("history.json could not be read and could not be kept aside "
                                               "as %1; not saving over it")
                                    .arg(QFileInfo(target).fileName());
        return false;
    }
    qCWarning(lcHistory).noquote() << QStringLiteral("the unreadable history.json was kept as %1")
                                .arg(QFileInfo(target).fileName());
    m_unreadableFileOnDisk = false;
    m_setAsidePath = target;
    return true;
}

// history.json is written by hand rather than through QJsonObject: with
// thousands of entries the generic path costs several times more than the
// file write itself. The output is plain compact JSON in the same shape.
// Code units that need an escape in JSON or care in UTF-8 (surrogates).
// Written without early exit so that the compiler can vectorise it: it runs
// over every character of the history at each save.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
static qsizetype countUnitsNeedingCare(const char16_t *units, qsizetype count)
{
    qsizetype special = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t u = units[i];
        special += (u < 0x20) | (u == u'"') | (u == u'\\') | ((u & 0xF800) == 0xD800);
    }
    return special;
}

// UTF-16 to escaped UTF-8 in one pass, straight into the output. A lone
// surrogate becomes U+FFFD, as QString::toUtf8() makes it.
static void appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();

    // Most texts need no escape and no surrogate care: Qt's own (vectorised)
    // conversion is then the fastest way.
    if (countUnitsNeedingCare(p, text.size()) == 0) {
        // Encoded straight into the output, without a temporary per text.
        static thread_local QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        const qsizetype start = out.size();
        out.resize(start + 2 + utf8.requiredSpace(text.size()));
        char *w = out.data() + start;
        *w++ = '"';
        w = utf8.appendToBuffer(w, text);
        *w++ = '"';
        out.resize(w - out.constData());
        return;
    }

    const qsizetype start = out.size();
    out.resize(start + 2 + 6 * text.size()); // the longest any unit can get
    char *w = out.data() + start;
    *w++ = '"';
    for (; p != end; ++p) {
        char32_t c = *p;
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\') {
                *w++ = char(c);
                continue;
            }
            *w++ = '\\';
            switch (c) {
            case '"': *w++ = '"'; break;
            case '\\': *w++ = '\\'; break;
            case '\b': *w++ = 'b'; break;
            case '\f': *w++ = 'f'; break;
            case '\n': *w++ = 'n'; break;
            case '\r': *w++ = 'r'; break;
            case '\t': *w++ = 't'; break;
            default:
                *w++ = 'u';
                *w++ = '0';
                *w++ = '0';
                *w++ = hex[c >> 4];
                *w++ = hex[c & 0xF];
            }
            continue;
        }
        if (c < 0x800) {
            *w++ = char(0xC0 | (c >> 6));
            *w++ = char(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && p + 1 != end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
                ++p;
                *w++ = char(0xF0 | (c >> 18));
                *w++ = char(0x80 | ((c >> 12) & 0x3F));
                *w++ = char(0x80 | ((c >> 6) & 0x3F));
                *w++ = char(0x80 | (c & 0x3F));
                continue;
            }
            c = 0xFFFD;
        }
        *w++ = char(0xE0 | (c >> 12));
        *w++ = char(0x80 | ((c >> 6) & 0x3F));
        *w++ = char(0x80 | (c & 0x3F));
    }
    *w++ = '"';
    out.resize(w - out.constData());
}

// Shortest text that reads back as the same double; JSON has no NaN or
// infinity, so those never reach here.
static void appendJsonNumber(QByteArray &out, double value)
{
    char buffer[32];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// The 36-character hyphenated form, upper case.
static void appendUuid(QByteArray &out, const QUuid &id)
{
    static const char hex[] = "0123456789ABCDEF";
    const uchar bytes[16] = {uchar(id.data1 >> 24), uchar(id.data1 >> 16), uchar(id.data1 >> 8), uchar(id.data1),
                             uchar(id.data2 >> 8),  uchar(id.data2),        uchar(id.data3 >> 8), uchar(id.data3),
                             id.data4[0],           id.data4[1],            id.data4[2],          id.data4[3],
                             id.data4[4],           id.data4[5],            id.data4[6],          id.data4[7]};
    char text[36];
    char *w = text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *w++ = '-';
        *w++ = hex[bytes[i] >> 4];
        *w++ = hex[bytes[i] & 0xF];
    }
    out.append(text, 36);
}

static void appendEntry(QByteArray &out, const HistoryEntry &entry)
{
    out.append("{\"id\":\"");
    appendUuid(out, entry.id);
    out.append("\",\"timestamp\":");
    appendJsonNumber(out, HistoryEntry::referenceSeconds(entry.timestamp));
    out.append(",\"rawText\":");
    appendJsonString(out, entry.rawText);
    out.append(",\"refinedText\":");
    appendJsonString(out, entry.refinedText);
    out.append(",\"language\":");
    appendJsonString(out, entry.language);
    if (entry.durationSeconds && std::isfinite(*entry.durationSeconds)) {
        out.append(",\"durationSeconds\":");
        appendJsonNumber(out, *entry.durationSeconds);
    }
    if (entry.pasteTargetAppName) {
        out.append(",\"pasteTargetAppName\":");
        appendJsonString(out, *entry.pasteTargetAppName);
    }
    if (entry.pasteTargetBundleID) {
        out.append(",\"pasteTargetBundleID\":");
        appendJsonString(out, *entry.pasteTargetBundleID);
    }
    if (entry.pasteTimestamp) {
        out.append(",\"pasteTimestamp\":");
        appendJsonNumber(out, HistoryEntry::referenceSeconds(*entry.pasteTimestamp));
    }
    if (entry.audioFileRelativePath) {
        out.append(",\"audioFileRelativePath\":");
        appendJsonString(out, *entry.audioFileRelativePath);
    }
    out.append(",\"qualityPass\":\"");
    out.append(rawValue(entry.qualityPass).toLatin1());
    out.append(entry.isPinned ? "\",\"isPinned\":true}" : "\",\"isPinned\":false}");
}

QByteArray TranscriptionHistory::encode(const QList<HistoryEntry> &entries)
{
    QByteArray out;
    qsizetype estimate = 2;
    for (const HistoryEntry &entry : entries)
        estimate += 320 + 3 * (entry.rawText.size() + entry.refinedText.size());
    out.reserve(estimate);
    out.append('[');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append(',');
        appendEntry(out, entries.at(i));
    }
    out.append(']');
    return out;
}

void TranscriptionHistory::save()
{
    if (m_unreadableFileOnDisk && !setAsideUnreadableFile())
        return;

    const QByteArray bytes = encode(m_entries);
    QSaveFile file(m_storagePath);
    QString failure;
    if (!file.open(QIODevice::WriteOnly))
        failure = file.errorString();
    else if (file.write(bytes) != bytes.size())
        failure = file.errorString();
    else if (!file.commit())
        failure = file.errorString();
    if (!failure.isEmpty()) {
        file.cancelWriting();
        qCWarning(lcHistory).noquote() << QStringLiteral("could not save history.json: %1").arg(failure);
    }
}

bool TranscriptionHistory::displaySort(const HistoryEntry &lhs, const HistoryEntry &rhs)
{
    if (lhs.isPinned != rhs.isPinned)
        return lhs.isPinned;
    return lhs.timestamp > rhs.timestamp;
}

std::optional<HistoryEntry> TranscriptionHistory::latestEntry() const
{
    if (m_entries.isEmpty())
        return std::nullopt;
    // The first of the display order, without sorting the whole list.
    return *std::min_element(m_entries.cbegin(), m_entries.cend(), [](const HistoryEntry &a, const HistoryEntry &b) {
        return displaySort(a, b);
    });
}

QList<HistoryEntry> TranscriptionHistory::entriesForDisplay() const
{
    QList<HistoryEntry> sorted = m_entries;
    std::stable_sort(sorted.begin(), sorted.end(), &TranscriptionHistory::displaySort);
    return sorted;
}

QList<HistoryEntry> TranscriptionHistory::entries(const QSet<QUuid> &ids) const
{
    QList<HistoryEntry> matching;
    if (ids.isEmpty())
        return matching;
    for (const HistoryEntry &entry : m_entries) {
        if (ids.contains(entry.id))
            matching.append(entry);
    }
    std::stable_sort(matching.begin(), matching.end(), &TranscriptionHistory::displaySort);
    return matching;
}

void TranscriptionHistory::add(const QString &rawText, const QString &refinedText, const QString &language,
                               std::optional<double> durationSeconds, std::optional<QString> pasteTargetAppName,
                               std::optional<QString> pasteTargetBundleID, std::optional<QDateTime> pasteTimestamp,
                               std::optional<QString> audioFileRelativePath, QualityPass qualityPass)
{
    HistoryEntry entry;
    entry.rawText = rawText;
    entry.refinedText = refinedText;
    entry.language = language;
    entry.durationSeconds = durationSeconds;
    entry.pasteTargetAppName = std::move(pasteTargetAppName);
    entry.pasteTargetBundleID = std::move(pasteTargetBundleID);
    entry.pasteTimestamp = std::move(pasteTimestamp);
    entry.audioFileRelativePath = std::move(audioFileRelativePath);
    entry.qualityPass = qualityPass;
    entry.isPinned = false;
    m_entries.prepend(std::move(entry));
    emit entriesChanged();
    save();
}

void TranscriptionHistory::togglePin(const QUuid &id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const HistoryEntry &e) { return e.id == id; });
    if (it == m_entries.end())
        return;
    it->isPinned = !it->isPinned;
    emit entriesChanged();
    save();
}

void TranscriptionHistory::deleteEntry(const QUuid &id)
{
    if (m_entries.removeIf([&](const HistoryEntry &e) { return e.id == id; }) == 0)
        return;
    emit entriesChanged();
    save();
}

void TranscriptionHistory::deleteEntries(const QSet<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    if (m_entries.removeIf([&](const HistoryEntry &e) { return ids.contains(e.id); }) == 0)
        return;
    emit entriesChanged();
    save();
}

void TranscriptionHistory::clear()
{
    m_entries.clear();
    emit entriesChanged();
    save();
}
