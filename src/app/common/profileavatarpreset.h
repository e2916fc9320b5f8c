#pragma once

#include <QString>

#include <array>
#include <optional>

// The built-in avatar pictures. Persisted by their raw text, a symbol name
// that the symbol provider draws when no custom picture exists.
enum class ProfileAvatarPreset { person, work, spark, voice };

inline constexpr ProfileAvatarPreset profileAvatarPresetDefault()
{
    return ProfileAvatarPreset::person;
}

inline constexpr std::array<ProfileAvatarPreset, 4> profileAvatarPresetAllCases()
{
    return { ProfileAvatarPreset::person, ProfileAvatarPreset::work, ProfileAvatarPreset::spark,
             ProfileAvatarPreset::voice };
}

inline QString rawValue(ProfileAvatarPreset preset)
{
    switch (preset) {
    case ProfileAvatarPreset::person: return QStringLiteral("person.crop.circle.fill");
    case ProfileAvatarPreset::work: return QStringLiteral("briefcase.circle.fill");
    case ProfileAvatarPreset::spark: return QStringLiteral("sparkles");
    case ProfileAvatarPreset::voice: return QStringLiteral("waveform.circle.fill");
    }
    return QStringLiteral("person.crop.circle.fill");
}

// Exact, case-sensitive match; no trimming.
inline std::optional<ProfileAvatarPreset> profileAvatarPresetFromRawValue(const QString &text)
{
    for (ProfileAvatarPreset preset : profileAvatarPresetAllCases()) {
        if (rawValue(preset) == text)
            return preset;
    }
    return std::nullopt;
}

// The preset a stored id stands for; anything unknown is the default person.
inline ProfileAvatarPreset profileAvatarPresetNormalized(const QString &text)
{
    return profileAvatarPresetFromRawValue(text).value_or(profileAvatarPresetDefault());
}

// The stored id repaired: kept when it names a preset, else the default's id.
inline QString profileAvatarPresetNormalizedID(const QString &text)
{
    return rawValue(profileAvatarPresetNormalized(text));
}
