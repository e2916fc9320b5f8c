#include "transcriptionhistory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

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

QJsonObject HistoryEntry::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(QStringLiteral("timestamp"), referenceSeconds(timestamp));
    object.insert(QStringLiteral("rawText"), rawText);
    object.insert(QStringLiteral("refinedText"), refinedText);
    object.insert(QStringLiteral("language"), language);
    if (durationSeconds)
        object.insert(QStringLiteral("durationSeconds"), *durationSeconds);
    if (pasteTargetAppName)
        object.insert(QStringLiteral("pasteTargetAppName"), *pasteTargetAppName);
    if (pasteTargetBundleID)
        object.insert(QStringLiteral("pasteTargetBundleID"), *pasteTargetBundleID);
    if (pasteTimestamp)
        object.insert(QStringLiteral("pasteTimestamp"), referenceSeconds(*pasteTimestamp));
    if (audioFileRelativePath)
        object.insert(QStringLiteral("audioFileRelativePath"), *audioFileRelativePath);
    object.insert(QStringLiteral("qualityPass"), rawValue(qualityPass));
    object.insert(QStringLiteral("isPinned"), isPinned);
    return object;
}

// Readers for one key each. Required keys must be present and not null;
// optional ones read null or missing as absent. A wrong type fails both.
struct HistoryEntryReader
{
    const QJsonObject &object;
    QString problem;

    bool fail(const QString &key, const char *what)
    {
        if (problem.isEmpty())
            problem = QStringLiteral("\"%1\" %2").arg(key, QLatin1String(what));
        return false;
    }

    bool requiredString(const QString &key, QString *out)
    {
        const QJsonValue v = object.value(key);
        if (v.isUndefined() || v.isNull())
            return fail(key, "is missing");
        if (!v.isString())
            return fail(key, "is not a string");
        *out = v.toString();
        return true;
    }

    bool requiredDate(const QString &key, QDateTime *out)
    {
        const QJsonValue v = object.value(key);
        if (v.isUndefined() || v.isNull())
            return fail(key, "is missing");
        if (!v.isDouble())
            return fail(key, "is not a number");
        const std::optional<QDateTime> date = HistoryEntry::dateFromReferenceSeconds(v.toDouble());
        if (!date)
            return fail(key, "is not a date");
        *out = *date;
        return true;
    }

    bool optionalString(const QString &key, std::optional<QString> *out)
    {
        const QJsonValue v = object.value(key);
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isString())
            return fail(key, "is not a string");
        *out = v.toString();
        return true;
    }

    bool optionalNumber(const QString &key, std::optional<double> *out)
    {
        const QJsonValue v = object.value(key);
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isDouble())
            return fail(key, "is not a number");
        *out = v.toDouble();
        return true;
    }

    bool optionalDate(const QString &key, std::optional<QDateTime> *out)
    {
        const QJsonValue v = object.value(key);
        if (v.isUndefined() || v.isNull())
            return true;
        QDateTime date;
        if (!requiredDate(key, &date))
            return false;
        *out = date;
        return true;
    }
};

std::optional<HistoryEntry> HistoryEntry::fromJson(const QJsonValue &value, QString *problem)
{
    const auto failed = [problem](const QString &why) -> std::optional<HistoryEntry> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (!value.isObject())
        return failed(QStringLiteral("not an object"));
    const QJsonObject object = value.toObject();
    HistoryEntryReader read{object, {}};
    HistoryEntry entry;

    QString idText;
    if (!read.requiredString(QStringLiteral("id"), &idText))
        return failed(read.problem);
    // The 36-character hyphenated form only, either case; QUuid would also
    // take braces.
    entry.id = QUuid::fromString(idText);
    static const QString nilUuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
    if (idText.size() != 36 || idText.startsWith(QLatin1Char('{')) || (entry.id.isNull() && idText != nilUuid))
        return failed(QStringLiteral("\"id\" is not a UUID"));

    if (!read.requiredDate(QStringLiteral("timestamp"), &entry.timestamp)
        || !read.requiredString(QStringLiteral("rawText"), &entry.rawText)
        || !read.requiredString(QStringLiteral("refinedText"), &entry.refinedText)
        || !read.requiredString(QStringLiteral("language"), &entry.language)
        || !read.optionalNumber(QStringLiteral("durationSeconds"), &entry.durationSeconds)
        || !read.optionalString(QStringLiteral("pasteTargetAppName"), &entry.pasteTargetAppName)
        || !read.optionalString(QStringLiteral("pasteTargetBundleID"), &entry.pasteTargetBundleID)
        || !read.optionalDate(QStringLiteral("pasteTimestamp"), &entry.pasteTimestamp)
        || !read.optionalString(QStringLiteral("audioFileRelativePath"), &entry.audioFileRelativePath))
        return failed(read.problem);

    const QJsonValue pass = object.value(QStringLiteral("qualityPass"));
    if (!pass.isUndefined() && !pass.isNull()) {
        const std::optional<QualityPass> known = pass.isString() ? qualityPassFromRawValue(pass.toString())
                                                                 : std::nullopt;
        if (!known)
            return failed(QStringLiteral("\"qualityPass\" is not a known pass"));
        entry.qualityPass = *known;
    }
    const QJsonValue pinned = object.value(QStringLiteral("isPinned"));
    if (!pinned.isUndefined() && !pinned.isNull()) {
        if (!pinned.isBool())
            return failed(QStringLiteral("\"isPinned\" is not a boolean"));
        entry.isPinned = pinned.toBool();
    }
    return entry;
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
        qWarning().noquote() << QStringLiteral("Murmo: history.json could not be read (%1); it will be kept aside "
                                               "before anything new is saved")
                                    .arg(why);
    };

    QFile file(m_storagePath);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return unreadable(QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isArray())
        return unreadable(QStringLiteral("not a JSON array"));

    const QJsonArray array = document.array();
    QList<HistoryEntry> loaded;
    loaded.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        QString problem;
        std::optional<HistoryEntry> entry = HistoryEntry::fromJson(array.at(i), &problem);
        if (!entry)
            return unreadable(QStringLiteral("entry %1: %2").arg(i).arg(problem));
        loaded.append(std::move(*entry));
    }
    m_entries = std::move(loaded);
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
        qWarning().noquote() << QStringLiteral("Murmo: history.json could not be read and could not be kept aside "
                                               "as %1; not saving over it")
                                    .arg(QFileInfo(target).fileName());
        return false;
    }
    qWarning().noquote() << QStringLiteral("Murmo: the unreadable history.json was kept as %1")
                                .arg(QFileInfo(target).fileName());
    m_unreadableFileOnDisk = false;
    m_setAsidePath = target;
    return true;
}

void TranscriptionHistory::save()
{
    if (m_unreadableFileOnDisk && !setAsideUnreadableFile())
        return;

    QJsonArray array;
    for (const HistoryEntry &entry : std::as_const(m_entries))
        array.append(entry.toJson());
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);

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
        qWarning().noquote() << QStringLiteral("Murmo: could not save history.json: %1").arg(failure);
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
