#pragma once

#include "core/whispercliconfiguration.h"

#include <QString>
#include <QStringList>
#include <QUuid>

// One whisper-cli invocation, ready to run.
struct WhisperCLICommand
{
    QString executableURL;  // the program to start
    QStringList arguments;  // the whole argument list, in order
    QString outputTextURL;  // where whisper-cli writes the transcript

    bool operator==(const WhisperCLICommand &) const = default;
};

// Checks the paths of a configuration and assembles the command line.
struct WhisperCLICommandBuilder
{
    explicit WhisperCLICommandBuilder(const WhisperCLIConfiguration &config);

    // Checks, in order: executable, model, recording, output folder (created
    // with mode 0700 where missing; refused when it is not a folder, is owned
    // by another user, or is writable by group or others). Throws
    // TranscriptionEngineError at the first failing check.
    WhisperCLICommand makeCommand(const QString &audioFileURL,
                                  const QUuid &transcriptionID = QUuid::createUuid()) const;

    WhisperCLIConfiguration config;
};
