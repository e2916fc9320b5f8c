#pragma once

#include "common/appappearance.h"
#include "common/applanguage.h"
#include "common/dictationperformancemode.h"
#include "common/dictationstate.h"
#include "common/processingtransitionsound.h"
#include "common/profileavatarpreset.h"
#include "common/transcriptionengineoption.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>
#include <span>

// Every user-interface text in English and Romanian, and the functions that
// name values for the user. Callers always pass the language: nothing here
// remembers a current one, so a language switch shows at the next lookup.
class L10n
{
public:
    L10n() = delete;

    // The case name of a key is its text form (`keyName`); keys are never stored.
    enum class Key : quint16 {
        appTitle,
        menuBarTitle,
        menuBarStudioLauncher,
        menuBarOpenStudio,
        menuBarSettings,
        menuBarQuit,
        menuBarAccessibilityRequired,
        menuBarGrantAccessHint,
        menuBarGrant,
        menuBarHold,
        menuBarToDictate,
        menuBarLastTranscript,
        menuBarCopy,
        menuBarUILanguage,
        menuBarTranscriptionLanguage,
        menuBarLLMRefine,
        menuBarCheckForUpdates,
        routeCommandCenter,
        routeProfile,
        routeDictationLive,
        routeHistory,
        routeTemplates,
        routeHealth,
        routeSettings,
        commandCenterTitle,
        commandCenterSubtitle,
        commandCenterDictation,
        commandCenterDictationHint,
        commandCenterOpenDictationLive,
        commandCenterStartRecording,
        commandCenterStopTranscribe,
        commandCenterHistory,
        commandCenterHistoryHint,
        commandCenterOpenHistory,
        commandCenterTemplates,
        commandCenterPresetOnly,
        commandCenterTemplatesHint,
        commandCenterOpenTemplates,
        commandCenterHealth,
        commandCenterRuntimeChecks,
        commandCenterHealthHint,
        commandCenterRunHealthChecks,
        commandCenterLastDestination,
        commandCenterOnboardingReminderTitle,
        commandCenterOnboardingReminderHint,
        commandCenterOnboardingContinue,
        dictationLiveTitle,
        dictationLiveHotkey,
        dictationLiveProcessing,
        dictationLiveLastTranscript,
        dictationLiveCopy,
        historySearchPrompt,
        historyExportFailed,
        commonOK,
        historyClearAllTitle,
        historyClearAllButton,
        historyCancel,
        historyClearAllMessage,
        historyExportSelected,
        historyExportAll,
        historyDeleteSelected,
        historyNoTranscriptions,
        historyNoResults,
        historyNoTranscriptionsHint,
        historyNoResultsHint,
        historyPinned,
        historyRecent,
        historyLanguagePrefix,
        historyRaw,
        historyRefined,
        historySelectToInspect,
        historyPreviewEmpty,
        historyPin,
        historyUnpin,
        historyDelete,
        historyExportPanelTitle,
        historyPastedTo,
        historyBundleID,
        historyPasteTime,
        historyNoPasteMetadata,
        historyAudioTitle,
        historyAudioPlay,
        historyAudioPause,
        historyAudioRevealInFinder,
        historyAudioUnavailable,
        historyAudioMissing,
        historyAudioPathLabel,
        historyAudioPlayFailedTitle,
        historyAudioPlayFailedMessage,
        historyExportEntryPrefix,
        historyExportTimestampLabel,
        historyExportLanguageLabel,
        historyExportPasteTargetAppLabel,
        historyExportPasteTargetBundleIDLabel,
        historyExportPasteTimestampLabel,
        historyExportRawLabel,
        historyExportRefinedLabel,
        templatesTitle,
        templatesSubtitle,
        templatesSelectedTranscript,
        templatesNoTranscript,
        templatesPreset,
        templatesApply,
        templatesPreview,
        templatesCopyOutput,
        templatesApplyHint,
        templateEmailClearTitle,
        templateEmailClearSubtitle,
        templateMeetingSummaryTitle,
        templateMeetingSummarySubtitle,
        templateActionItemsTitle,
        templateActionItemsSubtitle,
        templateCustomerReplyTitle,
        templateCustomerReplySubtitle,
        settingsGeneral,
        settingsEngine,
        settingsRefinement,
        settingsAppearanceSection,
        settingsAppearance,
        settingsAppearanceSystem,
        settingsAppearanceLight,
        settingsAppearanceDark,
        settingsLanguagesSection,
        settingsUILanguage,
        settingsTranscriptionLanguage,
        settingsHotkeySection,
        settingsPushToTalk,
        settingsRightOption,
        settingsUpdatesSection,
        settingsAutoCheckForUpdates,
        settingsCheckForUpdatesNow,
        settingsUpdatesNotConfiguredHint,
        settingsProfileSection,
        settingsProfileManagedInStudio,
        settingsOpenProfile,
        settingsDisplayName,
        settingsDisplayNamePlaceholder,
        settingsAvatar,
        settingsTranscriptionEngine,
        settingsEngineWhisperCLI,
        settingsWhisperSection,
        settingsBinaryPath,
        settingsModelPath,
        settingsPerformanceMode,
        settingsPerformanceFaster,
        settingsPerformanceMaxQuality,
        settingsTransitionSound,
        settingsTransitionSoundNone,
        settingsTransitionSoundHero,
        settingsTransitionSoundSubmarine,
        settingsTransitionSoundBlow,
        settingsTransitionSoundMorse,
        settingsTransitionSoundFunk,
        settingsTransitionSoundPop,
        settingsTransitionSoundBottle,
        settingsTransitionSoundFrog,
        settingsTransitionSoundPurr,
        settingsTransitionSoundSosumi,
        settingsTransitionSoundTink,
        settingsTransitionSoundGlass,
        settingsTransitionSoundBasso,
        settingsTransitionSoundPing,
        settingsTransitionSoundVolume,
        settingsTransitionSoundPreviewVolume,
        settingsTransitionSoundPreview,
        settingsLLMSection,
        settingsEnableRefinement,
        settingsOllamaEndpoint,
        settingsModel,
        settingsTimeoutSeconds,
        settingsSystemPrompt,
        settingsResetToDefault,
        settingsSystemPromptHint,
        healthTitle,
        healthSubtitle,
        healthRunChecksAgain,
        healthChecking,
        healthMicrophone,
        healthAccessibility,
        healthBinary,
        healthModel,
        healthOllama,
        healthGranted,
        healthReadyRecording,
        healthPermissionNotRequested,
        healthStartToPrompt,
        healthAccessDenied,
        healthEnableMicHint,
        healthUnknownStatus,
        healthRecheckPermissions,
        healthAccessibilityGrantedHint,
        healthAccessibilityMissing,
        healthGrantAccessibilityHint,
        healthBinaryFound,
        healthBinaryMissing,
        healthBinaryMissingHint,
        healthModelFound,
        healthModelMissing,
        healthModelMissingHint,
        healthOllamaDisabled,
        healthOllamaDisabledHint,
        healthInvalidEndpoint,
        healthInvalidEndpointHint,
        healthReachable,
        healthUnreachable,
        healthUnreachableHint,
        profileTitle,
        profileSubtitle,
        profileResumeOnboarding,
        profileIdentitySection,
        profileIdentityHint,
        profileAvatarSection,
        profileAvatarHint,
        profileUploadAvatar,
        profileRemoveAvatar,
        profileAvatarErrorTitle,
        profileAvatarErrorGeneric,
        profileAvatarErrorUnsupportedType,
        profileAvatarErrorTooLarge,
        profileAvatarErrorDecodeFailed,
        profileAvatarErrorWriteFailed,
        profileChecklistTitle,
        profileHealthScoreTitle,
        profileHealthRecommendations,
        profileHealthReadyMessage,
        profileRecommendationDisplayName,
        profileRecommendationAvatar,
        profileRecommendationMicrophone,
        profileRecommendationAccessibility,
        profileRecommendationDictation,
        onboardingTitle,
        onboardingSubtitle,
        onboardingSkip,
        onboardingBack,
        onboardingContinue,
        onboardingFinish,
        onboardingStepProfileTitle,
        onboardingStepProfileHint,
        onboardingStepPermissionsTitle,
        onboardingStepPermissionsHint,
        onboardingStepDictationTitle,
        onboardingStepDictationHint,
        onboardingGrantMicrophone,
        onboardingGrantAccessibility,
        onboardingDictationDone,
        onboardingDictationPending,
        stateReady,
        stateRecording,
        stateTranscribing,
        stateOptimizingQuality,
        stateRefining,
        statePasting,
        stateDone,
        stateError,
        stateMicDenied,
        stateRecordingStartFailed,
        overlayListening,
        overlayTranscribing,
        overlayOptimizingQuality,
        overlayRefining,
        overlayPasting,
        overlayDone,
        unknownTarget,

