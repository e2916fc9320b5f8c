#pragma once

#include <QString>

#include <optional>

// Which whisper-cli pass produced the text that was kept. Stored in every
// history record by its case name.
enum class QualityPass { single, fallback };

inline QString rawValue(QualityPass pass)
{
    switch (pass) {
    case QualityPass::single:
        return QStringLiteral("single");
    case QualityPass::fallback:
        return QStringLiteral("fallback");
    }
    return QStringLiteral("single");
}

// Strict only: a history record whose pass matches no case must fail to
// decode rather than be read as something it is not.
inline std::optional<QualityPass> qualityPassFromRawValue(const QString &text)
{
    if (text == QLatin1String("single"))
        return QualityPass::single;
    if (text == QLatin1String("fallback"))
        return QualityPass::fallback;
    return std::nullopt;
}
