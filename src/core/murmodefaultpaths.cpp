/*
 * Works out where whisper-cli and a model file probably are, and prepares the private folders that
 * temporary files go into. A Context snapshot (current folder, data folder, own executable, system
 * locations) feeds the candidate lists. These run from the application's data folder, through the
 * current folder and the executable's folder with its ancestors, to the system paths, with
 * duplicates removed by cleaned path. The default pickers return the first usable candidate,
 * holding binaries under development roots to ownership and permission checks, and otherwise fall
 * back to a fixed path. ensurePrivateDirectory creates or checks a folder chain one descriptor at
 * a time, refusing folders that others own or can write to.
 */
#include "core/murmodefaultpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include "core/corelogging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// With 8, the walk visits the executable's folder plus up to eight ancestors, and stops early at
// the root.
const int executableAncestorLevels = 8;

QString standardized(const QString &path)
{
    return QDir::cleanPath(path);
}

void appendAncestors(const QString &start, int levels, QStringList &list)
{
    QString current = standardized(start);
    const int n = qMax(0, levels);
    // The bound is inclusive: levels 2 from /a/b/c appends /a/b/c, /a/b and /a.
    for (int i = 0; i <= n; ++i) {
        list.append(current);
        const QString parent = QFileInfo(current).path();
        // At "/" the parent is taken to be "/" itself, so the equality below ends the walk there.
        const QString cleanParent = current == QLatin1String("/") ? current : standardized(parent);
        if (cleanParent == current)
            break;
        current = cleanParent;
    }
}

// Keeps the first spelling of each path, in order, comparing cleaned forms. For example, "/a/./b"
// after "/a/b" is dropped.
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
    // The path comes from the link the kernel keeps for the running process. If it cannot be
    // resolved, it is empty and rootCandidates uses the current folder alone.
    context.executablePath = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString home = QDir::homePath();
    context.systemBinaryLocations = {
        QStringLiteral("/usr/local/bin/whisper-cli"),
        QStringLiteral("/usr/bin/whisper-cli"),
    };
    // Without a home folder, the per-user location is left out instead of being joined onto an
    // empty path.
    if (!home.isEmpty())
        context.systemBinaryLocations.append(joined(home, QStringLiteral(".local/bin/whisper-cli")));
    return context;
}

const QStringList &MurmoDefaultPaths::modelFileNames()
{
    // The default model is the first of these found, so this order sets the preference.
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
        // A relative executable path is resolved against the context's current folder before its
        // ancestors are walked.
        const QString executable = standardized(QDir(context.currentDirectory).absoluteFilePath(context.executablePath));
        appendAncestors(QFileInfo(executable).path(), executableAncestorLevels, roots);
    }
    // The current folder is added first, so it keeps first place even when it is also an ancestor
    // of the executable.
    return uniquePaths(roots);
}

QStringList MurmoDefaultPaths::whisperBinaryCandidates(const QString &currentDirectoryURL)
{
    return whisperBinaryCandidates(Context::current(currentDirectoryURL));
}

QStringList MurmoDefaultPaths::whisperBinaryCandidates(const Context &context)
{
    QStringList candidates;
    // The data-folder copy is tried before any development root or system location.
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
        // A development candidate that exists but fails the trust check is passed over, and the
        // search moves on to the next candidate.
        if (rootCandidatePaths.contains(standardized(candidate))) {
            if (isTrustedExecutable(candidate))
                return candidate;
        } else if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    // When nothing qualifies, the first candidate is returned even if it does not exist, so the
    // caller always has a path. The list is never empty, because the current folder alone
    // contributes three root names.
    return candidates.first();
}

QString MurmoDefaultPaths::defaultModelURL(const QString &currentDirectoryURL)
{
    return defaultModelURL(Context::current(currentDirectoryURL));
}