        // Texts of Murmo on Linux beyond the table above (new warnings,
        // hints and labels): one block per page, each after the last.

        // Profile page and onboarding wizard.
        profileAvatarFileFilter,
        profileAvatarErrorUnreadableImageType,
        profileAvatarErrorUnreadableFile,
        profileAvatarErrorDamagedImage,
        onboardingMicrophoneMissingHint,
        onboardingAccessibilityWaylandHint,
        onboardingAccessibilityNoDisplayHint,
        onboardingAccessibilityExtensionsHint,
        onboardingDictationEarlierHint,

        // Dictation: what the user learns of a dictation beyond its state.
        stateRecordingCut,

        // App shell: what a check for updates found.
        shellUpdateUpToDate,
        shellUpdateAvailable,
        shellUpdateCheckFailed,
        shellUpdateInstalledVersion,
        shellUpdateNewestVersion,

        // Dictation: what stands in the way of every dictation.
        dictationPrivateFolderWritableByOthers,
        dictationPrivateFolderOwnedByAnotherUser,
        dictationPrivateFolderMend,

        // Dictation: a transcript that did not go into the application.
        dictationNotPastedOnClipboard,
        dictationNotPastedClipboardTaken,
        dictationNotPastedUnread,
        // What an earlier dictation's message is shown after, while a newer one runs.
        dictationEarlierOutcome,

