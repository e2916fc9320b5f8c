/*
 * Defines the request and result constructors, which only store their arguments, and the
 * identifier text used in transcript file names.
 */
#include "core/transcriptionengine.h"

// Each call draws a fresh random UUID, so two requests for the same file still get distinct
// identifiers.
TranscriptionRequest::TranscriptionRequest(const QString &audioFileURL)
    : id(QUuid::createUuid()), audioFileURL(audioFileURL)
{
}

TranscriptionRequest::TranscriptionRequest(const QUuid &id, const QString &audioFileURL)
    : id(id), audioFileURL(audioFileURL)
{
}

TranscriptionResult::TranscriptionResult(const QUuid &id, const QString &text, const QString &audioFileURL,
                                         const QDateTime &createdAt)
    : id(id), text(text), audioFileURL(audioFileURL), createdAt(createdAt)
{
}

QString uuidText(const QUuid &id)
{
    // WithoutBraces gives the hyphenated form; toUpper makes its hexadecimal digits upper-case.
    return id.toString(QUuid::WithoutBraces).toUpper();
}
