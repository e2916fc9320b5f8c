/*
 * Stores the profile avatar as two files in a private profile folder inside the Murmo folder: the
 * picked picture, named with the original prefix and its own extension, and a JPEG thumbnail. An
 * import checks the extension, reads the source as a size-limited regular file, and builds the
 * thumbnail while counting decoder warnings. It then makes sure the folder exists, stages both
 * files with fsync and renames them into place, and finally removes stale originals and leftover
 * staging files. The result holds paths relative to the Murmo folder. Removal deletes only paths
 * matching the fixed avatar names, and both removal and resolveURL refuse absolute paths or paths
 * containing "..". readRegularFile and decodeScaled also serve the thumbnail loader.
 */
#include "profile/profileavatarstorage.h"

#include "common/murmologging.h"
#include "settings/settingsfilesystem.h"
#include "settings/settingsstore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Extensions the system's type registry counts as pictures, with the name of
// the Qt image format that decodes each.
struct ImageExtension
{
    const char *extension;
    const char *format;
};
// isImageExtension checks against the whole table; acceptedExtensions keeps only the raster
// entries whose decoder is installed. Several extensions share one format, for example jpg, jpeg,
// jpe and jfif all map to jpeg.
constexpr ImageExtension imageExtensions[] = {
    { "png", "png" },   { "jpg", "jpeg" },  { "jpeg", "jpeg" }, { "jpe", "jpeg" },  { "jfif", "jpeg" },
    { "gif", "gif" },   { "bmp", "bmp" },   { "dib", "bmp" },   { "tif", "tiff" },  { "tiff", "tiff" },
    { "webp", "webp" }, { "heic", "heic" }, { "heif", "heif" }, { "avif", "avif" }, { "ico", "ico" },
    { "cur", "cur" },   { "icns", "icns" }, { "tga", "tga" },   { "psd", "psd" },   { "jp2", "jp2" },
    { "pbm", "pbm" },   { "pgm", "pgm" },   { "ppm", "ppm" },   { "xbm", "xbm" },   { "xpm", "xpm" },
    { "wbmp", "wbmp" }, { "exr", "exr" },   { "hdr", "hdr" },   { "svg", "svg" },   { "svgz", "svgz" },
};

// Vector formats are left out of acceptedExtensions and refused by decodeScaled.
bool isVectorFormat(const QByteArray &format)
{
    return format == "svg" || format == "svgz";
}

// Counts the warnings logged on this thread while it lives. A JPEG cut short
// still decodes, its missing part grey, and its decoder says so only in the
// log ("Corrupt JPEG data: premature end of data segment"); so do decoders
// meeting damaged data. Every other thread's messages pass untouched, and
// every message goes on to the handler that was there before.
class DecoderComplaints
{
public:
    // Listeners nest per thread: each remembers the one it covered in m_outer and restores it when
    // destroyed, so only the innermost listener counts.
    DecoderComplaints()
        : m_outer(t_current)
    {
        t_current = this;
        // Installed again whenever another handler took its place since.
        const QtMessageHandler before = qInstallMessageHandler(&DecoderComplaints::handle);
        // Skipping its own handler keeps s_next from pointing back at handle, which would recurse
        // without end.
        if (before != &DecoderComplaints::handle)
            s_next.store(before);
    }
    ~DecoderComplaints() { t_current = m_outer; }
    DecoderComplaints(const DecoderComplaints &) = delete;
    DecoderComplaints &operator=(const DecoderComplaints &) = delete;

    int count() const { return m_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // t_current is thread_local, so a warning from another thread finds no listener here and
        // is only passed on.
        if (t_current && (type == QtWarningMsg || type == QtCriticalMsg))
            ++t_current->m_count;
        if (const QtMessageHandler next = s_next.load())
            next(type, context, message);
    }