        // Dictation: a press the microphone cannot record.
        stateSoundServerAway,

        // Dictation: Right Alt not heard (its watch is not in place yet, or lost the X server).
        stateKeyNotHeard,
        stateKeyNotHeardReconnecting,
        stateKeyReleaseUnseen,

        // Studio pages: command center, dictation live and health.
        healthOllamaModelMissing,
        healthOllamaModelMissingHint,
        healthEndpointCredentialsHint,
        healthMicrophoneMissing,
        healthMicrophoneMissingHint,

        // Settings page.
        settingsTimeoutUsedAs,
        settingsTimeoutUsedAsLongest,
        settingsEndpointNotAUrl,
        settingsEndpointUnsupportedScheme,
        settingsEndpointNoHost,
        settingsEndpointHasUserInfo,
        settingsEndpointUnencrypted,
        settingsPathEmpty,
        settingsPathMissing,
        settingsPathNotAFile,
        settingsPathNotExecutable,
        settingsPathExecutable,
        settingsPathFileFound,

        // History page
        historySelectDisplayed,
        historyRevealFailed,

        // Not a text: the number of keys.
        keyCountMarker
    };
    static constexpr std::size_t keyCount = std::size_t(Key::keyCountMarker);

    // The text of `key` in `language`; falls back to English, then to the key's name.
    // Never empty. Safe from any thread; the table is built once, on first use.
    static QString text(Key key, AppLanguage language);

    static QString keyName(Key key);
    // Exact, case-sensitive inverse of keyName().
    static std::optional<Key> keyFromName(const QString &name);

    // A table of texts in both languages; a null pointer marks a missing text.
    // The product has one complete table; other tables exist to exercise the
    // fall-back order.
    struct Entry
    {
        Key key;
        const char16_t *english;
        const char16_t *romanian;
    };
    class Table
    {
    public:
        explicit Table(std::span<const Entry> entries);
        QString text(Key key, AppLanguage language) const;

    private:
        std::array<QString, keyCount> m_english;
        std::array<QString, keyCount> m_romanian;
    };

    // Display names of values, in the language asked for.
    static QString appLanguageName(AppLanguage value, AppLanguage language);
    static QString appAppearanceName(AppAppearance value, AppLanguage language);
    static QString performanceModeName(DictationPerformanceMode value, AppLanguage language);
    static QString transcriptionEngineName(TranscriptionEngineOption value, AppLanguage language);
    static QString transitionSoundName(ProcessingTransitionSound value, AppLanguage language);
    // One of the offered transcription languages by name; any other code comes back upper-cased.
    static QString transcriptionLanguageName(const QString &code, AppLanguage language);
    static QString profileAvatarName(ProfileAvatarPreset value, AppLanguage language);

    // Counts and labels that join a word with a value. No plural forms.
    static QString historyCount(qint64 count, AppLanguage language);
    static QString selectedCount(qint64 count, AppLanguage language);
    static QString pinnedCount(qint64 count, AppLanguage language);
    static QString onboardingProgress(qint64 completed, qint64 total, AppLanguage language);
    static QString languageLabel(const QString &code, AppLanguage language);
    static QString copyTitle(const QString &what, AppLanguage language);
    // An absent or empty application name reads as the unknown target.
    static QString pasteTargetLabel(const std::optional<QString> &app, AppLanguage language);
    // The error's message is not part of the label. Idle reads as ready,
    // unless it says why the key is not heard.
    static QString dictationStateLabel(const DictationState &state, AppLanguage language);
};
