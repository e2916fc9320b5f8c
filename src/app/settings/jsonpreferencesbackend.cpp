/*
 * Keeps typed preferences in a JSON file and holds unsaved writes in a pending map, which value()
 * and keys() consult before the loaded values. The constructor reads the file once through
 * readFile(), which sorts each member into a decoded value or an untouched unknown entry.
 * setValue() saves at once, or at the outermost endUpdates() when beginUpdates() has opened a
 * group. Each save re-reads the file, applies only the pending keys, and writes through a
 * temporary file only when something differs. A file that fails to parse is renamed aside; one
 * that cannot be read, or cannot be moved, switches the backend to memory-only writes.
 */
#include "settings/jsonpreferencesbackend.h"

#include "common/murmologging.h"
#include "common/wholefilewrite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Member names of a typed entry object.
const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");

std::optional<PreferenceValue> decodeNumber(const QJsonValue &json)
{
    // A whole JSON number converts to an integral variant and a fractional one to a double, so 3
    // decodes as an integer and 3.5 as a real.
    const QVariant variant = json.toVariant();
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int)
        return PreferenceValue::integer(variant.toLongLong());
    return PreferenceValue::real(json.toDouble());
}

// A typed entry, or a plain scalar as a person would write it by hand.
std::optional<PreferenceValue> decodeEntry(const QJsonValue &json)
{
    // Hand-written scalars are accepted as they are; null and arrays fall through to nullopt and
    // end up among the unknown entries.
    if (json.isString())
        return PreferenceValue::text(json.toString());
    if (json.isBool())
        return PreferenceValue::boolean(json.toBool());
    if (json.isDouble())
        return decodeNumber(json);
    if (!json.isObject())
        return std::nullopt;

    const QJsonObject entry = json.toObject();
    const QString type = entry.value(kType).toString();
    const QJsonValue value = entry.value(kValue);
    if (type == QLatin1String("text") && value.isString())
        return PreferenceValue::text(value.toString());
    if (type == QLatin1String("bool") && value.isBool())
        return PreferenceValue::boolean(value.toBool());
    // The stated type must match the JSON kind of "value": {"type": "integer", "value": 2.5}
    // decodes as a real, is refused here, and is kept as an unknown entry.
    if (type == QLatin1String("integer") && value.isDouble()) {
        const auto number = decodeNumber(value);
        if (number && number->type() == PreferenceValue::Type::integer)
            return number;
        return std::nullopt;
    }
    // A "double" whose value is neither a number nor one of the four spellings below falls through
    // to nullopt.
    if (type == QLatin1String("double")) {
        if (value.isDouble())
            return PreferenceValue::real(value.toDouble());
        // JSON has no spelling for these (a written -0 reads back as the
        // integer 0); they are written as texts.
        const QString special = value.toString();
        if (special == QLatin1String("-0"))
            return PreferenceValue::real(-0.0);
        if (special == QLatin1String("nan"))
            return PreferenceValue::real(std::numeric_limits<double>::quiet_NaN());
        if (special == QLatin1String("inf"))
            return PreferenceValue::real(std::numeric_limits<double>::infinity());
        if (special == QLatin1String("-inf"))
            return PreferenceValue::real(-std::numeric_limits<double>::infinity());
    }
    return std::nullopt;
}

// Produces the typed object form that decodeEntry() reads back to the same kind and value.
QJsonValue encodeEntry(const PreferenceValue &value)
{
    QJsonObject entry;
    switch (value.type()) {
    case PreferenceValue::Type::missing:
        // Inserting an Undefined value into a QJsonObject removes that key, so a missing value
        // yields no member at all.
        return QJsonValue(QJsonValue::Undefined);
    case PreferenceValue::Type::boolean:
        entry.insert(kType, QStringLiteral("bool"));
        entry.insert(kValue, value.boolValue());
        break;
    case PreferenceValue::Type::integer:
        entry.insert(kType, QStringLiteral("integer"));
        entry.insert(kValue, value.integerValue());
        break;
    case PreferenceValue::Type::real: {
        entry.insert(kType, QStringLiteral("double"));
        const double v = value.realValue();
        // NaN is tested first; only then can v == 0.0 single out zeros, and signbit separates -0.0
        // (written "-0") from +0.0, which stays a plain number.
        if (std::isnan(v))
            entry.insert(kValue, QStringLiteral("nan"));
        else if (v == 0.0 && std::signbit(v))
            entry.insert(kValue, QStringLiteral("-0"));
        else if (std::isinf(v))
            entry.insert(kValue, v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        else
            entry.insert(kValue, v);
        break;
    }
    case PreferenceValue::Type::text:
        entry.insert(kType, QStringLiteral("text"));
        entry.insert(kValue, value.textValue());
        break;
    }
    return entry;
}

} // namespace