    static inline thread_local DecoderComplaints *t_current = nullptr;
    // Atomic because handle may run on any thread while a constructor on another thread stores a
    // new next handler.
    static inline std::atomic<QtMessageHandler> s_next{ nullptr };
    DecoderComplaints *m_outer;
    int m_count = 0;
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Writes `bytes` to a new private file in `directory` and flushes it to disk.
// Answers its path, or nothing (and leaves nothing behind).
std::optional<QString> writeStagedFile(const QString &directory, const QByteArray &bytes, QString *reason)
{
    QByteArray name = encoded(directory + QStringLiteral("/.avatar-staging-XXXXXX"));
    const int fd = ::mkstemp(name.data()); // mode 0600
    if (fd < 0) {
        *reason = QStringLiteral("cannot create a staging file: %1").arg(errnoText(errno));
        return std::nullopt;
    }
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    bool ok = true;
    // Loops because write may store fewer bytes than asked, and retries after a signal interrupts
    // it (EINTR).
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += n;
        left -= n;
    }
    const int writeError = errno;
    // The data must be on disk before a rename publishes the file under its final name.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        *reason = QStringLiteral("cannot write a staging file: %1").arg(errnoText(writeError));
        ::unlink(name.constData());
        return std::nullopt;
    }
    return QFile::decodeName(name);
}

