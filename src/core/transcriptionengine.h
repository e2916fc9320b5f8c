#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

// What one engine run is given. Building a request checks nothing: a missing
// recording is reported by the engine.
struct TranscriptionRequest
{
    // A new random identifier.
    explicit TranscriptionRequest(const QString &audioFileURL);
    TranscriptionRequest(const QUuid &id, const QString &audioFileURL);

    QUuid id;
    QString audioFileURL; // absolute path of the recording
};

// What one engine run returns; `text` is trimmed and never empty when it
// comes from WhisperCLIEngine.
struct TranscriptionResult
{
    TranscriptionResult(const QUuid &id, const QString &text, const QString &audioFileURL,
                        const QDateTime &createdAt = QDateTime::currentDateTimeUtc());

    QUuid id;
    QString text;
    QString audioFileURL;
    QDateTime createdAt;
};

// The text form used for identifiers in file names: 36 characters, upper-case
// hexadecimal with hyphens, no braces.
QString uuidText(const QUuid &id);

// A speech-to-text engine. `transcribe` BLOCKS until the run has ended and is
// meant to be called off the main thread (QtConcurrent::run). It throws
// TranscriptionEngineError for the failures it detects itself, and
// PlatformError when the platform fails to start the child or read the file.
class TranscriptionEngine
{
public:
    virtual ~TranscriptionEngine() = default;
    virtual TranscriptionResult transcribe(const TranscriptionRequest &request) = 0;
};