JsonPreferencesBackend::JsonPreferencesBackend(const QString &filePath) : m_filePath(filePath)
{
    // The file is read once here; later reads come from memory, and only save() looks at the disk
    // again.
    load();
}

JsonPreferencesBackend::~JsonPreferencesBackend()
{
    // Pending values remain only when a group was never closed or the last save failed; save()
    // still returns at once if saving is off.
    if (!m_pending.isEmpty())
        save();
}

QString JsonPreferencesBackend::standardFilePath(const QString &fileName)
{
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // An empty config location falls back to ~/.config, so the path is never relative.
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Murmo/") + fileName;
}

// Fills values with decoded entries and unknown with the rest; load() and save() pass empty
// containers and act on the returned result.
JsonPreferencesBackend::ReadResult JsonPreferencesBackend::readFile(QMap<QString, PreferenceValue> &values,
                                                                    QJsonObject &unknown, QString &error) const
{
    // Without O_NONBLOCK opening a named pipe would wait for a writer, for
    // ever; anything but a regular file is set aside as an unparsable one is.
    const int fd = ::open(QFile::encodeName(m_filePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means a folder on the path is a file; both cases count as no file, so the first
        // save creates one.
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadResult::noFile;
        error = QString::fromLocal8Bit(std::strerror(errno));
        return ReadResult::unreadable;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return ReadResult::unreadable;
    }
    // A folder, pipe or device is reported as corrupt, so it is set aside rather than read or
    // overwritten.
    if (!S_ISREG(info.st_mode)) {
        error = QStringLiteral("not a regular file");
        ::close(fd);
        return ReadResult::corrupt;
    }
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor once it opens, so the later returns do
    // not close it themselves.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(fd);
        return ReadResult::unreadable;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return ReadResult::unreadable;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The byte offset is added to the message so the logged warning points at where parsing
        // stopped.
        error = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return ReadResult::corrupt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("the top level is not an object");
        return ReadResult::corrupt;
    }
    const QJsonObject object = document.object();
    // Each top-level member goes to exactly one of the two maps, so a key is never both typed and
    // unknown.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (const auto decoded = decodeEntry(it.value()))
            values.insert(it.key(), *decoded);
        else
            unknown.insert(it.key(), it.value());
    }
    return ReadResult::ok;
}

bool JsonPreferencesBackend::setCorruptFileAside(const QString &error)
{
    // A UTC stamp to the second, so a name sorts by when the file was set aside.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_filePath + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_filePath + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(m_filePath, target)) {
        qCWarning(lcSettings).noquote() << "preferences file" << m_filePath << "cannot be parsed (" + error + ")"
                             << "and could not be set aside; changes are kept in memory only";
        return false;
    }
    // Kept for setAsidePath(), so the caller can tell the user where the old file went.
    m_setAsidePath = target;
    qCWarning(lcSettings).noquote() << "preferences file" << m_filePath << "cannot be parsed (" + error + "); set aside as"
                         << target;
    return true;
}

void JsonPreferencesBackend::load()
{
    QString error;
    QMap<QString, PreferenceValue> values;
    QJsonObject unknown;
    switch (readFile(values, unknown, error)) {
    case ReadResult::ok:
        m_values = values;
        m_unknown = unknown;
        break;
    case ReadResult::noFile:
        // With no file, the maps stay empty and saving stays on, so the first setValue() creates
        // the file.
        break;
    case ReadResult::corrupt:
        // Saving stays on only if the bad file was moved away; otherwise it would be overwritten.
        m_canSave = setCorruptFileAside(error);
        break;
    case ReadResult::unreadable:
        qCWarning(lcSettings).noquote() << "preferences file" << m_filePath << "cannot be read (" + error + ");"
                             << "changes are kept in memory only";
        // A file that exists but cannot be read is never replaced for the rest of this object's
        // life.
        m_canSave = false;
        break;
    }
}

