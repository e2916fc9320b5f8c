#pragma once

#include <QString>

#include <optional>

#include "core/murmoerror.h"

// Why the audio cache folder could not be used.
class AudioCacheError : public MurmoError
{
public:
    enum class Kind { couldNotCreateFolder, couldNotListFolder };

    AudioCacheError(Kind kind, const QString &path, const QString &reason = {});

    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

    QString description() const override;

    void raise() const override { throw *this; }
    AudioCacheError *clone() const override { return new AudioCacheError(*this); }

private:
    Kind m_kind;
    QString m_path;
    QString m_reason;
};

// The folder of the dictation recordings ("audio-cache" in the Murmo data
// folder), the names of new recordings, and the conversion between a
// recording file and the path stored in its history entry. Immutable; any
// thread.
class AudioCacheStore
{
public:
    // The cache folder defaults to defaultRootDirectory(). Creates nothing.
    explicit AudioCacheStore(const QString &rootDirectory = defaultRootDirectory());

    // <user data folder>/Murmo/audio-cache; the temporary folder stands in
    // for the data folder when the system names none.
    static QString defaultRootDirectory();

    // Absolute and cleaned.
    QString rootDirectoryURL() const { return m_root; }

    // Creates the folder with any missing parents. Throws AudioCacheError.
    void prepareDirectory() const;

    // prepareDirectory(), then the path of a new "recording-<UUID>.wav" in
    // the folder (upper-case UUID). Creates no file.
    QString makeRecordingURL() const;

    // Whether `fileName` is one makeRecordingURL() gives: "recording-", a
    // UUID in upper case, ".wav". Only such files are Murmo's to delete.
    static bool isRecordingName(QStringView fileName);

    // The path of `filePath` below the cache folder ("recording-X.wav",
    // "sub/a.wav"); nothing for the folder itself or anything outside it.
    // "." and ".." are resolved first; symbolic links are not followed.
    std::optional<QString> relativePath(const QString &filePath) const;

    // The file a stored relative path names, or nothing when the path could
    // lead out of the cache: empty, absolute, holding "..", or reaching
    // (through a symbolic link) a place whose real path is outside the
    // cache's real path. The file need not exist.
    std::optional<QString> resolveURL(const QString &relativePath) const;

private:
    QString m_root;
};
