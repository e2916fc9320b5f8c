#pragma once

// The table of every persisted field of SettingsStore. Only settingsstore.cpp
// includes it: the rows name the store's private members.

#include "common/profileavatarpreset.h"
#include "core/ollamaconfiguration.h"
#include "settings/profileidentity.h"
#include "settings/settingsstore.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace SettingsRules {

// How a type is kept in the preferences. Enumerations are stored as the text
// of their case and read back through their lenient constructors, so a text
// that names no case reads as the enumeration's fallback case.
inline DictationPerformanceMode caseFromText(DictationPerformanceMode, const QString &text)
{
    return dictationPerformanceModeFromRawValueOrDefault(text);
}
inline TranscriptionEngineOption caseFromText(TranscriptionEngineOption, const QString &text)
{
    return transcriptionEngineOptionFromRawValueOrDefault(text);
}
inline ProcessingTransitionSound caseFromText(ProcessingTransitionSound, const QString &text)
{
    return processingTransitionSoundFromRawValueOrDefault(text);
}
inline AppLanguage caseFromText(AppLanguage, const QString &text)
{
    return appLanguageFromRawValueOrDefault(text);
}
inline AppAppearance caseFromText(AppAppearance, const QString &text)
{
    return appAppearanceFromRawValueOrDefault(text);
}
// The only enumeration without a lenient constructor: an unknown step is the first.
inline OnboardingStep caseFromText(OnboardingStep, const QString &text)
{
    return onboardingStepFromRawValue(text).value_or(OnboardingStep::profile);
}

template <typename T>
struct Stored
{
    // Nothing when the key is missing or holds a value of another kind.
    static std::optional<T> read(const PreferenceValue &stored)
    {
        if constexpr (std::is_enum_v<T>) {
            if (const auto text = stored.readText())
                return caseFromText(T{}, *text);
            return std::nullopt;
        } else if constexpr (std::is_same_v<T, QString>) {
            return stored.readText();
        } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
            if (auto text = stored.readText())
                return T(std::move(*text));
            return std::nullopt;
        } else if constexpr (std::is_same_v<T, double>) {
            return stored.readDouble();
        } else if constexpr (std::is_same_v<T, qint64>) {
            return stored.readInteger();
        } else {
            static_assert(std::is_same_v<T, bool>);
            return stored.readBool();
        }
    }

    // An absent text removes the key.
    static PreferenceValue write(const T &value)
    {
        if constexpr (std::is_enum_v<T>)
            return PreferenceValue::text(rawValue(value));
        else if constexpr (std::is_same_v<T, QString>)
            return PreferenceValue::text(value);
        else if constexpr (std::is_same_v<T, std::optional<QString>>)
            return PreferenceValue::optionalText(value);
        else if constexpr (std::is_same_v<T, double>)
            return PreferenceValue::real(value);
        else if constexpr (std::is_same_v<T, qint64>)
            return PreferenceValue::integer(value);
        else
            return PreferenceValue::boolean(value);
    }

    // A volume that is not a number cannot be clamped and is taken as it is,
    // so it must compare equal to itself for its assignment to end.
    static bool same(const T &a, const T &b)
    {
        if constexpr (std::is_same_v<T, double>)
            return a == b || (std::isnan(a) && std::isnan(b));
        else
            return a == b;
    }
};

// Normalisers, applied to every assigned value (and, unless a row says
// otherwise, to the value read at launch).
inline qint64 atLeastOne(const qint64 &value)
{
    return std::max<qint64>(1, value);
}
inline double transitionVolume(const double &value)
{
    return SettingsStore::clampedTransitionVolume(value);
}
inline QString displayName(const QString &value)
{
    return SettingsStore::sanitizedProfileDisplayName(value);
}
inline QString avatarID(const QString &value)
{
    return profileAvatarPresetNormalizedID(value);
}
inline QString profileID(const QString &value)
{
    const QString trimmed = ProfileIdentity::trimmed(value);
    return trimmed.isEmpty() ? ProfileIdentity::newProfileID() : trimmed;
}
// At launch a stored identifier keeps its surrounding blanks; only a blank
// one is replaced.
inline QString storedProfileID(const QString &value)
{
    return ProfileIdentity::isBlank(value) ? ProfileIdentity::newProfileID() : value;
}
inline QString updateTime(const QString &value)
{
    return value.isEmpty() ? ProfileIdentity::nowISO8601() : value;
}

} // namespace SettingsRules

