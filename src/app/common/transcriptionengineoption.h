#pragma once

#include <QList>
#include <QString>

#include <optional>

// The speech-to-text engine preference. whisper-cli is the only engine, so the
// choice is carried but never consulted. Persisted by its case name.
enum class TranscriptionEngineOption { whisperCLI };

inline QString rawValue(TranscriptionEngineOption option)
{
    switch (option) {
    case TranscriptionEngineOption::whisperCLI:
        return QStringLiteral("whisperCLI");
    }
    return QStringLiteral("whisperCLI");
}

// Exact, case-sensitive match; no trimming.
inline std::optional<TranscriptionEngineOption> transcriptionEngineOptionFromRawValue(const QString &text)
{
    if (text == QLatin1String("whisperCLI"))
        return TranscriptionEngineOption::whisperCLI;
    return std::nullopt;
}

// Every stored text reads as whisperCLI, matching or not.
inline TranscriptionEngineOption transcriptionEngineOptionFromRawValueOrDefault(const QString &)
{
    return TranscriptionEngineOption::whisperCLI;
}

inline QList<TranscriptionEngineOption> transcriptionEngineOptionAllCases()
{
    return {TranscriptionEngineOption::whisperCLI};
}
