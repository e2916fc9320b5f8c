/*
 * Lists the folder once through a directory descriptor that stays open for the whole sweep,
 * keeping only regular files whose names pass AudioCacheStore::isRecordingName, each with its size
 * and modification time in milliseconds. sweep then removes files in two passes over that list,
 * first by age and then oldest first by total size, unlinking each relative to the same descriptor
 * and skipping any the in-use predicate claims. Files that go are dropped from the list, so the
 * size pass sees only survivors of the age pass. The result tallies removals and what is left,
 * with sums that stop at the 64-bit maximum instead of overflowing.
 */
#include "dictation/audioretentionsweeper.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dictation/audiocachestore.h"

struct AudioRetentionCachedFile
{
    QByteArray name; // the entry's name in the folder, as the file system has it
    qint64 sizeBytes = 0;
    qint64 modifiedAtMs = 0; // since the Unix epoch
};

// Only a positive `b` is checked: a sum past the qint64 maximum answers the maximum itself, which
// callers read as "beyond range".
static qint64 saturatingAdd(qint64 a, qint64 b)
{
    if (b > 0 && a > std::numeric_limits<qint64>::max() - b)
        return std::numeric_limits<qint64>::max();
    return a + b;
}

// Clamps to the qint64 maximum when the product would overflow; callers pass `a` of at least 1 and
// a positive `b`.
static qint64 saturatingMultiply(qint64 a, qint64 b)
{
    if (a != 0 && b > std::numeric_limits<qint64>::max() / a)
        return std::numeric_limits<qint64>::max();
    return a * b;
}

// One pass over the folder: Murmo's recordings (regular files) only, with
// size and time.
static std::vector<AudioRetentionCachedFile> loadFiles(const QString &directory, int *directoryFd)
{
    const QByteArray path = QFile::encodeName(directory);
    // The descriptor is kept past the listing so that fstatat and the later unlinkat act on this
    // same folder.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw AudioCacheError(AudioCacheError::Kind::couldNotListFolder, directory,
                              QString::fromLocal8Bit(std::strerror(errno)));
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // a duplicate and `fd` survives.
    const int listingFd = ::dup(fd);
    DIR *dir = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!dir) {
        // Saved at once: the close calls below may change errno.
        const int error = errno;
        if (listingFd >= 0)
            ::close(listingFd);
        ::close(fd);
        throw AudioCacheError(AudioCacheError::Kind::couldNotListFolder, directory,
                              QString::fromLocal8Bit(std::strerror(error)));
    }
    std::vector<AudioRetentionCachedFile> files;
    // readdir answers null both at the end and on error; errno is cleared before each call to tell
    // the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Only recordings Murmo made; whatever else the folder holds (it
        // may be a link to a folder of the user's) is the user's.
        if (!AudioCacheStore::isRecordingName(QFile::decodeName(entry->d_name)))
            continue;
        // A link is never a recording: not followed, not removed.
        struct stat st;
        // AT_SYMLINK_NOFOLLOW stats a link itself, which is never S_ISREG, so links are skipped;
        // an entry gone since the listing is skipped too.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Milliseconds from seconds and nanoseconds: 12 s and 345678901 ns give 12345.
        files.push_back({QByteArray(entry->d_name), qint64(st.st_size),
                         qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec / 1000000)});
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        ::close(fd);
        throw AudioCacheError(AudioCacheError::Kind::couldNotListFolder, directory,
                              QString::fromLocal8Bit(std::strerror(readError)));
    }
    *directoryFd = fd;
    return files;
}

AudioRetentionSweeper::AudioRetentionSweeper(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
}

AudioRetentionSweepResult AudioRetentionSweeper::sweep(const QString &directoryURL, int retentionHours,
                                                       int maxSizeMB, const InUsePredicate &isInUse) const
{
    AudioRetentionSweepResult result;
    // A missing folder is not an error: nothing is deleted or counted.
    if (!QFileInfo::exists(directoryURL))
        return result;

    int fd = -1;
    std::vector<AudioRetentionCachedFile> files = loadFiles(directoryURL, &fd);
    // Closes the descriptor on every way out of sweep, a throwing predicate included.
    struct DirectoryCloser
    {
        int fd;
        ~DirectoryCloser() { ::close(fd); }
    } closer{fd};
    const QString prefix = QFileInfo(directoryURL).absoluteFilePath() + QLatin1Char('/');
    const auto inUse = [&](const AudioRetentionCachedFile &file) {
        // With no predicate no file counts as in use.
        return isInUse && isInUse(prefix + QFile::decodeName(file.name));
    };
    const auto remove = [&](const AudioRetentionCachedFile &file) {
        // A file in use or one unlinkat refuses stays listed; only actual removals are counted.
        if (inUse(file) || ::unlinkat(fd, file.name.constData(), 0) != 0)
            return false;
        ++result.deletedFileCount;
        result.deletedBytes = saturatingAdd(result.deletedBytes, file.sizeBytes);
        return true;
    };

    // Age: strictly older than the cut-off goes.
    const qint64 nowMs = m_clock().toMSecsSinceEpoch();
    // Hours below 1 count as 1; 24 hours give 86,400,000 ms.
    const qint64 keepMs = saturatingMultiply(qint64(std::max(1, retentionHours)), 3600 * 1000);
    // When the retention saturated or now minus it would underflow, no file can be older than the
    // cut-off and the age pass is skipped.
    const bool ageCutReachable = keepMs < std::numeric_limits<qint64>::max() &&
                                 nowMs >= std::numeric_limits<qint64>::min() + keepMs;
    if (ageCutReachable) {
        const qint64 cutoffMs = nowMs - keepMs;
        std::vector<AudioRetentionCachedFile> kept;
        kept.reserve(files.size());
        for (AudioRetentionCachedFile &file : files) {
            // A file exactly at the cut-off stays, as does one that could not be removed.
            if (!(file.modifiedAtMs < cutoffMs && remove(file)))
                kept.push_back(std::move(file));
        }
        files.swap(kept);
    }

    // Size: oldest first, until the rest fits.
    const qint64 limit = saturatingMultiply(qint64(std::max(1, maxSizeMB)), 1024 * 1024);
    qint64 total = 0;
    for (const AudioRetentionCachedFile &file : files)
        total = saturatingAdd(total, file.sizeBytes);
    // A saturated limit keeps everything by size.
    if (total > limit && limit < std::numeric_limits<qint64>::max()) {
        // Stable, so files with equal times keep their listing order.
        std::stable_sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
            return a.modifiedAtMs < b.modifiedAtMs;
        });
        std::vector<AudioRetentionCachedFile> kept;
        kept.reserve(files.size());
        for (AudioRetentionCachedFile &file : files) {
            // Example: limit 100 bytes, files of 60, 50 and 40 oldest first: 150 drops to 90 after
            // the first, so the other two stay. A file that cannot go is skipped and the next
            // older one is tried.
            if (total > limit && remove(file)) {
                total -= file.sizeBytes;
                continue;
            }
            kept.push_back(std::move(file));
        }
        files.swap(kept);
    }

    // Survivors include files in use and those unlinkat refused.
    for (const AudioRetentionCachedFile &file : files)
        result.remainingBytes = saturatingAdd(result.remainingBytes, file.sizeBytes);
    return result;
}