template <typename T>
struct SettingsStore::Field
{
    using Argument = std::conditional_t<std::is_scalar_v<T>, T, const T &>;
    using Stored = SettingsRules::Stored<T>;

    // The key in the preferences.
    QString key;
    T SettingsStore::*value = nullptr;
    // None for a field that is constant after launch.
    void (SettingsStore::*changed)(Argument) = nullptr;

    // The launch value when nothing readable is stored.
    T (*fallback)() = nullptr;
    // Replaces the read and the fallback when the launch value depends on the disk.
    T (SettingsStore::*launch)() = nullptr;
    // Applied to every assigned value; none leaves a value as assigned.
    T (*normalise)(const T &) = nullptr;
    // Applied to the value read at launch; none means `normalise`.
    T (*launchNormalise)(const T &) = nullptr;

    // Whether the launch writes the value whatever was stored. A field that
    // is not written back stays missing until first assigned, so its launch
    // value keeps applying until then.
    bool writtenBack = false;
    // Whether a new value is a profile change (sync version and update time).
    bool profileTracked = false;

    T normalised(const T &v) const { return normalise ? normalise(v) : v; }
};

struct SettingsStore::Fields
{
    using S = SettingsStore;
    template <typename T>
    using F = S::Field<T>;
    using Mode = DictationPerformanceMode;
    using Engine = TranscriptionEngineOption;
    using Sound = ProcessingTransitionSound;
    using Path = std::optional<QString>;

    static inline const F<QString> whisperBinaryPath{
        .key = QStringLiteral("murmo.whisperBinaryPath"), .value = &S::m_whisperBinaryPath,
        .changed = &S::whisperBinaryPathChanged, .launch = &S::launchWhisperBinaryPath, .writtenBack = true};
    static inline const F<QString> modelPath{
        .key = QStringLiteral("murmo.modelPath"), .value = &S::m_modelPath,
        .changed = &S::modelPathChanged, .launch = &S::launchModelPath, .writtenBack = true};
    static inline const F<QString> language{
        .key = QStringLiteral("murmo.language"), .value = &S::m_language, .changed = &S::languageChanged,
        .fallback = [] { return QStringLiteral("ro"); }};
    static inline const F<Mode> performanceMode{
        .key = QStringLiteral("murmo.performanceMode"), .value = &S::m_performanceMode,
        .changed = &S::performanceModeChanged, .fallback = [] { return Mode::faster; }, .writtenBack = true};
    static inline const F<Engine> transcriptionEngine{
        .key = QStringLiteral("murmo.transcriptionEngine"), .value = &S::m_transcriptionEngine,
        .changed = &S::transcriptionEngineChanged, .fallback = [] { return Engine::whisperCLI; }, .writtenBack = true};
    static inline const F<Sound> processingTransitionSound{
        .key = QStringLiteral("murmo.processingTransitionSound"), .value = &S::m_processingTransitionSound,
        .changed = &S::processingTransitionSoundChanged, .fallback = [] { return Sound::hero; }, .writtenBack = true};
    static inline const F<double> processingTransitionSoundVolume{
        .key = QStringLiteral("murmo.processingTransitionSoundVolume"), .value = &S::m_processingTransitionSoundVolume,
        .changed = &S::processingTransitionSoundVolumeChanged, .fallback = [] { return 0.45; },
        .normalise = SettingsRules::transitionVolume, .writtenBack = true};
    static inline const F<double> processingTransitionPreviewVolume{
        .key = QStringLiteral("murmo.processingTransitionPreviewVolume"), .value = &S::m_processingTransitionPreviewVolume,
        .changed = &S::processingTransitionPreviewVolumeChanged, .fallback = [] { return 0.7; },
        .normalise = SettingsRules::transitionVolume, .writtenBack = true};
    static inline const F<AppLanguage> uiLanguage{
        .key = QStringLiteral("murmo.uiLanguage"), .value = &S::m_uiLanguage, .changed = &S::uiLanguageChanged,
        .fallback = [] { return AppLanguage::ro; }, .writtenBack = true};
    static inline const F<AppAppearance> appearance{
        .key = QStringLiteral("murmo.appearance"), .value = &S::m_appearance, .changed = &S::appearanceChanged,
        .fallback = [] { return AppAppearance::dark; }, .writtenBack = true};

