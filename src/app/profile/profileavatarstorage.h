#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// Why an import was refused. Carries no text: the screens that import turn
// each case into a message of their own.
class ProfileAvatarStorageError
{
public:
    // unsupportedType: not a picture at all (or not a regular file);
    // unreadableImageType: a kind of picture this installation cannot
    // decode (HEIC, SVG, ...); unreadableFile: the file could not be read;
    // damagedImage: the decoder reported the picture corrupt or cut short.
    enum class Kind {
        fileTooLarge,
        unsupportedType,
        decodeFailed,
        writeFailed,
        unreadableImageType,
        unreadableFile,
        damagedImage
    };

    static ProfileAvatarStorageError fileTooLarge(qint64 maxBytes) { return { Kind::fileTooLarge, maxBytes }; }
    static ProfileAvatarStorageError unsupportedType() { return { Kind::unsupportedType }; }
    static ProfileAvatarStorageError decodeFailed() { return { Kind::decodeFailed }; }
    static ProfileAvatarStorageError writeFailed() { return { Kind::writeFailed }; }
    static ProfileAvatarStorageError unreadableImageType() { return { Kind::unreadableImageType }; }
    static ProfileAvatarStorageError unreadableFile() { return { Kind::unreadableFile }; }
    static ProfileAvatarStorageError damagedImage() { return { Kind::damagedImage }; }

    Kind kind() const { return m_kind; }
    // The limit (not the file's size) for fileTooLarge; 0 otherwise.
    qint64 maxBytes() const { return m_maxBytes; }

    friend bool operator==(const ProfileAvatarStorageError &, const ProfileAvatarStorageError &) = default;

private:
    ProfileAvatarStorageError(Kind kind, qint64 maxBytes = 0) : m_kind(kind), m_maxBytes(maxBytes) {}
    Kind m_kind;
    qint64 m_maxBytes;
};

// The file system itself failed: the profile folder could not be made or an
// avatar file could not be removed. `reason` is for the log, never shown.
struct ProfileAvatarFileSystemError
{
    QString reason;
    friend bool operator==(const ProfileAvatarFileSystemError &, const ProfileAvatarFileSystemError &) = default;
};

using ProfileAvatarFailure = std::variant<ProfileAvatarStorageError, ProfileAvatarFileSystemError>;

// The two stored paths of an imported avatar, relative to the Murmo folder.
struct ProfileAvatarImportResult
{
    QString imageRelativePath;
    QString thumbnailRelativePath;
    friend bool operator==(const ProfileAvatarImportResult &, const ProfileAvatarImportResult &) = default;
};

struct ProfileAvatarImportOutcome
{
    std::optional<ProfileAvatarImportResult> result;
    std::optional<ProfileAvatarFailure> failure;
    bool succeeded() const { return result.has_value(); }
};

// The custom avatar's two files in "<Murmo folder>/profile": the picked
// picture byte for byte ("avatar-original.<ext>") and a JPEG thumbnail whose
// longer side is at most 96 pixels ("avatar-thumb.jpg"). The folder is the
// user's alone (0700, files 0600).
//
// An import reads the picked file once (a regular file, at most the limit),
// decodes it in memory within pixel limits and only then writes: both new
// files are written beside the old ones under temporary names and renamed
// into place, and only then are older originals of another type removed. A
// refused or failed import leaves the avatar that was there whole.
//
// A plain value: every operation is synchronous and may run on any thread;
// two imports must not run at once (the editor runs them one after another).
class ProfileAvatarStorage
{
public:
    static constexpr qint64 defaultMaxFileSizeBytes = 10 * 1024 * 1024;
    static constexpr int thumbnailMaxPixelSize = 96;
    static constexpr int thumbnailJPEGQuality = 85;
    // Pictures with more pixels than this are refused before decoding.
    static constexpr qint64 maxSourcePixels = 100'000'000;
    // Formats that are decoded whole before scaling (all but JPEG, which
    // decodes straight at a reduced size) must fit 128 MiB at 4 bytes a pixel.
    static constexpr qint64 maxFullDecodePixels = 32 * 1024 * 1024;

    static inline const QString profileFolderName = QStringLiteral("profile");
    static inline const QString originalFilePrefix = QStringLiteral("avatar-original.");
    static inline const QString thumbnailFileName = QStringLiteral("avatar-thumb.jpg");

    // `profileDirectory` is the "profile" folder itself; its parent is the
    // Murmo folder every stored path is relative to. Without one: the
    // settings store's Murmo folder with "profile" appended. Touches no disk.
    explicit ProfileAvatarStorage(std::optional<QString> profileDirectory = std::nullopt,
                                  qint64 maxFileSizeBytes = defaultMaxFileSizeBytes);

    QString rootDirectory() const { return m_rootDirectory; }
    QString murmoRootDirectory() const { return m_murmoRootDirectory; }
    qint64 maxFileSizeBytes() const { return m_maxFileSizeBytes; }

    // The type (by extension) is checked before the size. A picture whose
    // decoder reports it corrupt or cut short is refused, not shown half
    // grey. Refusals come back as ProfileAvatarStorageError; a profile folder
    // that cannot be made as ProfileAvatarFileSystemError.
    ProfileAvatarImportOutcome importAvatar(const QString &sourcePath) const;

    // Removes exactly "profile/avatar-original.<ext>" and
    // "profile/avatar-thumb.jpg" when the stored paths name them and they are
    // regular files in the real profile folder; anything else a path may
    // name (another file, a symlink, a path through a linked folder) is left
    // alone. Answers the first removal that failed.
    std::optional<ProfileAvatarFailure> removeAvatarFiles(const std::optional<QString> &imageRelativePath,
                                                          const std::optional<QString> &thumbnailRelativePath) const;

    // The absolute path of a stored relative path when it is acceptable (not
    // empty, not absolute, no "..") and something exists there.
    std::optional<QString> resolveURL(const std::optional<QString> &relativePath) const;

    // The source's extension trimmed and lower-cased; "img" when it has none.
    static QString normalizedExtension(const QString &sourcePath);
    // The image extensions that can be imported here: those the system
    // counts as pictures and this Qt can decode; vector drawings are not
    // taken (their renderer may open files they name).
    static QStringList acceptedExtensions();
    // Whether the extension names a kind of picture at all, importable here
    // or not.
    static bool isImageExtension(const QString &extension);

    // Reads a file through one descriptor: refuses anything but a regular
    // file (a FIFO, a device, a link to one) without blocking, and reads at
    // most `maxBytes` + 1 bytes.
    struct FileRead
    {
        enum class Status { ok, notRegularFile, tooLarge, unreadable };
        Status status = Status::unreadable;
        QByteArray bytes;
        QString reason;
    };
    static FileRead readRegularFile(const QString &path, qint64 maxBytes);

    // Decodes an encoded picture in memory, upright (EXIF orientation
    // applied), scaled down so its longer side is at most `maxPixelSize`,
    // within the pixel limits above. A null image when it cannot be decoded.
    static QImage decodeScaled(const QByteArray &bytes, int maxPixelSize);
    // The thumbnail file's bytes: decodeScaled to 96, transparency laid on
    // white, JPEG at quality 85. Empty when the picture cannot be decoded.
    static QByteArray thumbnailJPEGData(const QByteArray &sourceBytes);

private:
    std::optional<QString> ensureProfileDirectory() const;
    bool profileDirectoryIsContained() const;

    QString m_rootDirectory;
    QString m_murmoRootDirectory;
    qint64 m_maxFileSizeBytes;
};
