#pragma once

#include <QString>

#include <array>
#include <optional>

// The colour appearance the user picked. Persisted by its case name.
enum class AppAppearance { system, light, dark };

// Qt 6.4 has no colour-scheme type of its own, so the light/dark choice the
// app-wide palette and every window follow is this small enumeration.
enum class AppColorScheme { light, dark };

inline constexpr std::array<AppAppearance, 3> appAppearanceAllCases()
{
    return { AppAppearance::system, AppAppearance::light, AppAppearance::dark };
}

inline QString rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system: return QStringLiteral("system");
    case AppAppearance::light: return QStringLiteral("light");
    case AppAppearance::dark: return QStringLiteral("dark");
    }
    return QStringLiteral("dark");
}

// Exact, case-sensitive match; no trimming.
inline std::optional<AppAppearance> appAppearanceFromRawValue(const QString &text)
{
    for (AppAppearance appearance : appAppearanceAllCases()) {
        if (rawValue(appearance) == text)
            return appearance;
    }
    return std::nullopt;
}

// Stored texts are lower-cased first; anything unknown reads as dark.
inline AppAppearance appAppearanceFromRawValueOrDefault(const QString &text)
{
    return appAppearanceFromRawValue(text.toLower()).value_or(AppAppearance::dark);
}

// The scheme windows are forced into, or nothing for `system`: then the app
// follows whatever the desktop says (its colour-scheme setting, else the palette).
// This one value serves both the views and the application-wide appearance.
inline std::optional<AppColorScheme> colorScheme(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system: return std::nullopt;
    case AppAppearance::light: return AppColorScheme::light;
    case AppAppearance::dark: return AppColorScheme::dark;
    }
    return std::nullopt;
}