    static inline const F<QString> profileDisplayName{
        .key = QStringLiteral("murmo.profileDisplayName"), .value = &S::m_profileDisplayName,
        .changed = &S::profileDisplayNameChanged, .fallback = [] { return QStringLiteral("User"); },
        .normalise = SettingsRules::displayName, .writtenBack = true, .profileTracked = true};
    static inline const F<QString> profileAvatarID{
        .key = QStringLiteral("murmo.profileAvatarID"), .value = &S::m_profileAvatarID,
        .changed = &S::profileAvatarIDChanged, .fallback = [] { return rawValue(profileAvatarPresetDefault()); },
        .normalise = SettingsRules::avatarID, .writtenBack = true, .profileTracked = true};
    static inline const F<QString> profileID{
        .key = QStringLiteral("murmo.profile.id"), .value = &S::m_profileID, .changed = &S::profileIDChanged,
        .fallback = ProfileIdentity::newProfileID, .normalise = SettingsRules::profileID,
        .launchNormalise = SettingsRules::storedProfileID, .writtenBack = true};
    static inline const F<QString> profileUpdatedAt{
        .key = QStringLiteral("murmo.profile.updatedAt"), .value = &S::m_profileUpdatedAt,
        .changed = &S::profileUpdatedAtChanged, .fallback = ProfileIdentity::nowISO8601,
        .normalise = SettingsRules::updateTime, .writtenBack = true};
    static inline const F<qint64> profileSyncVersion{
        .key = QStringLiteral("murmo.profile.syncVersion"), .value = &S::m_profileSyncVersion,
        .changed = &S::profileSyncVersionChanged, .fallback = [] { return qint64(1); },
        .normalise = SettingsRules::atLeastOne, .writtenBack = true};
    static inline const F<Path> profileAvatarImageRelativePath{
        .key = QStringLiteral("murmo.profile.avatarImageRelativePath"), .value = &S::m_profileAvatarImageRelativePath,
        .changed = &S::profileAvatarImageRelativePathChanged, .fallback = [] { return Path(); },
        .writtenBack = true, .profileTracked = true};
    static inline const F<Path> profileAvatarThumbnailRelativePath{
        .key = QStringLiteral("murmo.profile.avatarThumbnailRelativePath"),
        .value = &S::m_profileAvatarThumbnailRelativePath, .changed = &S::profileAvatarThumbnailRelativePathChanged,
        .fallback = [] { return Path(); }, .writtenBack = true, .profileTracked = true};

