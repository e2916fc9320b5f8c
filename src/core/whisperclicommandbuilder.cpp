/*
 * Checks a configuration against the file system and assembles the whisper-cli argument list for
 * one recording. The checks run in a fixed order and the first failure throws, so a missing binary
 * is reported even when the model is missing too. The output base is the output folder joined with
 * the transcription identifier. The transcript path is that base plus ".txt", which is where the
 * -otxt and -of options tell whisper-cli to write.
 */
#include "core/whisperclicommandbuilder.h"

#include "core/murmodefaultpaths.h"
#include "core/transcriptionengine.h"
#include "core/transcriptionengineerror.h"

#include <QDir>
#include <QFileInfo>

WhisperCLICommandBuilder::WhisperCLICommandBuilder(const WhisperCLIConfiguration &config) : config(config) {}

WhisperCLICommand WhisperCLICommandBuilder::makeCommand(const QString &audioFileURL,
                                                        const QUuid &transcriptionID) const
{
    const QFileInfo binary(config.binaryURL);
    // An empty path is rejected before the file system is consulted; a directory, or a file that
    // is not executable, also counts as a missing binary.
    if (config.binaryURL.isEmpty() || !binary.exists() || binary.isDir() || !binary.isExecutable())
        throw TranscriptionEngineError::missingBinary(config.binaryURL);
    if (config.modelURL.isEmpty() || !QFileInfo::exists(config.modelURL))
        throw TranscriptionEngineError::missingModel(config.modelURL);
    if (audioFileURL.isEmpty() || !QFileInfo::exists(audioFileURL))
        throw TranscriptionEngineError::missingAudioFile(audioFileURL);

    // Transcripts are pasted into other programs: the folder they are read
    // from must be ours alone, or another user could swap one in.
    MurmoDefaultPaths::PrivateFolderRefusal refusal;
    // An empty folder path is refused without calling ensurePrivateDirectory, and the refusal is
    // then passed on as default-constructed.
    if (config.outputDirectoryURL.isEmpty()
        || !MurmoDefaultPaths::ensurePrivateDirectory(config.outputDirectoryURL, &refusal))
        throw TranscriptionEngineError::couldNotCreateOutputDirectory(config.outputDirectoryURL, refusal);

    // The base has no extension yet: the folder plus the 36-character upper-case identifier.
    const QString outputBase = QDir(config.outputDirectoryURL).filePath(uuidText(transcriptionID));

    QStringList arguments{QStringLiteral("-m"), config.modelURL, QStringLiteral("-f"), audioFileURL,
                          QStringLiteral("-l"), config.language};
    arguments += config.extraArguments;
    arguments += {QStringLiteral("-otxt"), QStringLiteral("-of"), outputBase};

    // The transcript path adds ".txt" to the same base passed after -of, so the engine reads
    // exactly the file whisper-cli was told to write.
    return WhisperCLICommand{config.binaryURL, arguments, outputBase + QStringLiteral(".txt")};
}
