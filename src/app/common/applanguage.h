#pragma once

#include <QString>

#include <array>
#include <optional>

// The language of the user interface. Persisted by its case name.
enum class AppLanguage { ro, en };

inline constexpr std::array<AppLanguage, 2> appLanguageAllCases()
{
    return { AppLanguage::ro, AppLanguage::en };
}

inline QString rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::ro: return QStringLiteral("ro");
    case AppLanguage::en: return QStringLiteral("en");
    }
    return QStringLiteral("ro");
}

// Exact, case-sensitive match; no trimming.
inline std::optional<AppLanguage> appLanguageFromRawValue(const QString &text)
{
    for (AppLanguage language : appLanguageAllCases()) {
        if (rawValue(language) == text)
            return language;
    }
    return std::nullopt;
}

// Stored texts are lower-cased first ("EN" reads as English); anything else is Romanian.
inline AppLanguage appLanguageFromRawValueOrDefault(const QString &text)
{
    return appLanguageFromRawValue(text.toLower()).value_or(AppLanguage::ro);
}
