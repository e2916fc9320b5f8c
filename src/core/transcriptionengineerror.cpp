/*
 * Builds transcription-engine failures through named factories, each filling only the fields its
 * kind uses, and renders each as one English sentence. The four process-ending factories all
 * produce Kind::processFailed. They are told apart by the signal number and the launcher flag,
 * which description checks in a fixed order. Helper formatters keep the sentence stable: seconds
 * in shortest round-trip form, paths without trailing slashes, and signals with the C library's
 * abbreviation and meaning.
 */
#include "core/transcriptionengineerror.h"

#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <cstring>

TranscriptionEngineError TranscriptionEngineError::missingBinary(const QString &binaryPath)
{
    TranscriptionEngineError e(Kind::missingBinary);
    e.m_path = binaryPath;
    return e;
}

TranscriptionEngineError TranscriptionEngineError::missingModel(const QString &modelPath)
{
    TranscriptionEngineError e(Kind::missingModel);
    e.m_path = modelPath;
    return e;
}

TranscriptionEngineError TranscriptionEngineError::missingAudioFile(const QString &audioFilePath)
{
    TranscriptionEngineError e(Kind::missingAudioFile);
    e.m_path = audioFilePath;
    return e;
}

TranscriptionEngineError TranscriptionEngineError::couldNotCreateOutputDirectory(
    const QString &directoryPath, const MurmoDefaultPaths::PrivateFolderRefusal &refusal)
{
    TranscriptionEngineError e(Kind::couldNotCreateOutputDirectory);
    e.m_path = directoryPath;
    e.m_refusal = refusal;
    return e;
}

TranscriptionEngineError TranscriptionEngineError::processFailed(qint32 code, const QString &message)
{
    TranscriptionEngineError e(Kind::processFailed);
    e.m_code = code;
    e.m_message = message;
    return e;
}

// The signal number is stored as the code too, so code() is nonzero for a killed process;
// description shows the signal, not the code.
TranscriptionEngineError TranscriptionEngineError::processKilled(int signalNumber, const QString &message)
{
    TranscriptionEngineError e(Kind::processFailed);
    e.m_code = signalNumber;
    e.m_signal = signalNumber;
    e.m_message = message;
    return e;
}

// No message is stored, so the sentence is built from the signal alone.
TranscriptionEngineError TranscriptionEngineError::launcherKilled(int signalNumber)
{
    TranscriptionEngineError e(Kind::processFailed);
    e.m_code = signalNumber;
    e.m_signal = signalNumber;
    e.m_launcher = true;
    return e;
}

// m_signal stays 0, and that is how description tells a launcher exit code from a launcher signal.
TranscriptionEngineError TranscriptionEngineError::launcherFailed(qint32 code)
{
    TranscriptionEngineError e(Kind::processFailed);
    e.m_code = code;
    e.m_launcher = true;
    return e;
}

TranscriptionEngineError TranscriptionEngineError::processTimedOut(double seconds)
{
    TranscriptionEngineError e(Kind::processTimedOut);
    e.m_seconds = seconds;
    return e;
}

TranscriptionEngineError TranscriptionEngineError::outputMissing(const QString &outputTextPath)
{
    TranscriptionEngineError e(Kind::outputMissing);
    e.m_path = outputTextPath;
    return e;
}

TranscriptionEngineError TranscriptionEngineError::emptyTranscript(const QString &audioFilePath)
{
    TranscriptionEngineError e(Kind::emptyTranscript);
    e.m_path = audioFilePath;
    return e;
}

