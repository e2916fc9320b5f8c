/*
 * Maps recordings between absolute file paths under one cache folder and the relative paths stored
 * for them, and words the errors of that folder. The root is made absolute and cleaned once, in
 * the constructor; makeRecordingURL() creates the folder through prepareDirectory() before naming
 * a new UUID file. relativePath() and resolveURL() compare paths whole component by whole
 * component through the two static helpers, and resolveURL() also checks canonical paths, so that
 * a symbolic link cannot lead out of the folder.
 */
#include "dictation/audiocachestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <filesystem>
#include <system_error>

AudioCacheError::AudioCacheError(Kind kind, const QString &path, const QString &reason)
    : m_kind(kind), m_path(path), m_reason(reason)
{
}

QString AudioCacheError::description() const
{
    QString text;
    switch (m_kind) {
    case Kind::couldNotCreateFolder:
        text = QStringLiteral("Could not create the audio cache folder at %1.").arg(m_path);
        break;
    case Kind::couldNotListFolder:
        text = QStringLiteral("Could not list the audio cache folder at %1.").arg(m_path);
        break;
    }
    // The platform's reason follows the sentence after one space, for example "Could not create
    // the audio cache folder at /x. Permission denied".
    if (!m_reason.isEmpty())
        text += QLatin1Char(' ') + m_reason;
    return text;
}

// Path components, empty ones (from "//" or a trailing "/") left out.
static QStringList pathComponents(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// True when `inner` lies strictly below `outer`, comparing whole components
// ("/a/bc" is not below "/a/b").
static bool isStrictlyBelow(const QStringList &inner, const QStringList &outer)
{
    // The inner list must have more components than the outer one, so the folder itself is not
    // below itself: with root /a/b (2 components), /a/b gives false and /a/b/c.wav (3 components)
    // gives true.
    if (inner.size() <= outer.size())
        return false;
    for (qsizetype i = 0; i < outer.size(); ++i) {
        if (inner.at(i) != outer.at(i))
            return false;
    }
    return true;
}

AudioCacheStore::AudioCacheStore(const QString &rootDirectory)
    : m_root(QDir::cleanPath(QDir(rootDirectory).absolutePath()))
{
}

QString AudioCacheStore::defaultRootDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Murmo/audio-cache");
}

void AudioCacheStore::prepareDirectory() const
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(m_root).toStdString()), ec);
    // Both the error code and a real folder at the root are required; the error code's message,
    // when there is one, becomes the reason.
    if (ec || !QFileInfo(m_root).isDir())
        throw AudioCacheError(AudioCacheError::Kind::couldNotCreateFolder, m_root,
                              ec ? QString::fromStdString(ec.message()) : QString());
}

QString AudioCacheStore::makeRecordingURL() const
{
    prepareDirectory();
    // Upper case is what isRecordingName() accepts, so every name made here passes it.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return m_root + QStringLiteral("/recording-") + uuid + QStringLiteral(".wav");
}

bool AudioCacheStore::isRecordingName(QStringView fileName)
{
    static constexpr QLatin1String prefix("recording-");
    static constexpr QLatin1String suffix(".wav");
    // 32 hex digits plus 4 dashes; a whole name is 10 + 36 + 4 = 50 characters.
    constexpr qsizetype uuidLength = 36;
    if (fileName.size() != prefix.size() + uuidLength + suffix.size() || !fileName.startsWith(prefix)
        || !fileName.endsWith(suffix))
        return false;
    const QStringView uuid = fileName.mid(prefix.size(), uuidLength);
    for (qsizetype i = 0; i < uuid.size(); ++i) {
        const QChar c = uuid.at(i);
        // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 layout; lower-case hex digits fail the
        // range test.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != QLatin1Char('-')
                 : !((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

std::optional<QString> AudioCacheStore::relativePath(const QString &filePath) const
{
    if (filePath.isEmpty())
        return std::nullopt;
    // cleanPath resolves "." and ".." as text only: with root /c, "/c/sub/../a.wav" becomes [c,
    // a.wav], and the result is "a.wav".
    const QStringList file = pathComponents(QDir::cleanPath(QDir(filePath).absolutePath()));
    const QStringList root = pathComponents(m_root);
    if (!isStrictlyBelow(file, root))
        return std::nullopt;
    return file.mid(root.size()).join(QLatin1Char('/'));
}

std::optional<QString> AudioCacheStore::resolveURL(const QString &relativePath) const
{
    // A NUL character would cut the path short at the file system, so such a path is refused.
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath) || relativePath.contains(QChar(0)))
        return std::nullopt;
    QStringList parts;
    // Any ".." refuses the whole path and "." parts are dropped: "./sub//a.wav" becomes
    // "sub/a.wav".
    for (const QString &part : pathComponents(relativePath)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            parts << part;
    }
    // A path of dots alone would name the root itself.
    if (parts.isEmpty())
        return std::nullopt;
    const QString candidate = m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));

    // A symbolic link inside the cache may point anywhere: the deepest part
    // of the path that exists must really be inside the cache.
    const QString realRoot = QFileInfo(m_root).canonicalFilePath();
    if (realRoot.isEmpty())
        return candidate; // no cache folder, so nothing below it exists
    const QStringList realRootParts = pathComponents(realRoot);
    // Walks from the full path up to shorter prefixes; only the deepest one that exists, or is a
    // link even if dangling, is checked, because its canonical path already takes in every link
    // above it.
    for (qsizetype depth = parts.size(); depth > 0; --depth) {
        const QString prefix = m_root + QLatin1Char('/') + parts.mid(0, depth).join(QLatin1Char('/'));
        const QFileInfo info(prefix);
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString real = info.canonicalFilePath();
        if (real.isEmpty() || !isStrictlyBelow(pathComponents(real), realRootParts))
            return std::nullopt; // a dangling link, or one that leaves the cache
        break;
    }
    // Reached as well when no prefix exists at all: nothing below the root can then lead outside.
    return candidate;
}
