#include "core/murmodefaultpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int executableAncestorLevels = 8;

QString standardized(const QString &path)
{
    return QDir::cleanPath(path);
}

void appendAncestors(const QString &start, int levels, QStringList &list)
{
    QString current = standardized(start);
    const int n = qMax(0, levels);
    for (int i = 0; i <= n; ++i) {
        list.append(current);
        const QString parent = QFileInfo(current).path();
        const QString cleanParent = current == QLatin1String("/") ? current : standardized(parent);
        if (cleanParent == current)
            break;
        current = cleanParent;
    }
}

QStringList uniquePaths(const QStringList &paths)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &path : paths) {
        const QString key = standardized(path);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(path);
    }
    return result;
}

QString joined(const QString &folder, const QString &relative)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + relative;
    return folder + QLatin1Char('/') + relative;
}

const QStringList &rootExecutableNames()
{
    static const QStringList names{
        QStringLiteral(".tools/whisper-cli"),
        QStringLiteral(".vendor/whisper.cpp/build/bin/whisper-cli"),
        QStringLiteral(".vendor/whisper.cpp/build/bin/main"),
    };
    return names;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.isExecutable();
}

} // namespace

MurmoDefaultPaths::Context MurmoDefaultPaths::Context::current()
{
    return current(currentDirectoryPath());
}

MurmoDefaultPaths::Context MurmoDefaultPaths::Context::current(const QString &currentDirectory)
{
    Context context;
    context.currentDirectory = currentDirectory;
    context.applicationSupportFolder = MurmoDefaultPaths::applicationSupportFolder();
    context.executablePath = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString home = QDir::homePath();
    context.systemBinaryLocations = {
        QStringLiteral("/usr/local/bin/whisper-cli"),
        QStringLiteral("/usr/bin/whisper-cli"),
    };
    if (!home.isEmpty())
        context.systemBinaryLocations.append(joined(home, QStringLiteral(".local/bin/whisper-cli")));
    return context;
}

const QStringList &MurmoDefaultPaths::modelFileNames()
{
    static const QStringList names{
        QStringLiteral("ggml-large-v3.bin"),  QStringLiteral("ggml-large-v3-turbo.bin"),
        QStringLiteral("ggml-large-v2.bin"),  QStringLiteral("ggml-large-v1.bin"),
        QStringLiteral("ggml-large.bin"),     QStringLiteral("ggml-medium.bin"),
        QStringLiteral("ggml-small.bin"),     QStringLiteral("ggml-base.bin"),
        QStringLiteral("ggml-medium.en.bin"), QStringLiteral("ggml-small.en.bin"),
        QStringLiteral("ggml-base.en.bin"),
    };
    return names;
}

QStringList MurmoDefaultPaths::rootCandidates(const Context &context)
{
    QStringList roots;
    roots.append(context.currentDirectory);
    if (!context.executablePath.isEmpty()) {
        const QString executable = standardized(QDir(context.currentDirectory).absoluteFilePath(context.executablePath));
        appendAncestors(QFileInfo(executable).path(), executableAncestorLevels, roots);
    }
    return uniquePaths(roots);
}

QStringList MurmoDefaultPaths::whisperBinaryCandidates(const QString &currentDirectoryURL)
{
    return whisperBinaryCandidates(Context::current(currentDirectoryURL));
}

QStringList MurmoDefaultPaths::whisperBinaryCandidates(const Context &context)
{
    QStringList candidates;
    if (!context.applicationSupportFolder.isEmpty())
        candidates.append(joined(context.applicationSupportFolder, QStringLiteral("tools/whisper-cli")));
    for (const QString &root : rootCandidates(context)) {
        for (const QString &name : rootExecutableNames())
            candidates.append(joined(root, name));
    }
    candidates += context.systemBinaryLocations;
    return uniquePaths(candidates);
}

QStringList MurmoDefaultPaths::modelCandidates(const QString &currentDirectoryURL)
{
    return modelCandidates(Context::current(currentDirectoryURL));
}

QStringList MurmoDefaultPaths::modelCandidates(const Context &context)
{
    QStringList candidates;
    if (!context.applicationSupportFolder.isEmpty()) {
        for (const QString &name : modelFileNames())
            candidates.append(joined(context.applicationSupportFolder, QStringLiteral("models/") + name));
    }
    for (const QString &root : rootCandidates(context)) {
        for (const QString &name : modelFileNames())
            candidates.append(joined(root, QStringLiteral(".models/") + name));
    }
    return uniquePaths(candidates);
}

QString MurmoDefaultPaths::defaultWhisperBinaryURL()
{
    return defaultWhisperBinaryURL(Context::current());
}

QString MurmoDefaultPaths::defaultWhisperBinaryURL(const Context &context)
{
    // A candidate under a development root (the current folder, the
    // executable's folder and their ancestors) may sit in a folder another
    // user can write to; it only counts when nobody else could have put it
    // there.
    QSet<QString> rootCandidatePaths;
    for (const QString &root : rootCandidates(context)) {
        for (const QString &name : rootExecutableNames())
            rootCandidatePaths.insert(standardized(joined(root, name)));
    }

    const QStringList candidates = whisperBinaryCandidates(context);
    for (const QString &candidate : candidates) {
        if (rootCandidatePaths.contains(standardized(candidate))) {
            if (isTrustedExecutable(candidate))
                return candidate;
        } else if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return candidates.first();
}

QString MurmoDefaultPaths::defaultModelURL(const QString &currentDirectoryURL)
{
    return defaultModelURL(Context::current(currentDirectoryURL));
}

QString MurmoDefaultPaths::defaultModelURL(const Context &context)
{
    for (const QString &candidate : modelCandidates(context)) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return joined(context.currentDirectory, QStringLiteral(".models/ggml-large-v3.bin"));
}

QString MurmoDefaultPaths::currentDirectoryPath()
{
    return QDir::currentPath();
}

QString MurmoDefaultPaths::applicationSupportFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return joined(data, QStringLiteral("Murmo"));
}

QString MurmoDefaultPaths::privateTemporaryDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        struct stat st{};
        if (::stat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0)
            return joined(runtime, QStringLiteral("murmo"));
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        return joined(cache, QStringLiteral("murmo"));
    return joined(QDir::homePath(), QStringLiteral(".cache/murmo"));
}

QString MurmoDefaultPaths::transcriptOutputDirectory()
{
    return joined(privateTemporaryDirectory(), QStringLiteral("murmo-transcripts"));
}

bool MurmoDefaultPaths::ensurePrivateDirectory(const QString &path, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no folder given"));

    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));

    // Create each missing component ourselves so that every folder we make
    // is private from the start (no window with a wider mode).
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }

    struct stat st{};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("not a folder"));
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("owned by another user"));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(QStringLiteral("writable by other users"));
    return true;
}

bool MurmoDefaultPaths::isTrustedExecutable(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}
