#pragma once

#include <QList>
#include <QString>

#include <optional>

// How hard a dictation tries: one whisper-cli pass, or a stronger second pass
// when the first transcript is empty or weak. Persisted by its case name.
enum class DictationPerformanceMode { faster, maxQuality };

inline QString rawValue(DictationPerformanceMode mode)
{
    switch (mode) {
    case DictationPerformanceMode::faster:
        return QStringLiteral("faster");
    case DictationPerformanceMode::maxQuality:
        return QStringLiteral("maxQuality");
    }
    return QStringLiteral("faster");
}

// Exact, case-sensitive match; no trimming.
inline std::optional<DictationPerformanceMode> dictationPerformanceModeFromRawValue(const QString &text)
{
    if (text == QLatin1String("faster"))
        return DictationPerformanceMode::faster;
    if (text == QLatin1String("maxQuality"))
        return DictationPerformanceMode::maxQuality;
    return std::nullopt;
}

// Stored preferences never fail to load: anything unknown reads as faster.
inline DictationPerformanceMode dictationPerformanceModeFromRawValueOrDefault(const QString &text)
{
    return dictationPerformanceModeFromRawValue(text).value_or(DictationPerformanceMode::faster);
}

// The order in which the settings page lists the choices.
inline QList<DictationPerformanceMode> dictationPerformanceModeAllCases()
{
    return {DictationPerformanceMode::faster, DictationPerformanceMode::maxQuality};
}