std::optional<QString> canonical(const QString &path)
{
    // realpath resolves links and "." or ".." parts and fails on a missing path; its buffer is
    // malloc'd, hence the free below.
    char *resolved = ::realpath(encoded(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

} // namespace

ProfileAvatarStorage::ProfileAvatarStorage(std::optional<QString> profileDirectory, qint64 maxFileSizeBytes)
    : m_maxFileSizeBytes(maxFileSizeBytes)
{
    if (profileDirectory) {
        // A given folder's parent becomes the Murmo folder; for example "/a/b/profile/" gives root
        // "/a/b/profile" and Murmo folder "/a/b".
        m_rootDirectory = QDir::cleanPath(*profileDirectory);
        m_murmoRootDirectory = QFileInfo(m_rootDirectory).path();
    } else {
        m_murmoRootDirectory = QDir::cleanPath(SettingsStore::murmoRootDirectoryURL(SettingsFileSystem()));
        m_rootDirectory = m_murmoRootDirectory + QLatin1Char('/') + profileFolderName;
    }
}

QString ProfileAvatarStorage::normalizedExtension(const QString &sourcePath)
{
    // Only the last suffix counts, lower-cased: "Me.JPG" gives "jpg" and "x.tar.gz" gives "gz". A
    // name with no suffix gives "img", which is not in the table, so the import reports
    // unsupportedType.
    const QString extension = QFileInfo(sourcePath).suffix().trimmed().toLower();
    return extension.isEmpty() ? QStringLiteral("img") : extension;
}

bool ProfileAvatarStorage::isImageExtension(const QString &extension)
{
    return std::any_of(std::begin(imageExtensions), std::end(imageExtensions),
                       [&extension](const ImageExtension &entry) { return extension == QLatin1String(entry.extension); });
}

QStringList ProfileAvatarStorage::acceptedExtensions()
{
    // Built once per process, from the decoders Qt finds at first use.
    static const QStringList accepted = [] {
        const QList<QByteArray> decodable = QImageReader::supportedImageFormats();
        QStringList result;
        for (const ImageExtension &entry : imageExtensions) {
            if (!isVectorFormat(entry.format) && decodable.contains(QByteArray(entry.format)))
                result << QString::fromLatin1(entry.extension);
        }
        return result;
    }();
    return accepted;
}

ProfileAvatarStorage::FileRead ProfileAvatarStorage::readRegularFile(const QString &path, qint64 maxBytes)
{
    FileRead read;
    // Non-blocking, so opening a FIFO nobody writes to returns at once; the
    // type is then judged on what was opened, not on a path looked at before.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        read.reason = errnoText(errno);
        return read;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        read.reason = errnoText(errno);
        ::close(fd);
        return read;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        read.status = FileRead::Status::notRegularFile;
        read.reason = QStringLiteral("not a regular file");
        return read;
    }
    // The size fstat reports is checked first, so a file that is too large is refused before it is
    // read.
    if (info.st_size > maxBytes) {
        ::close(fd);
        read.status = FileRead::Status::tooLarge;
        return read;
    }
    const qint64 capacity = maxBytes + 1;
    // The buffer is one byte longer than the file is expected to be, capped at maxBytes + 1, so
    // reading can show that the file grew past the limit. A 3-byte file gets 4 bytes: 3 are read,
    // then read returns 0.
    QByteArray bytes(qsizetype(std::min<qint64>(capacity, std::max<qint64>(info.st_size, 0) + 1)), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // When the buffer is full it grows to twice its size plus 4096, capped at capacity. With
        // st_size 0 it grows from 1 to 4098 bytes. Once capacity is reached, reading stops.
        if (total == bytes.size()) {
            if (total >= capacity)
                break;
            // The file grew since it was measured.
            bytes.resize(qsizetype(std::min<qint64>(capacity, total * 2 + 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            read.reason = errnoText(errno);
            ::close(fd);
            return read;
        }
        // End of file.
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    // Only a file that grew after fstat reaches here oversize; its bytes are discarded.
    if (total > maxBytes) {
        read.status = FileRead::Status::tooLarge;
        return read;
    }
    bytes.truncate(qsizetype(total));
    read.bytes = std::move(bytes);
    read.status = FileRead::Status::ok;
    return read;
}

QImage ProfileAvatarStorage::decodeScaled(const QByteArray &bytes, int maxPixelSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    // The format comes from the bytes, not from the name, so a PNG renamed .jpg still decodes as
    // PNG.
    reader.setDecideFormatFromContent(true);
    // Applies the stored orientation, so the result comes out upright.
    reader.setAutoTransform(true);
    if (!reader.canRead() || isVectorFormat(reader.format()))
        return QImage();
    // Judge the size the file declares before anything is allocated for it.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty())
        return QImage();
    const qint64 pixels = qint64(declared.width()) * declared.height();
    // Every format must stay under maxSourcePixels; every format except JPEG must also stay under
    // maxFullDecodePixels.
    if (pixels > maxSourcePixels)
        return QImage();
    if (reader.format() != "jpeg" && pixels > maxFullDecodePixels)
        return QImage();
    // The declared size is the stored one, before the orientation turns it;
    // scaling its longer side scales the upright picture's longer side too.
    const int longer = std::max(declared.width(), declared.height());
    // With maxPixelSize 96, a 4000×3000 picture gives factor 0.024 and 96×72. A 5000×10 strip
    // gives 96×0.19, which rounds to 0, and std::max raises it to 1. Pictures that already fit are
    // decoded at their own size.
    if (longer > maxPixelSize) {
        const double factor = double(maxPixelSize) / longer;
        reader.setScaledSize(QSize(std::max(1, int(std::lround(declared.width() * factor))),
                                   std::max(1, int(std::lround(declared.height() * factor)))));
    }
    return reader.read();
}

QByteArray ProfileAvatarStorage::thumbnailJPEGData(const QByteArray &sourceBytes)
{
    const QImage image = decodeScaled(sourceBytes, thumbnailMaxPixelSize);
    if (image.isNull())
        return QByteArray();
    // JPEG has no transparency: lay the picture on white, as a viewer shows it.
    QImage flat(image.size(), QImage::Format_RGB32);
    // Transparent areas come out white rather than black in RGB32.
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray data;
    QBuffer out(&data);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(thumbnailJPEGQuality);
    // An empty result is what importAvatar reads as decodeFailed.
    if (!writer.write(flat))
        return QByteArray();
    return data;
}

std::optional<QString> ProfileAvatarStorage::ensureProfileDirectory() const
{
    // mkpath creates the missing parents of the Murmo folder; the profile folder itself is made
    // with mkdir so that it gets mode 0700.
    if (!QDir().mkpath(m_murmoRootDirectory))
        return QStringLiteral("cannot create the Murmo folder");
    const QByteArray path = encoded(m_rootDirectory);
    // An existing folder (EEXIST) is fine; lstat below checks what it really is.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create the profile folder: %1").arg(errnoText(errno));
    struct stat info {};
    // lstat does not follow a link, so a link named like the profile folder fails the S_ISDIR
    // test.
    if (::lstat(path.constData(), &info) != 0)
        return QStringLiteral("cannot read the profile folder: %1").arg(errnoText(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("the profile folder is not a folder");
    // chmod runs only when the permission bits differ from 0700, which also clears setuid, setgid
    // and sticky bits.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("cannot make the profile folder private: %1").arg(errnoText(errno));
    if (!profileDirectoryIsContained())
        return QStringLiteral("the profile folder lies outside the Murmo folder");
    return std::nullopt;
}

// The profile folder is a real folder (not a link) directly inside the Murmo
// folder, judged on canonical paths.
bool ProfileAvatarStorage::profileDirectoryIsContained() const
{
    struct stat info {};
    if (::lstat(encoded(m_rootDirectory).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const auto root = canonical(m_murmoRootDirectory);
    const auto profile = canonical(m_rootDirectory);
    // Both paths are canonical, so the check holds only when the profile folder resolves to
    // exactly the Murmo folder plus profileFolderName.
    return root && profile && *profile == *root + QLatin1Char('/') + profileFolderName;
}

ProfileAvatarImportOutcome ProfileAvatarStorage::importAvatar(const QString &sourcePath) const
{
    ProfileAvatarImportOutcome outcome;
    // Stores the failure and returns the outcome with no result set.
    const auto refuse = [&outcome](ProfileAvatarFailure failure) {
        outcome.failure = std::move(failure);
        return outcome;
    };

    const QString extension = normalizedExtension(sourcePath);
    // A known picture type without an installed decoder is reported as unreadableImageType;
    // anything else as unsupportedType.
    if (!acceptedExtensions().contains(extension))
        return refuse(isImageExtension(extension) ? ProfileAvatarStorageError::unreadableImageType()
                                                  : ProfileAvatarStorageError::unsupportedType());

    FileRead source = readRegularFile(sourcePath, m_maxFileSizeBytes);
    switch (source.status) {
    case FileRead::Status::ok: break;
    // A FIFO, a device or a folder counts as the wrong type of file, not as unreadable.
    case FileRead::Status::notRegularFile: return refuse(ProfileAvatarStorageError::unsupportedType());
    case FileRead::Status::tooLarge: return refuse(ProfileAvatarStorageError::fileTooLarge(m_maxFileSizeBytes));
    case FileRead::Status::unreadable:
        qCWarning(lcProfile) << "the picked avatar cannot be read:" << source.reason;
        return refuse(ProfileAvatarStorageError::unreadableFile());
    }

    QByteArray thumbnail;
    int complaints = 0;
    {
        // The listener lives only for this block, so only warnings raised while decoding and
        // encoding on this thread are counted.
        const DecoderComplaints listening;
        thumbnail = thumbnailJPEGData(source.bytes);
        complaints = listening.count();
    }
    if (thumbnail.isEmpty())
        return refuse(ProfileAvatarStorageError::decodeFailed());
    // Any decoder warning rejects the picture even though a thumbnail was produced, because a
    // cut-short JPEG still decodes.
    if (complaints > 0) {
        qCWarning(lcProfile) << "the picked avatar is damaged or cut short; the old one stays";
        return refuse(ProfileAvatarStorageError::damagedImage());
    }

    // The folder is prepared only after the picture is proven good, so a rejected pick does not
    // create it.
    if (const auto problem = ensureProfileDirectory()) {
        qCWarning(lcProfile) << "avatar import:" << *problem;
        return refuse(ProfileAvatarFileSystemError{ *problem });
    }

    const QString originalName = originalFilePrefix + extension;
    const QString originalPath = m_rootDirectory + QLatin1Char('/') + originalName;
    const QString thumbnailPath = m_rootDirectory + QLatin1Char('/') + thumbnailFileName;

    QString reason;
    // Staged in the profile folder itself, so the renames below stay on one file system.
    const auto stagedOriginal = writeStagedFile(m_rootDirectory, source.bytes, &reason);
    if (!stagedOriginal) {
        qCWarning(lcProfile) << "avatar import:" << reason;
        return refuse(ProfileAvatarStorageError::writeFailed());
    }
    const auto stagedThumbnail = writeStagedFile(m_rootDirectory, thumbnail, &reason);
    if (!stagedThumbnail) {
        ::unlink(encoded(*stagedOriginal).constData());
        qCWarning(lcProfile) << "avatar import:" << reason;
        return refuse(ProfileAvatarStorageError::writeFailed());
    }

    // Only renames from here on: each replaces its file whole.
    const bool replacesSameName = QFileInfo::exists(originalPath);
    // rename replaces any file of the same name in one step, so a reader sees either the old file
    // or the new one.
    if (::rename(encoded(*stagedOriginal).constData(), encoded(originalPath).constData()) != 0) {
        qCWarning(lcProfile) << "avatar import: cannot put the picture in place:" << errnoText(errno);
        ::unlink(encoded(*stagedOriginal).constData());
        ::unlink(encoded(*stagedThumbnail).constData());
        return refuse(ProfileAvatarStorageError::writeFailed());
    }
    if (::rename(encoded(*stagedThumbnail).constData(), encoded(thumbnailPath).constData()) != 0) {
        qCWarning(lcProfile) << "avatar import: cannot put the thumbnail in place:" << errnoText(errno);
        ::unlink(encoded(*stagedThumbnail).constData());
        // A picture of another type would sit beside the old pair; the old
        // pair itself is untouched.
        if (!replacesSameName)
            ::unlink(encoded(originalPath).constData());
        return refuse(ProfileAvatarStorageError::writeFailed());
    }

    // The new pair is in place: originals of another type are now stale, and
    // so is any staging file an interrupted import left behind.
    const QStringList entries = QDir(m_rootDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : entries) {
        const bool staleOriginal = name.startsWith(originalFilePrefix) && name != originalName;
        if (!staleOriginal && !name.startsWith(QStringLiteral(".avatar-staging-")))
            continue;
        const QByteArray stale = encoded(m_rootDirectory + QLatin1Char('/') + name);
        struct stat info {};
        // Only regular files are deleted; a link or a folder with a matching name stays.
        if (::lstat(stale.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlink(stale.constData()) != 0)
            qCWarning(lcProfile) << "avatar import: an older picture stays behind:" << errnoText(errno);
    }

    // Both paths are relative to the Murmo folder, the same base resolveURL and removeAvatarFiles
    // join them to.
    outcome.result = ProfileAvatarImportResult{ profileFolderName + QLatin1Char('/') + originalName,
                                                profileFolderName + QLatin1Char('/') + thumbnailFileName };
    return outcome;
}

std::optional<ProfileAvatarFailure>
ProfileAvatarStorage::removeAvatarFiles(const std::optional<QString> &imageRelativePath,
                                        const std::optional<QString> &thumbnailRelativePath) const
{
    // \A and \z anchor the whole string, so a longer path that merely contains an avatar name does
    // not match.
    static const QRegularExpression imagePattern(QStringLiteral("\\Aprofile/avatar-original\\.[a-z0-9]+\\z"));
    const QString thumbnailRelative = profileFolderName + QLatin1Char('/') + thumbnailFileName;

    // Maps a stored path to an absolute one only when it is exactly an avatar name; an empty or
    // foreign path yields nothing.
    const auto names = [&](const std::optional<QString> &path, bool image) -> std::optional<QString> {
        if (!path || path->isEmpty())
            return std::nullopt;
        const bool matches = image ? imagePattern.match(*path).hasMatch() : *path == thumbnailRelative;
        if (!matches) {
            qCWarning(lcProfile) << "a stored avatar path names no avatar file; nothing removed for it";
            return std::nullopt;
        }
        return m_murmoRootDirectory + QLatin1Char('/') + *path;
    };

    const std::optional<QString> targets[] = { names(imageRelativePath, true), names(thumbnailRelativePath, false) };
    // Neither path names an avatar file, so there is nothing to delete and no failure.
    if (!targets[0] && !targets[1])
        return std::nullopt;
    // A profile folder that is missing holds nothing to remove; one that is a
    // link (or lies elsewhere) is not ours to empty.
    if (!QFileInfo::exists(m_rootDirectory) && !QFileInfo(m_rootDirectory).isSymLink())
        return std::nullopt;
    if (!profileDirectoryIsContained()) {
        qCWarning(lcProfile) << "the profile folder is not a plain folder inside the Murmo folder; nothing removed";
        return std::nullopt;
    }
    for (const auto &target : targets) {
        if (!target)
            continue;
        const QByteArray path = encoded(*target);
        struct stat info {};
        // A file that is already missing counts as removed.
        if (::lstat(path.constData(), &info) != 0)
            continue; // gone already
        if (!S_ISREG(info.st_mode)) {
            qCWarning(lcProfile) << "an avatar path is not a regular file; left alone";
            continue;
        }
        // Stops at the first failed unlink: if the picture was deleted and the thumbnail then
        // fails, the picture stays deleted while the error is reported.
        if (::unlink(path.constData()) != 0)
            return ProfileAvatarFileSystemError{ QStringLiteral("cannot remove an avatar file: %1").arg(errnoText(errno)) };
    }
    return std::nullopt;
}

std::optional<QString> ProfileAvatarStorage::resolveURL(const std::optional<QString> &relativePath) const
{
    // Refuses absolute paths and any ".." substring, including names such as "a..b".
    if (!relativePath || relativePath->isEmpty() || relativePath->startsWith(QLatin1Char('/'))
        || relativePath->contains(QStringLiteral("..")))
        return std::nullopt;
    const QString path = m_murmoRootDirectory + QLatin1Char('/') + *relativePath;
    // Returns the joined absolute path only when something exists there; the caller gets nothing
    // for a missing file.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}