    static inline const F<bool> hasCompletedOnboarding{
        .key = QStringLiteral("murmo.onboarding.completed"), .value = &S::m_hasCompletedOnboarding,
        .changed = &S::hasCompletedOnboardingChanged, .fallback = [] { return false; }, .writtenBack = true};
    static inline const F<Path> onboardingSkippedAt{
        .key = QStringLiteral("murmo.onboarding.skippedAt"), .value = &S::m_onboardingSkippedAt,
        .changed = &S::onboardingSkippedAtChanged, .fallback = [] { return Path(); }, .writtenBack = true};
    static inline const F<qint64> onboardingVersion{
        .key = QStringLiteral("murmo.onboarding.version"), .value = &S::m_onboardingVersion,
        .changed = &S::onboardingVersionChanged, .fallback = [] { return qint64(1); },
        .normalise = SettingsRules::atLeastOne, .writtenBack = true};
    static inline const F<OnboardingStep> onboardingLastStep{
        .key = QStringLiteral("murmo.onboarding.lastStep"), .value = &S::m_onboardingLastStep,
        .changed = &S::onboardingLastStepChanged, .fallback = [] { return OnboardingStep::profile; },
        .writtenBack = true};

    static inline const F<bool> refinementEnabled{
        .key = QStringLiteral("murmo.refinementEnabled"), .value = &S::m_refinementEnabled,
        .changed = &S::refinementEnabledChanged, .fallback = [] { return true; }};
    static inline const F<QString> ollamaModel{
        .key = QStringLiteral("murmo.ollamaModel"), .value = &S::m_ollamaModel, .changed = &S::ollamaModelChanged,
        .fallback = OllamaConfiguration::defaultModel};
    static inline const F<QString> ollamaEndpoint{
        .key = QStringLiteral("murmo.ollamaEndpoint"), .value = &S::m_ollamaEndpoint,
        .changed = &S::ollamaEndpointChanged, .fallback = [] { return OllamaConfiguration::defaultEndpoint().toString(); }};
    // Kept as the user wrote it, zero and negative included.
    static inline const F<double> ollamaTimeout{
        .key = QStringLiteral("murmo.ollamaTimeout"), .value = &S::m_ollamaTimeout, .changed = &S::ollamaTimeoutChanged,
        .fallback = [] { return OllamaConfiguration::defaultTimeout; }};
    static inline const F<QString> ollamaSystemPrompt{
        .key = QStringLiteral("murmo.ollamaSystemPrompt"), .value = &S::m_ollamaSystemPrompt,
        .changed = &S::ollamaSystemPromptChanged, .fallback = [] { return OllamaConfiguration::defaultSystemPrompt(); }};

    // Fixed for the life of the process: no setter, no signal.
    static inline const F<qint64> audioRetentionHours{
        .key = QStringLiteral("murmo.audioRetentionHours"), .value = &S::m_audioRetentionHours,
        .fallback = [] { return qint64(24); }, .normalise = SettingsRules::atLeastOne, .writtenBack = true};
    static inline const F<qint64> audioRetentionMaxMB{
        .key = QStringLiteral("murmo.audioRetentionMaxMB"), .value = &S::m_audioRetentionMaxMB,
        .fallback = [] { return qint64(2048); }, .normalise = SettingsRules::atLeastOne, .writtenBack = true};

    // Every row in table order, which is the order of the launch reads and of
    // the launch write-back.
    template <typename Visit>
    static void forEach(Visit &&visit)
    {
        visit(whisperBinaryPath);
        visit(modelPath);
        visit(language);
        visit(performanceMode);
        visit(transcriptionEngine);
        visit(processingTransitionSound);
        visit(processingTransitionSoundVolume);
        visit(processingTransitionPreviewVolume);
        visit(uiLanguage);
        visit(appearance);
        visit(profileDisplayName);
        visit(profileAvatarID);
        visit(profileID);
        visit(profileUpdatedAt);
        visit(profileSyncVersion);
        visit(profileAvatarImageRelativePath);
        visit(profileAvatarThumbnailRelativePath);
        visit(hasCompletedOnboarding);
        visit(onboardingSkippedAt);
        visit(onboardingVersion);
        visit(onboardingLastStep);
        visit(refinementEnabled);
        visit(ollamaModel);
        visit(ollamaEndpoint);
        visit(ollamaTimeout);
        visit(ollamaSystemPrompt);
        visit(audioRetentionHours);
        visit(audioRetentionMaxMB);
    }
};
