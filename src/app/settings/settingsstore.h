#pragma once

#include "common/appappearance.h"
#include "common/applanguage.h"
#include "common/dictationperformancemode.h"
#include "common/onboardingstep.h"
#include "common/processingtransitionsound.h"
#include "common/transcriptionengineoption.h"
#include "settings/preferencesbackend.h"
#include "settings/settingsfilesystem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>
#include <memory>
#include <optional>

// The one store of every user preference and of the profile and onboarding
// state. One instance per process, used on the main thread only.
//
// Every persisted field is a row of one table (settingsfields.h): its key,
// its type, its launch value, the normaliser applied to every value assigned
// and whether the launch writes it back. The store reads every key exactly
// once, while it is constructed, applying the row's launch value; it writes
// the rows marked for it straight back and from then on writes a field
// through after every assignment. It never reads the preferences again, so a
// key changed from outside while the app runs is replaced the next time the
// app writes it.
//
// Notification order of an assignment that changes a published field:
//   1. objectWillChange() — observers are told before anything changes;
//   2. the value is stored;
//   3. <field>Changed(value) — a receiver reading the field sees the value;
//   4. when the value needs normalising (a volume outside 0...1, a display
//      name with surplus blanks, an unknown avatar id, a blank profile id, …)
//      the normalised value is assigned again, running 1–4 once more;
//      otherwise the value is written through to the preferences.
// So a volume set to 1.3 reaches observers as 1.3 and then 1.0, and only 1.0
// is written. An assignment whose normalised value equals the current one is
// no change: nothing is sent, and the current value is written through again.
// Callers never write preferences themselves.
//
// Profile changes (display name, avatar id, the custom picture's two paths)
// raise the sync version by one and stamp the update time, once per change
// or once per batch. Onboarding fields never count as profile changes.
class SettingsStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString whisperBinaryPath READ whisperBinaryPath WRITE setWhisperBinaryPath NOTIFY whisperBinaryPathChanged)
    Q_PROPERTY(QString modelPath READ modelPath WRITE setModelPath NOTIFY modelPathChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(DictationPerformanceMode performanceMode READ performanceMode WRITE setPerformanceMode NOTIFY performanceModeChanged)
    Q_PROPERTY(TranscriptionEngineOption transcriptionEngine READ transcriptionEngine WRITE setTranscriptionEngine NOTIFY transcriptionEngineChanged)
    Q_PROPERTY(ProcessingTransitionSound processingTransitionSound READ processingTransitionSound WRITE setProcessingTransitionSound NOTIFY processingTransitionSoundChanged)
    Q_PROPERTY(double processingTransitionSoundVolume READ processingTransitionSoundVolume WRITE setProcessingTransitionSoundVolume NOTIFY processingTransitionSoundVolumeChanged)
    Q_PROPERTY(double processingTransitionPreviewVolume READ processingTransitionPreviewVolume WRITE setProcessingTransitionPreviewVolume NOTIFY processingTransitionPreviewVolumeChanged)
    Q_PROPERTY(AppLanguage uiLanguage READ uiLanguage WRITE setUiLanguage NOTIFY uiLanguageChanged)
    Q_PROPERTY(AppAppearance appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString profileDisplayName READ profileDisplayName WRITE setProfileDisplayName NOTIFY profileDisplayNameChanged)
    Q_PROPERTY(QString profileAvatarID READ profileAvatarID WRITE setProfileAvatarID NOTIFY profileAvatarIDChanged)
    Q_PROPERTY(QString profileID READ profileID WRITE setProfileID NOTIFY profileIDChanged)
    Q_PROPERTY(QString profileUpdatedAt READ profileUpdatedAt WRITE setProfileUpdatedAt NOTIFY profileUpdatedAtChanged)
    Q_PROPERTY(qint64 profileSyncVersion READ profileSyncVersion WRITE setProfileSyncVersion NOTIFY profileSyncVersionChanged)
    Q_PROPERTY(std::optional<QString> profileAvatarImageRelativePath READ profileAvatarImageRelativePath WRITE setProfileAvatarImageRelativePath NOTIFY profileAvatarImageRelativePathChanged)
    Q_PROPERTY(std::optional<QString> profileAvatarThumbnailRelativePath READ profileAvatarThumbnailRelativePath WRITE setProfileAvatarThumbnailRelativePath NOTIFY profileAvatarThumbnailRelativePathChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(std::optional<QString> onboardingSkippedAt READ onboardingSkippedAt WRITE setOnboardingSkippedAt NOTIFY onboardingSkippedAtChanged)
    Q_PROPERTY(qint64 onboardingVersion READ onboardingVersion WRITE setOnboardingVersion NOTIFY onboardingVersionChanged)
    Q_PROPERTY(OnboardingStep onboardingLastStep READ onboardingLastStep WRITE setOnboardingLastStep NOTIFY onboardingLastStepChanged)
    Q_PROPERTY(bool refinementEnabled READ refinementEnabled WRITE setRefinementEnabled NOTIFY refinementEnabledChanged)
    Q_PROPERTY(QString ollamaModel READ ollamaModel WRITE setOllamaModel NOTIFY ollamaModelChanged)
    Q_PROPERTY(QString ollamaEndpoint READ ollamaEndpoint WRITE setOllamaEndpoint NOTIFY ollamaEndpointChanged)
    Q_PROPERTY(double ollamaTimeout READ ollamaTimeout WRITE setOllamaTimeout NOTIFY ollamaTimeoutChanged)
    Q_PROPERTY(QString ollamaSystemPrompt READ ollamaSystemPrompt WRITE setOllamaSystemPrompt NOTIFY ollamaSystemPromptChanged)
    Q_PROPERTY(qint64 audioRetentionHours READ audioRetentionHours CONSTANT)
    Q_PROPERTY(qint64 audioRetentionMaxMB READ audioRetentionMaxMB CONSTANT)

public:
    // The onboarding version of this build; the reminder shows only for it.
    static constexpr qint64 currentOnboardingVersion = 1;

    // `backend` defaults to the user's preferences file, `fileSystem` to the
    // real disk and default discovery. Runs the launch sequence; cannot fail.
    explicit SettingsStore(std::shared_ptr<PreferencesBackend> backend = {},
                           std::shared_ptr<const SettingsFileSystem> fileSystem = {}, QObject *parent = nullptr);
    ~SettingsStore() override;

    // min(max(v, 0), 1); a value that is not a number comes out unchanged.
    static double clampedTransitionVolume(double volume);
    // The display-name sanitiser (see ProfileIdentity::sanitizedDisplayName).
    static QString sanitizedProfileDisplayName(const QString &name);
    // The folder profile files are stored under: "<data folder>/Murmo", else
    // "<temporary folder>/Murmo". Not created here.
    static QString murmoRootDirectoryURL(const SettingsFileSystem &fileSystem);
    static QString nowISO8601();

    QString whisperBinaryPath() const { return m_whisperBinaryPath; }
    QString modelPath() const { return m_modelPath; }
    // The transcription language code handed to whisper-cli; not validated.
    QString language() const { return m_language; }
    DictationPerformanceMode performanceMode() const { return m_performanceMode; }
    TranscriptionEngineOption transcriptionEngine() const { return m_transcriptionEngine; }
    ProcessingTransitionSound processingTransitionSound() const { return m_processingTransitionSound; }
    double processingTransitionSoundVolume() const { return m_processingTransitionSoundVolume; }
    double processingTransitionPreviewVolume() const { return m_processingTransitionPreviewVolume; }
    AppLanguage uiLanguage() const { return m_uiLanguage; }
    AppAppearance appearance() const { return m_appearance; }

    QString profileDisplayName() const { return m_profileDisplayName; }
    QString profileAvatarID() const { return m_profileAvatarID; }
    QString profileID() const { return m_profileID; }
    QString profileUpdatedAt() const { return m_profileUpdatedAt; }
    qint64 profileSyncVersion() const { return m_profileSyncVersion; }
    std::optional<QString> profileAvatarImageRelativePath() const { return m_profileAvatarImageRelativePath; }
    std::optional<QString> profileAvatarThumbnailRelativePath() const { return m_profileAvatarThumbnailRelativePath; }

    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    std::optional<QString> onboardingSkippedAt() const { return m_onboardingSkippedAt; }
    qint64 onboardingVersion() const { return m_onboardingVersion; }
    OnboardingStep onboardingLastStep() const { return m_onboardingLastStep; }

    bool refinementEnabled() const { return m_refinementEnabled; }
    QString ollamaModel() const { return m_ollamaModel; }
    // Held as text; whoever uses it parses it.
    QString ollamaEndpoint() const { return m_ollamaEndpoint; }
    // Kept as the user wrote it, zero and negative included; the refiner and
    // the reachability probe apply their own smallest sensible limit.
    double ollamaTimeout() const { return m_ollamaTimeout; }
    QString ollamaSystemPrompt() const { return m_ollamaSystemPrompt; }

    // Fixed at launch, at least 1.
    qint64 audioRetentionHours() const { return m_audioRetentionHours; }
    qint64 audioRetentionMaxMB() const { return m_audioRetentionMaxMB; }

    void setWhisperBinaryPath(QString value);
    void setModelPath(QString value);
    void setLanguage(QString value);
    void setPerformanceMode(DictationPerformanceMode value);
    void setTranscriptionEngine(TranscriptionEngineOption value);
    void setProcessingTransitionSound(ProcessingTransitionSound value);
    void setProcessingTransitionSoundVolume(double value);
    void setProcessingTransitionPreviewVolume(double value);
    void setUiLanguage(AppLanguage value);
    void setAppearance(AppAppearance value);

    void setProfileDisplayName(QString value);
    void setProfileAvatarID(QString value);
    void setProfileID(QString value);
    void setProfileUpdatedAt(QString value);
    void setProfileSyncVersion(qint64 value);
    void setProfileAvatarImageRelativePath(std::optional<QString> value);
    void setProfileAvatarThumbnailRelativePath(std::optional<QString> value);

    void setHasCompletedOnboarding(bool value);
    void setOnboardingSkippedAt(std::optional<QString> value);
    void setOnboardingVersion(qint64 value);
    void setOnboardingLastStep(OnboardingStep value);

    void setRefinementEnabled(bool value);
    void setOllamaModel(QString value);
    void setOllamaEndpoint(QString value);
    void setOllamaTimeout(double value);
    void setOllamaSystemPrompt(QString value);

    // Profile: the custom picture, stored as two paths relative to the root
    // folder. Setting stores both as one change (the paths are checked when
    // resolved); clearing removes no files and, with false, is not counted.
    void setCustomAvatar(const QString &imageRelativePath, const QString &thumbnailRelativePath);
    void clearCustomAvatar(bool trackProfileChange = true);
    // The absolute path of the stored picture or thumbnail, or nothing. The
    // stored pair is validated first: when one of them is absent, absolute,
    // contains "..", or names nothing on disk, both are dropped (not counted
    // as a profile change), so the call may notify observers.
    std::optional<QString> resolvedCustomAvatarThumbnailURL();
    std::optional<QString> resolvedCustomAvatarImageURL();

    // Onboarding. The reminder shows while onboarding is not completed and the
    // stored version is this build's.
    bool shouldShowOnboardingReminder() const;
    void markOnboardingSkipped(OnboardingStep step);
    void markOnboardingAdvanced(OnboardingStep step);
    void markOnboardingCompleted();
    void resetOnboarding();

signals:
    // Sent before any published field changes; carries no value.
    void objectWillChange();

    void whisperBinaryPathChanged(const QString &value);
    void modelPathChanged(const QString &value);
    void languageChanged(const QString &value);
    void performanceModeChanged(DictationPerformanceMode value);
    void transcriptionEngineChanged(TranscriptionEngineOption value);
    void processingTransitionSoundChanged(ProcessingTransitionSound value);
    void processingTransitionSoundVolumeChanged(double value);
    void processingTransitionPreviewVolumeChanged(double value);
    void uiLanguageChanged(AppLanguage value);
    void appearanceChanged(AppAppearance value);
    void profileDisplayNameChanged(const QString &value);
    void profileAvatarIDChanged(const QString &value);
    void profileIDChanged(const QString &value);
    void profileUpdatedAtChanged(const QString &value);
    void profileSyncVersionChanged(qint64 value);
    void profileAvatarImageRelativePathChanged(const std::optional<QString> &value);
    void profileAvatarThumbnailRelativePathChanged(const std::optional<QString> &value);
    void hasCompletedOnboardingChanged(bool value);
    void onboardingSkippedAtChanged(const std::optional<QString> &value);
    void onboardingVersionChanged(qint64 value);
    void onboardingLastStepChanged(OnboardingStep value);
    void refinementEnabledChanged(bool value);
    void ollamaModelChanged(const QString &value);
    void ollamaEndpointChanged(const QString &value);
    void ollamaTimeoutChanged(double value);
    void ollamaSystemPromptChanged(const QString &value);

private:
    // One row of the table of persisted fields (settingsfields.h).
    template <typename T>
    struct Field;
    // The table itself: every key with its type, launch value, normaliser and
    // write-back rule.
    struct Fields;

    template <typename T>
    void assign(const Field<T> &field, T value);
    template <typename T>
    void writeThrough(const Field<T> &field);
    template <typename T>
    T launchValue(const Field<T> &field);

    // Launch rules of the two paths, which depend on the disk.
    QString launchWhisperBinaryPath();
    QString launchModelPath();
    void normalizeBootstrappedState();

    // Profile tracking.
    void syncTrackedProfileState();
    void performBatchProfileUpdate(const std::function<void()> &update);
    void finalizeProfileTrackingIfNeeded();
    void markProfileChanged();
    void validateCustomAvatarPathsIfNeeded(bool persistFixes);
    std::optional<QString> resolveProfileAssetURL(const std::optional<QString> &relativePath) const;

    QString m_whisperBinaryPath;
    QString m_modelPath;
    QString m_language;
    DictationPerformanceMode m_performanceMode = DictationPerformanceMode::faster;
    TranscriptionEngineOption m_transcriptionEngine = TranscriptionEngineOption::whisperCLI;
    ProcessingTransitionSound m_processingTransitionSound = ProcessingTransitionSound::hero;
    double m_processingTransitionSoundVolume = 0.45;
    double m_processingTransitionPreviewVolume = 0.7;
    AppLanguage m_uiLanguage = AppLanguage::ro;
    AppAppearance m_appearance = AppAppearance::dark;
    QString m_profileDisplayName;
    QString m_profileAvatarID;
    QString m_profileID;
    QString m_profileUpdatedAt;
    qint64 m_profileSyncVersion = 1;
    std::optional<QString> m_profileAvatarImageRelativePath;
    std::optional<QString> m_profileAvatarThumbnailRelativePath;
    bool m_hasCompletedOnboarding = false;
    std::optional<QString> m_onboardingSkippedAt;
    qint64 m_onboardingVersion = 1;
    OnboardingStep m_onboardingLastStep = OnboardingStep::profile;
    bool m_refinementEnabled = true;
    QString m_ollamaModel;
    QString m_ollamaEndpoint;
    double m_ollamaTimeout = 10.0;
    QString m_ollamaSystemPrompt;
    qint64 m_audioRetentionHours = 24;
    qint64 m_audioRetentionMaxMB = 2048;

    std::shared_ptr<PreferencesBackend> m_defaults;
    std::shared_ptr<const SettingsFileSystem> m_fileSystem;

    bool m_isBatchProfileUpdate = false;
    // While set, property signals wait here until a pair of fields is stored
    // whole, so no observer sees one half of it.
    std::vector<std::function<void()>> *m_deferredSignals = nullptr;
    void assignTogether(const std::function<void()> &assignments);
    bool m_shouldTrackProfileChanges = false;
    QString m_trackedProfileDisplayName;
    QString m_trackedProfileAvatarID;
    std::optional<QString> m_trackedProfileAvatarImageRelativePath;
    std::optional<QString> m_trackedProfileAvatarThumbnailRelativePath;
};
