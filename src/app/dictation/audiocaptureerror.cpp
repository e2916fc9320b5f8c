/*
 * Turns each capture error kind into one user-facing sentence, naming the file or folder for the
 * kinds that have one, and adds the platform's reason after it when one was given.
 */
#include "dictation/audiocaptureerror.h"

AudioCaptureError::AudioCaptureError(Kind kind, const QString &path, const QString &reason)
    : m_kind(kind), m_path(path), m_reason(reason)
{
}

QString AudioCaptureError::description() const
{
    QString text;
    switch (m_kind) {
    case Kind::inputUnavailable:
        text = QStringLiteral("Could not open the microphone.");
        break;
    case Kind::soundServerAway:
        text = QStringLiteral("The sound server is not running; the microphone reopens as soon as it is back.");
        break;
    case Kind::couldNotCreateFolder:
        text = QStringLiteral("Could not create the recording folder at %1.").arg(m_path);
        break;
    case Kind::couldNotCreateFile:
        text = QStringLiteral("Could not create the recording file at %1.").arg(m_path);
        break;
    case Kind::couldNotWriteFile:
        text = QStringLiteral("Could not write the recording file at %1.").arg(m_path);
        break;
    case Kind::nothingRecorded:
        text = QStringLiteral("Nothing was recorded: the microphone delivered no audio.");
        break;
    }
    // The reason is added after one space, so a description stays a single line of text.
    if (!m_reason.isEmpty())
        text += QLatin1Char(' ') + m_reason;
    return text;
}