void JsonPreferencesBackend::save()
{
    if (!m_canSave || m_pending.isEmpty())
        return;

    // Start from what is on disk now, so keys changed from outside survive.
    QString error;
    QMap<QString, PreferenceValue> values;
    QJsonObject unknown;
    // The fresh read is the base for the merge, so values other processes wrote since load() are
    // not lost.
    const ReadResult onDisk = readFile(values, unknown, error);
    switch (onDisk) {
    case ReadResult::ok:
        break;
    case ReadResult::noFile:
        // With the file gone, everything known in memory is written again, not only the pending
        // keys.
        values = m_values;
        unknown = m_unknown;
        break;
    case ReadResult::corrupt:
        // A file that went bad since load() is set aside; if that fails, saving is switched off
        // for good.
        if (!setCorruptFileAside(error)) {
            m_canSave = false;
            return;
        }
        values = m_values;
        unknown = m_unknown;
        break;
    // Saving stays on and the pending values are kept, so a later save tries again.
    case ReadResult::unreadable:
        qCWarning(lcSettings).noquote() << "preferences file" << m_filePath << "cannot be read (" + error + ");"
                             << "not saving over it";
        return;
    }
    // A file that already holds every pending value is left as it is: the
    // launch's write-back and a value written again cost no save.
    bool changed = onDisk != ReadResult::ok;
    // Only pending keys change the base; for every other key the disk value wins.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        // A typed write supersedes an unknown entry under the same key.
        if (unknown.contains(it.key())) {
            unknown.remove(it.key());
            changed = true;
        }
        if (it.value().isMissing()) {
            // remove() returns the number of entries removed, so removing a key the file lacks
            // changes nothing.
            changed = values.remove(it.key()) > 0 || changed;
        } else {
            const auto stored = values.constFind(it.key());
            // Example: the disk holds volume 0.45 and 0.45 is pending, so nothing is marked
            // changed and no write happens.
            if (stored == values.cend() || !(stored.value() == it.value())) {
                values.insert(it.key(), it.value());
                changed = true;
            }
        }
    }
    // Nothing to write, but memory still takes the disk state, so outside edits become visible to
    // value().
    if (!changed) {
        m_values = values;
        m_unknown = unknown;
        m_pending.clear();
        return;
    }

    // Unknown entries go first so they are written back as found; the typed values are added to
    // them.
    QJsonObject object = unknown;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), encodeEntry(it.value()));

    const QString folder = QFileInfo(m_filePath).absolutePath();
    // On failure the pending values are kept for a later try.
    if (!QDir().mkpath(folder)) {
        qCWarning(lcSettings).noquote() << "could not create the preferences folder" << folder;
        return;
    }
    QSaveFile file(m_filePath);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // QSaveFile writes a temporary file and commit() renames it over the target; on any failure
    // cancelWriting() discards it and the old file stays.
    if (!WholeFileWrite::open(file) || !WholeFileWrite::write(file, bytes.constData(), bytes.size()) || !file.commit()) {
        qCWarning(lcSettings).noquote() << "could not save preferences to" << m_filePath + ":" << file.errorString();
        file.cancelWriting();
        return;
    }
    // Memory now mirrors exactly what was written.
    m_values = values;
    m_unknown = unknown;
    m_pending.clear();
}

PreferenceValue JsonPreferencesBackend::value(const QString &key) const
{
    // Pending values come first because m_values trails until a save succeeds, inside a group or
    // after a failed write; a pending removal reads as missing.
    const auto pending = m_pending.constFind(key);
    if (pending != m_pending.cend())
        return pending.value();
    return m_values.value(key);
}

void JsonPreferencesBackend::setValue(const QString &key, const PreferenceValue &value)
{
    // The key is recorded before the check; in memory-only mode the next lines take it out again.
    m_pending.insert(key, value);
    if (!m_canSave) {
        // Nothing reaches the disk; keep the value where reads find it.
        m_pending.remove(key);
        if (value.isMissing())
            m_values.remove(key);
        else
            m_values.insert(key, value);
        return;
    }
    // Outside a group, every single write re-reads and possibly rewrites the file.
    if (m_groupDepth == 0)
        save();
}

QStringList JsonPreferencesBackend::keys() const
{
    QStringList result;
    // Keys with a pending write are skipped here and decided by the pending loop, so no key
    // appears twice.
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (!m_pending.contains(it.key()))
            result.append(it.key());
    }
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (!it.value().isMissing())
            result.append(it.key());
    }
    // The two loops append in separate runs, so the joined list needs sorting.
    result.sort();
    return result;
}

void JsonPreferencesBackend::beginUpdates()
{
    // Groups nest: only the outermost endUpdates() saves.
    ++m_groupDepth;
}

void JsonPreferencesBackend::endUpdates()
{
    // An endUpdates() without a matching beginUpdates() is ignored. Example: begin, begin, set a,
    // set b, end (no save), end (one save with both keys).
    if (m_groupDepth > 0 && --m_groupDepth == 0)
        save();
}