QString MurmoDefaultPaths::defaultModelURL(const Context &context)
{
    for (const QString &candidate : modelCandidates(context)) {
        // A model only needs to exist; unlike the binary, it gets no permission check.
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // With no model found, the fallback names the preferred model under the current folder, which
    // may not exist.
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
    // The runtime folder is used only when it is absolute, a directory, owned by this effective
    // user, and closed to group and others (mode & 0077 is zero).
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

bool MurmoDefaultPaths::ensurePrivateDirectory(const QString &path, PrivateFolderRefusal *refusal)
{
    return ensurePrivateDirectory(path, privateTemporaryDirectory(), refusal);
}

bool MurmoDefaultPaths::ensurePrivateDirectory(const QString &path, const QString &privateRoot,
                                               PrivateFolderRefusal *refusal)
{
    using Kind = PrivateFolderRefusal::Kind;
    // A relative path resolves against the process's current folder, and cleaning removes . and ..
    // before the components are walked.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // Every refusal is logged and, when a refusal is asked for, reported. The folder defaults to
    // the whole path, while ownership and writability refusals name the component at fault.
    auto fail = [refusal, &absolute](const QString &reason, Kind kind = Kind::unusable,
                                     const QString &folder = QString()) {
        qCWarning(lcFiles).noquote() << QStringLiteral("not using the private folder %1: %2").arg(absolute, reason);
        if (refusal)
            *refusal = PrivateFolderRefusal{kind, folder.isEmpty() ? absolute : folder, reason};
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no folder given"));

    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return fail(QStringLiteral("not a folder of its own"));
    // The folders from the private root down are ours alone and must be real
    // folders; above it they are the user's (a linked ~/.cache is fine).
    qsizetype firstPrivate = parts.size() - 1;
    if (!privateRoot.isEmpty()) {
        const QString root = QDir::cleanPath(QDir::current().absoluteFilePath(privateRoot));
        const QStringList rootParts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!rootParts.isEmpty() && rootParts.size() <= parts.size() && parts.mid(0, rootParts.size()) == rootParts)
            firstPrivate = rootParts.size() - 1;
    }

    // Walked by descriptor, one component at a time, so that what is checked
    // is what is used: nothing can be swapped in between the two.
    int parent = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Closes whichever descriptor parent holds when any return leaves the function, including
    // every early failure.
    struct Closer
    {
        int *fd;
        ~Closer()
        {
            if (*fd >= 0)
                ::close(*fd);
        }
    } closer{&parent};

    QString current;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += QLatin1Char('/') + parts.at(i);
        const QByteArray name = QFile::encodeName(parts.at(i));
        const bool strict = i >= firstPrivate;
        // Every folder made here is private from the start.
        if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        // Before the first private component, a component may be a symbolic link and is followed.
        // O_PATH opens it only to walk on from it.
        if (!strict) {
            const int next = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
            ::close(parent);
            parent = next;
            continue;
        }

        // O_NOFOLLOW makes the open fail on a link. The branch below tells that case apart from
        // other failures by examining the name without following it.
        int next = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int openError = errno;
            struct stat st{};
            if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(QString::fromLocal8Bit(std::strerror(openError)));
            if (!S_ISLNK(st.st_mode))
                return fail(S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(openError))
                                                : QStringLiteral("not a folder"));
            // A link where our folder belongs would send what we write to
            // wherever it points. Only the link goes, never what it names.
            if (::unlinkat(parent, name.constData(), 0) != 0)
                return fail(QStringLiteral("a symbolic link that cannot be removed (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
            if (::mkdirat(parent, name.constData(), 0700) != 0)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
            next = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
            qCWarning(lcFiles).noquote()
                << QStringLiteral("%1 was a symbolic link; made a private folder in its place").arg(current);
        }
        ::close(parent);
        parent = next;

        // The checks run on the opened descriptor, so they describe the very folder that the next
        // component is created in.
        struct stat st{};
        if (::fstat(parent, &st) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (st.st_uid != ::geteuid())
            return fail(QStringLiteral("%1 is owned by another user").arg(current), Kind::ownedByAnotherUser, current);
        // Others may have put anything into a folder they could write to.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return fail(QStringLiteral("%1 is writable by other users").arg(current), Kind::writableByOthers, current);
        // Any mode other than exactly 0700 is reset, set-id and sticky bits included. Group and
        // other write were already refused above, so in practice this clears their read and
        // execute bits.
        if ((st.st_mode & 07777) != 0700) {
            if (::fchmod(parent, 0700) != 0)
                return fail(QStringLiteral("%1 cannot be made private (%2)")
                                .arg(current, QString::fromLocal8Bit(std::strerror(errno))));
            qCInfo(lcFiles).noquote() << QStringLiteral("made %1 private (others could read it)").arg(current);
        }
    }
    // Reaching here, every strict component is a real folder owned by this user with mode 0700.
    return true;
}

// stat follows links, so a link is judged by the file it points at. Files owned by root are
// accepted alongside the user's own.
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
    // access tests execute permission for the process's real user and group ids.
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}
