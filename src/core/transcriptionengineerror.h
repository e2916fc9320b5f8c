#pragma once

#include "core/murmodefaultpaths.h"
#include "core/murmoerror.h"

#include <QString>

// The failures a transcription engine detects itself. Descriptions are
// English only: they are what the user finally sees when a dictation fails.
class TranscriptionEngineError : public MurmoError
{
public:
    enum class Kind {
        missingBinary,
        missingModel,
        missingAudioFile,
        couldNotCreateOutputDirectory,
        processFailed,
        processTimedOut,
        outputMissing,
        emptyTranscript,
    };

    static TranscriptionEngineError missingBinary(const QString &binaryPath);
    static TranscriptionEngineError missingModel(const QString &modelPath);
    static TranscriptionEngineError missingAudioFile(const QString &audioFilePath);
    static TranscriptionEngineError couldNotCreateOutputDirectory(
        const QString &directoryPath, const MurmoDefaultPaths::PrivateFolderRefusal &refusal = {});
    static TranscriptionEngineError processFailed(qint32 code, const QString &message);
    // whisper-cli ended by a signal: a processFailed whose code is the
    // signal's number, as the platform's process API reports it.
    static TranscriptionEngineError processKilled(int signalNumber, const QString &message);
    // murmo-launcher, which runs whisper-cli, ended before whisper-cli did
    // (killed, or a launcher that is not ours): whisper-cli, and all it
    // started, ended with it. A processFailed with the launcher's status.
    static TranscriptionEngineError launcherKilled(int signalNumber);
    static TranscriptionEngineError launcherFailed(qint32 code);
    static TranscriptionEngineError processTimedOut(double seconds);
    static TranscriptionEngineError outputMissing(const QString &outputTextPath);
    static TranscriptionEngineError emptyTranscript(const QString &audioFilePath);

    Kind kind() const { return m_kind; }
    // The file or folder of the URL-carrying cases; empty for the others.
    QString path() const { return m_path; }
    // processFailed only.
    qint32 code() const { return m_code; }
    QString message() const { return m_message; }
    // processFailed only: the signal that ended the process, 0 when it
    // exited by itself.
    int signalNumber() const { return m_signal; }
    // processFailed only: the process that ended is the launcher, not
    // whisper-cli.
    bool launcherEnded() const { return m_launcher; }
    // processTimedOut only.
    double seconds() const { return m_seconds; }
    // couldNotCreateOutputDirectory only: why the private folder was refused.
    const MurmoDefaultPaths::PrivateFolderRefusal &refusal() const { return m_refusal; }

    QString description() const override;

    void raise() const override { throw *this; }
    TranscriptionEngineError *clone() const override { return new TranscriptionEngineError(*this); }

    // Shortest text that reads back as the same double; a whole number keeps
    // one fractional digit (3 -> "3.0", 2.5 -> "2.5", 0.25 -> "0.25").
    static QString formatSeconds(double seconds);
    // A file-system path as shown in a description: no trailing slash.
    static QString displayPath(const QString &path);
    // "signal 11 (SIGSEGV, Segmentation fault)"; the number alone for a
    // signal the C library has no name for.
    static QString describeSignal(int signalNumber);

private:
    explicit TranscriptionEngineError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_path;
    qint32 m_code = 0;
    int m_signal = 0;
    bool m_launcher = false;
    QString m_message;
    double m_seconds = 0;
    MurmoDefaultPaths::PrivateFolderRefusal m_refusal;
};
