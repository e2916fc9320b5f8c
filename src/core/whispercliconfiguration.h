#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Everything one whisper-cli run needs. Stores the values and checks nothing.
struct WhisperCLIConfiguration
{
    WhisperCLIConfiguration(const QString &binaryURL, const QString &modelURL,
                            const QString &language = QStringLiteral("ro"),
                            const QString &outputDirectoryURL = defaultOutputDirectory(),
                            const QStringList &extraArguments = {},
                            std::optional<double> executionTimeoutSeconds = std::nullopt);

    QString binaryURL;          // the whisper-cli executable
    QString modelURL;           // the ggml model file
    QString language;           // passed after "-l" unchanged
    QString outputDirectoryURL; // where transcript files are written
    QStringList extraArguments; // between the language and the output options
    // Absent, zero, negative or not a number: no limit.
    std::optional<double> executionTimeoutSeconds;

    // The private per-user transcript folder (MurmoDefaultPaths).
    static QString defaultOutputDirectory();

    // A generous time limit for a pass that would otherwise have none, so a
    // whisper-cli that never finishes cannot leave a dictation stuck:
    // 120 s plus 10 s per second of recording, never more than two hours,
    // rounded up to a whole second: the limit is what a user reads when it
    // is reached ("timed out after 142.0s", not "after 141.83125s").
    // The length is read from the header of a WAV file at 8 to 192 kHz; for
    // anything else it is estimated from the file size as 16 kHz mono
    // 16-bit audio (a header claiming 1 Hz would otherwise switch the limit off).
    static constexpr double maxTimeLimitSeconds = 2 * 60 * 60;
    static double generousTimeLimitSeconds(double recordingSeconds);
    static double generousTimeLimitSeconds(const QString &audioFilePath);
    // Length of a recording in seconds as its header gives it, or a negative
    // value when the file is not a WAV file at a sample rate of 8 to 192 kHz.
    static double recordingDurationSeconds(const QString &audioFilePath);
};