// Non-finite values are handled first, so any NaN, whatever its sign bit, reads "nan", and
// infinities read "inf" or "-inf".
QString TranscriptionEngineError::formatSeconds(double seconds)
{
    if (std::isnan(seconds))
        return QStringLiteral("nan");
    if (std::isinf(seconds))
        return seconds < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double. Such text fits well within 64 bytes.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // A whole number comes out bare, so 142 becomes "142.0". Exponent forms such as "1e+300" are
    // left as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString TranscriptionEngineError::displayPath(const QString &path)
{
    QString shown = path;
    // Trailing slashes are removed one at a time, but a lone "/" is kept: "/tmp/out//" shows as
    // "/tmp/out", and "/" stays "/".
    while (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    return shown;
}

QString TranscriptionEngineError::describeSignal(int signalNumber)
{
    // glibc's sigabbrev_np returns the name without its "SIG" prefix, which is why the format adds
    // it. For example, 9 gives "signal 9 (SIGKILL, Killed)".
    QString text = QStringLiteral("signal ") + QString::number(signalNumber);
    // The C library's own names, never translated: these texts are English.
    const char *name = ::sigabbrev_np(signalNumber);
    const char *meaning = ::sigdescr_np(signalNumber);
    // Both functions return null for a number they do not know. With only a name, just the
    // abbreviation is added; with neither, the number stands alone.
    if (name && meaning)
        text += QStringLiteral(" (SIG%1, %2)").arg(QLatin1String(name), QLatin1String(meaning));
    else if (name)
        text += QStringLiteral(" (SIG%1)").arg(QLatin1String(name));
    return text;
}

QString TranscriptionEngineError::description() const
{
    switch (m_kind) {
    case Kind::missingBinary:
        return QStringLiteral("whisper-cli binary not found or not executable at ") + displayPath(m_path)
            + QStringLiteral(".");
    case Kind::missingModel:
        return QStringLiteral("Whisper model file not found at ") + displayPath(m_path) + QStringLiteral(".");
    case Kind::missingAudioFile:
        return QStringLiteral("Audio recording not found at ") + displayPath(m_path) + QStringLiteral(".");
    // When the refusal kind is unusable, the sentence stops after the path; every other kind
    // appends its reason.
    case Kind::couldNotCreateOutputDirectory: {
        QString text = QStringLiteral("Could not create transcript output directory at ") + displayPath(m_path)
            + QStringLiteral(".");
        // What only the user can mend is said: the folder is not left
        // unused for a reason the log alone would tell.
        if (m_refusal.kind != MurmoDefaultPaths::PrivateFolderRefusal::Kind::unusable)
            text += QLatin1Char(' ') + m_refusal.reason + QLatin1Char('.');
        return text;
    }
    case Kind::processFailed:
        // The launcher cases come first. Their factories leave m_message empty, and a launcher
        // signal must not be read as whisper-cli's own.
        if (m_launcher && m_signal != 0) {
            return QStringLiteral("murmo-launcher, which runs whisper-cli, was ended by ") + describeSignal(m_signal)
                + QStringLiteral("; whisper-cli ended with it.");
        }
        if (m_launcher) {
            return QStringLiteral("murmo-launcher, which runs whisper-cli, failed with exit code ")
                + QString::number(m_code) + QStringLiteral("; whisper-cli ended with it.");
        }
        if (m_signal != 0) {
            // An exit code it never had would send the user looking for
            // one; the signal says what ended it.
            QString text = QStringLiteral("whisper-cli was ended by ") + describeSignal(m_signal) + QLatin1Char('.');
            if (!m_message.isEmpty())
                text += QLatin1Char(' ') + m_message;
            return text;
        }
        return QStringLiteral("whisper-cli failed with exit code ") + QString::number(m_code) + QStringLiteral(". ")
            + m_message;
    case Kind::processTimedOut:
        // For example, processTimedOut(142) reads "whisper-cli timed out after 142.0s.".
        return QStringLiteral("whisper-cli timed out after ") + formatSeconds(m_seconds) + QStringLiteral("s.");
    case Kind::outputMissing:
        return QStringLiteral("whisper-cli finished but output file is missing at ") + displayPath(m_path)
            + QStringLiteral(".");
    case Kind::emptyTranscript:
        // Only the file name is shown, taken after trailing slashes are dropped: "/rec/a.wav"
        // gives "a.wav".
        return QStringLiteral("whisper-cli produced an empty transcript for ")
            + QFileInfo(displayPath(m_path)).fileName() + QStringLiteral(".");
    }
    // Reached only for a Kind value outside the enum.
    return QString();
}
