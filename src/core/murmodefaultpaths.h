#pragma once

#include <QString>
#include <QStringList>

// Finds a whisper-cli executable and a ggml model file to use by default, and
// names the private per-user folders the core writes into. Nothing is
// cached: every call looks at the disk as it is now.
class MurmoDefaultPaths
{
public:
    MurmoDefaultPaths() = delete;

    // What the search looks at. `current()` gives the real process values;
    // tests build their own on temporary folder trees.
    struct Context
    {
        QString currentDirectory;          // the process's working folder
        QString applicationSupportFolder;  // "~/.local/share/Murmo"; empty when unknown
        QString executablePath;            // /proc/self/exe resolved; empty when unknown
        QStringList systemBinaryLocations; // fixed whisper-cli locations, in order

        static Context current();
        static Context current(const QString &currentDirectory);
    };

    // Model file names, larger models first, then the English-only ones.
    static const QStringList &modelFileNames();

    // The development roots: the current folder, then the executable's folder
    // with up to 8 ancestors; no duplicates.
    static QStringList rootCandidates(const Context &context);

    static QStringList whisperBinaryCandidates(const QString &currentDirectoryURL = currentDirectoryPath());
    static QStringList whisperBinaryCandidates(const Context &context);
    static QStringList modelCandidates(const QString &currentDirectoryURL = currentDirectoryPath());
    static QStringList modelCandidates(const Context &context);

    // The first candidate that is a usable executable (a candidate under a
    // development root must also be a regular file owned by the user or root
    // and not writable by group or others); else the first candidate.
    static QString defaultWhisperBinaryURL();
    static QString defaultWhisperBinaryURL(const Context &context);
    // The first candidate that exists (any kind of item); else
    // <current folder>/.models/ggml-large-v3.bin.
    static QString defaultModelURL(const QString &currentDirectoryURL = currentDirectoryPath());
    static QString defaultModelURL(const Context &context);

    static QString currentDirectoryPath();

    // "~/.local/share/Murmo" (the "Murmo" folder in the user's data folder).
    static QString applicationSupportFolder();

    // The private per-user folder for temporary files:
    // $XDG_RUNTIME_DIR/murmo when that is usable, else <XDG cache>/murmo.
    // Only names it; ensurePrivateDirectory() creates and checks it.
    static QString privateTemporaryDirectory();
    // <privateTemporaryDirectory>/murmo-transcripts.
    static QString transcriptOutputDirectory();

    // Why a private folder was not used.
    struct PrivateFolderRefusal
    {
        // The two that only the user can mend have kinds of their own.
        enum class Kind { unusable, ownedByAnotherUser, writableByOthers };
        Kind kind = Kind::unusable;
        QString folder; // the folder refused: the one asked for, or one above it
        QString reason; // in English, for the log
    };

    // Creates `path` and missing parents with mode 0700 and checks the
    // folders that are ours alone: `path` itself and, when it lies inside
    // `privateRoot`, every folder from `privateRoot` down to it. Each of them
    // must be a real folder owned by the user: a symbolic link in its place is
    // replaced by a fresh private folder (the link's target is not touched),
    // a folder others can only read is narrowed to 0700. Returns false (and
    // why in *refusal) when it cannot be created, is not a folder, belongs to
    // another user or is writable by others.
    // Every refusal and every repair leaves a log line.
    static bool ensurePrivateDirectory(const QString &path, const QString &privateRoot,
                                       PrivateFolderRefusal *refusal = nullptr);
    // The same, with privateTemporaryDirectory() as the private root.
    static bool ensurePrivateDirectory(const QString &path, PrivateFolderRefusal *refusal = nullptr);

    // A regular file, executable, owned by the current user or root, and not
    // writable by group or others.
    static bool isTrustedExecutable(const QString &path);
};
