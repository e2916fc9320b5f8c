#include "settings/settingsstore.h"

#include "common/profileavatarpreset.h"
#include "core/ollamaconfiguration.h"
#include "settings/jsonpreferencesbackend.h"
#include "settings/profileidentity.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Every key the store reads or writes; nothing else uses them.
namespace Keys {
const QString whisperBinaryPath = QStringLiteral("murmo.whisperBinaryPath");
const QString modelPath = QStringLiteral("murmo.modelPath");
const QString language = QStringLiteral("murmo.language");
const QString performanceMode = QStringLiteral("murmo.performanceMode");
const QString transcriptionEngine = QStringLiteral("murmo.transcriptionEngine");
const QString processingTransitionSound = QStringLiteral("murmo.processingTransitionSound");
const QString processingTransitionSoundVolume = QStringLiteral("murmo.processingTransitionSoundVolume");
const QString processingTransitionPreviewVolume = QStringLiteral("murmo.processingTransitionPreviewVolume");
const QString uiLanguage = QStringLiteral("murmo.uiLanguage");
const QString appearance = QStringLiteral("murmo.appearance");
const QString profileDisplayName = QStringLiteral("murmo.profileDisplayName");
const QString profileAvatarID = QStringLiteral("murmo.profileAvatarID");
const QString profileID = QStringLiteral("murmo.profile.id");
const QString profileUpdatedAt = QStringLiteral("murmo.profile.updatedAt");
const QString profileSyncVersion = QStringLiteral("murmo.profile.syncVersion");
const QString profileAvatarImageRelativePath = QStringLiteral("murmo.profile.avatarImageRelativePath");
const QString profileAvatarThumbnailRelativePath = QStringLiteral("murmo.profile.avatarThumbnailRelativePath");
const QString hasCompletedOnboarding = QStringLiteral("murmo.onboarding.completed");
const QString onboardingSkippedAt = QStringLiteral("murmo.onboarding.skippedAt");
const QString onboardingVersion = QStringLiteral("murmo.onboarding.version");
const QString onboardingLastStep = QStringLiteral("murmo.onboarding.lastStep");
const QString refinementEnabled = QStringLiteral("murmo.refinementEnabled");
const QString ollamaModel = QStringLiteral("murmo.ollamaModel");
const QString ollamaEndpoint = QStringLiteral("murmo.ollamaEndpoint");
const QString ollamaTimeout = QStringLiteral("murmo.ollamaTimeout");
const QString ollamaSystemPrompt = QStringLiteral("murmo.ollamaSystemPrompt");
const QString audioRetentionHours = QStringLiteral("murmo.audioRetentionHours");
const QString audioRetentionMaxMB = QStringLiteral("murmo.audioRetentionMaxMB");
} // namespace Keys

const QString kBaseEnglishModel = QStringLiteral("ggml-base.en.bin");
const QString kLargeModel = QStringLiteral("ggml-large-v3.bin");

bool sameVolume(double a, double b)
{
    // A value that is not a number cannot be clamped; it is taken as it is,
    // so that assigning one ends after a single write.
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

SettingsStore::SettingsStore(std::shared_ptr<PreferencesBackend> backend,
                             std::shared_ptr<const SettingsFileSystem> fileSystem, QObject *parent)
    : QObject(parent)
    , m_defaults(backend ? std::move(backend)
                         : std::make_shared<JsonPreferencesBackend>(JsonPreferencesBackend::standardFilePath()))
    , m_fileSystem(fileSystem ? std::move(fileSystem) : std::make_shared<const SettingsFileSystem>())
{
    // Everything the launch writes reaches the file as one save.
    PreferencesUpdateGroup group(*m_defaults);
    const PreferencesBackend &d = *m_defaults;

    // The reads put values straight into the fields: nobody observes yet and
    // no after-change step runs.
    m_whisperBinaryPath = launchWhisperBinaryPath();
    m_modelPath = launchModelPath();

    m_language = d.value(Keys::language).readText().value_or(QStringLiteral("ro"));
    m_performanceMode = dictationPerformanceModeFromRawValueOrDefault(
        d.value(Keys::performanceMode).readText().value_or(QStringLiteral("faster")));
    m_transcriptionEngine = transcriptionEngineOptionFromRawValueOrDefault(
        d.value(Keys::transcriptionEngine).readText().value_or(QStringLiteral("whisperCLI")));
    m_processingTransitionSound = processingTransitionSoundFromRawValueOrDefault(
        d.value(Keys::processingTransitionSound).readText().value_or(QStringLiteral("hero")));
    m_processingTransitionSoundVolume =
        clampedTransitionVolume(d.value(Keys::processingTransitionSoundVolume).readDouble().value_or(0.45));
    m_processingTransitionPreviewVolume =
        clampedTransitionVolume(d.value(Keys::processingTransitionPreviewVolume).readDouble().value_or(0.7));
    m_uiLanguage = appLanguageFromRawValueOrDefault(d.value(Keys::uiLanguage).readText().value_or(QStringLiteral("ro")));
    m_appearance =
        appAppearanceFromRawValueOrDefault(d.value(Keys::appearance).readText().value_or(QStringLiteral("dark")));

    m_profileDisplayName =
        sanitizedProfileDisplayName(d.value(Keys::profileDisplayName).readText().value_or(QStringLiteral("User")));
    m_profileAvatarID = profileAvatarPresetNormalizedID(
        d.value(Keys::profileAvatarID).readText().value_or(rawValue(profileAvatarPresetDefault())));
    if (const auto id = d.value(Keys::profileID).readText())
        m_profileID = *id;
    else
        m_profileID = ProfileIdentity::newProfileID();
    if (const auto updatedAt = d.value(Keys::profileUpdatedAt).readText())
        m_profileUpdatedAt = *updatedAt;
    else
        m_profileUpdatedAt = nowISO8601();
    m_profileSyncVersion = std::max<qint64>(1, d.value(Keys::profileSyncVersion).readInteger().value_or(1));
    m_profileAvatarImageRelativePath = d.value(Keys::profileAvatarImageRelativePath).readText();
    m_profileAvatarThumbnailRelativePath = d.value(Keys::profileAvatarThumbnailRelativePath).readText();

    m_hasCompletedOnboarding = d.value(Keys::hasCompletedOnboarding).readBool().value_or(false);
    m_onboardingSkippedAt = d.value(Keys::onboardingSkippedAt).readText();
    m_onboardingVersion = std::max<qint64>(1, d.value(Keys::onboardingVersion).readInteger().value_or(1));
    m_onboardingLastStep = onboardingStepFromRawValue(d.value(Keys::onboardingLastStep).readText().value_or(QString()))
                               .value_or(OnboardingStep::profile);

    m_refinementEnabled = d.value(Keys::refinementEnabled).readBool().value_or(true);
    m_ollamaModel = d.value(Keys::ollamaModel).readText().value_or(OllamaConfiguration::defaultModel());
    m_ollamaEndpoint =
        d.value(Keys::ollamaEndpoint).readText().value_or(OllamaConfiguration::defaultEndpoint().toString());
    m_ollamaTimeout = d.value(Keys::ollamaTimeout).readDouble().value_or(OllamaConfiguration::defaultTimeout);
    m_ollamaSystemPrompt =
        d.value(Keys::ollamaSystemPrompt).readText().value_or(OllamaConfiguration::defaultSystemPrompt());

    const auto storedHours = d.value(Keys::audioRetentionHours).readInteger();
    const auto storedMaxMB = d.value(Keys::audioRetentionMaxMB).readInteger();
    m_audioRetentionHours = std::max<qint64>(1, storedHours.value_or(24));
    m_audioRetentionMaxMB = std::max<qint64>(1, storedMaxMB.value_or(2048));

    normalizeBootstrappedState();
    writeBackLaunchValues();
    syncTrackedProfileState();
    m_shouldTrackProfileChanges = true;
}

SettingsStore::~SettingsStore() = default;

// MARK: - Launch

QString SettingsStore::launchWhisperBinaryPath()
{
    // The discovery runs on every launch, even when a usable path is stored.
    const QString discovered = m_fileSystem->defaultWhisperBinaryPath();
    const auto stored = m_defaults->value(Keys::whisperBinaryPath).readText();
    if (stored && m_fileSystem->isExecutableFile(*stored))
        return *stored;
    return discovered;
}

QString SettingsStore::launchModelPath()
{
    const QString discovered = m_fileSystem->defaultModelPath();
    const auto stored = m_defaults->value(Keys::modelPath).readText();
    if (!stored)
        return discovered;

    // Installs that started on the small English model move up to the large
    // one as soon as it sits beside it, whether or not the small one is kept.
    const int slash = stored->lastIndexOf(QLatin1Char('/'));
    const QString lastComponent = slash < 0 ? *stored : stored->mid(slash + 1);
    if (lastComponent == kBaseEnglishModel) {
        const QString largeSibling = stored->left(slash + 1) + kLargeModel;
        if (m_fileSystem->exists(largeSibling)) {
            writeText(Keys::modelPath, largeSibling);
            return largeSibling;
        }
    }
    if (m_fileSystem->exists(*stored))
        return *stored;
    if (m_fileSystem->exists(discovered)) {
        writeText(Keys::modelPath, discovered);
        return discovered;
    }
    return *stored;
}

void SettingsStore::normalizeBootstrappedState()
{
    // These assign through the fields, so each is written by its after-change
    // step. Tracking is still off: none of this counts as a profile change.
    if (ProfileIdentity::isBlank(m_profileID))
        setProfileID(ProfileIdentity::newProfileID());
    if (m_profileUpdatedAt.isEmpty())
        setProfileUpdatedAt(nowISO8601());
    setProfileSyncVersion(std::max<qint64>(1, m_profileSyncVersion));

    setOnboardingVersion(std::max<qint64>(1, m_onboardingVersion));
    if (m_hasCompletedOnboarding) {
        setOnboardingLastStep(OnboardingStep::completed);
        setOnboardingSkippedAt(std::nullopt);
    }

    validateCustomAvatarPathsIfNeeded(true);
}

void SettingsStore::writeBackLaunchValues()
{
    writeText(Keys::whisperBinaryPath, m_whisperBinaryPath);
    writeText(Keys::modelPath, m_modelPath);
    writeText(Keys::performanceMode, rawValue(m_performanceMode));
    writeText(Keys::transcriptionEngine, rawValue(m_transcriptionEngine));
    writeText(Keys::processingTransitionSound, rawValue(m_processingTransitionSound));
    writeDouble(Keys::processingTransitionSoundVolume, m_processingTransitionSoundVolume);
    writeDouble(Keys::processingTransitionPreviewVolume, m_processingTransitionPreviewVolume);
    writeText(Keys::uiLanguage, rawValue(m_uiLanguage));
    writeText(Keys::appearance, rawValue(m_appearance));
    writeText(Keys::profileDisplayName, m_profileDisplayName);
    writeText(Keys::profileAvatarID, m_profileAvatarID);
    writeText(Keys::profileID, m_profileID);
    writeText(Keys::profileUpdatedAt, m_profileUpdatedAt);
    writeInteger(Keys::profileSyncVersion, m_profileSyncVersion);
    writeOptionalText(Keys::profileAvatarImageRelativePath, m_profileAvatarImageRelativePath);
    writeOptionalText(Keys::profileAvatarThumbnailRelativePath, m_profileAvatarThumbnailRelativePath);
    writeBool(Keys::hasCompletedOnboarding, m_hasCompletedOnboarding);
    writeOptionalText(Keys::onboardingSkippedAt, m_onboardingSkippedAt);
    writeInteger(Keys::onboardingVersion, m_onboardingVersion);
    writeText(Keys::onboardingLastStep, rawValue(m_onboardingLastStep));
    writeInteger(Keys::audioRetentionHours, m_audioRetentionHours);
    writeInteger(Keys::audioRetentionMaxMB, m_audioRetentionMaxMB);
    // The transcription language, the refinement switch and the four Ollama
    // values stay unwritten until the user changes them, so their defaults
    // keep applying at every launch until then.
}

// MARK: - Static helpers

double SettingsStore::clampedTransitionVolume(double volume)
{
    if (std::isnan(volume))
        return volume;
    return std::min(std::max(volume, 0.0), 1.0);
}

QString SettingsStore::sanitizedProfileDisplayName(const QString &name)
{
    return ProfileIdentity::sanitizedDisplayName(name);
}

QString SettingsStore::murmoRootDirectoryURL(const SettingsFileSystem &fileSystem)
{
    QString base = fileSystem.applicationSupportDirectory();
    if (base.isEmpty())
        base = fileSystem.temporaryDirectory();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/Murmo");
}

QString SettingsStore::nowISO8601()
{
    return ProfileIdentity::nowISO8601();
}

// MARK: - Assignment

template <typename T, typename Signal>
void SettingsStore::assign(T SettingsStore::*field, T value, Signal changed, void (SettingsStore::*afterChange)())
{
    emit objectWillChange();
    this->*field = std::move(value);
    emit(this->*changed)(this->*field);
    (this->*afterChange)();
}

void SettingsStore::writeText(const QString &key, const QString &value)
{
    m_defaults->setValue(key, PreferenceValue::text(value));
}

void SettingsStore::writeOptionalText(const QString &key, const std::optional<QString> &value)
{
    m_defaults->setValue(key, PreferenceValue::optionalText(value));
}

void SettingsStore::writeDouble(const QString &key, double value)
{
    m_defaults->setValue(key, PreferenceValue::real(value));
}

void SettingsStore::writeInteger(const QString &key, qint64 value)
{
    m_defaults->setValue(key, PreferenceValue::integer(value));
}

void SettingsStore::writeBool(const QString &key, bool value)
{
    m_defaults->setValue(key, PreferenceValue::boolean(value));
}

void SettingsStore::setWhisperBinaryPath(QString value)
{
    assign(&SettingsStore::m_whisperBinaryPath, std::move(value), &SettingsStore::whisperBinaryPathChanged,
           &SettingsStore::afterWhisperBinaryPath);
}

void SettingsStore::setModelPath(QString value)
{
    assign(&SettingsStore::m_modelPath, std::move(value), &SettingsStore::modelPathChanged,
           &SettingsStore::afterModelPath);
}

void SettingsStore::setLanguage(QString value)
{
    assign(&SettingsStore::m_language, std::move(value), &SettingsStore::languageChanged,
           &SettingsStore::afterLanguage);
}

void SettingsStore::setPerformanceMode(DictationPerformanceMode value)
{
    assign(&SettingsStore::m_performanceMode, value, &SettingsStore::performanceModeChanged,
           &SettingsStore::afterPerformanceMode);
}

void SettingsStore::setTranscriptionEngine(TranscriptionEngineOption value)
{
    assign(&SettingsStore::m_transcriptionEngine, value, &SettingsStore::transcriptionEngineChanged,
           &SettingsStore::afterTranscriptionEngine);
}

void SettingsStore::setProcessingTransitionSound(ProcessingTransitionSound value)
{
    assign(&SettingsStore::m_processingTransitionSound, value, &SettingsStore::processingTransitionSoundChanged,
           &SettingsStore::afterProcessingTransitionSound);
}

void SettingsStore::setProcessingTransitionSoundVolume(double value)
{
    assign(&SettingsStore::m_processingTransitionSoundVolume, value,
           &SettingsStore::processingTransitionSoundVolumeChanged,
           &SettingsStore::afterProcessingTransitionSoundVolume);
}

void SettingsStore::setProcessingTransitionPreviewVolume(double value)
{
    assign(&SettingsStore::m_processingTransitionPreviewVolume, value,
           &SettingsStore::processingTransitionPreviewVolumeChanged,
           &SettingsStore::afterProcessingTransitionPreviewVolume);
}

void SettingsStore::setUiLanguage(AppLanguage value)
{
    assign(&SettingsStore::m_uiLanguage, value, &SettingsStore::uiLanguageChanged, &SettingsStore::afterUiLanguage);
}

void SettingsStore::setAppearance(AppAppearance value)
{
    assign(&SettingsStore::m_appearance, value, &SettingsStore::appearanceChanged, &SettingsStore::afterAppearance);
}

void SettingsStore::setProfileDisplayName(QString value)
{
    assign(&SettingsStore::m_profileDisplayName, std::move(value), &SettingsStore::profileDisplayNameChanged,
           &SettingsStore::afterProfileDisplayName);
}

void SettingsStore::setProfileAvatarID(QString value)
{
    assign(&SettingsStore::m_profileAvatarID, std::move(value), &SettingsStore::profileAvatarIDChanged,
           &SettingsStore::afterProfileAvatarID);
}

void SettingsStore::setProfileID(QString value)
{
    assign(&SettingsStore::m_profileID, std::move(value), &SettingsStore::profileIDChanged,
           &SettingsStore::afterProfileID);
}

void SettingsStore::setProfileUpdatedAt(QString value)
{
    assign(&SettingsStore::m_profileUpdatedAt, std::move(value), &SettingsStore::profileUpdatedAtChanged,
           &SettingsStore::afterProfileUpdatedAt);
}

void SettingsStore::setProfileSyncVersion(qint64 value)
{
    assign(&SettingsStore::m_profileSyncVersion, value, &SettingsStore::profileSyncVersionChanged,
           &SettingsStore::afterProfileSyncVersion);
}

void SettingsStore::setProfileAvatarImageRelativePath(std::optional<QString> value)
{
    assign(&SettingsStore::m_profileAvatarImageRelativePath, std::move(value),
           &SettingsStore::profileAvatarImageRelativePathChanged,
           &SettingsStore::afterProfileAvatarImageRelativePath);
}

void SettingsStore::setProfileAvatarThumbnailRelativePath(std::optional<QString> value)
{
    assign(&SettingsStore::m_profileAvatarThumbnailRelativePath, std::move(value),
           &SettingsStore::profileAvatarThumbnailRelativePathChanged,
           &SettingsStore::afterProfileAvatarThumbnailRelativePath);
}

void SettingsStore::setHasCompletedOnboarding(bool value)
{
    assign(&SettingsStore::m_hasCompletedOnboarding, value, &SettingsStore::hasCompletedOnboardingChanged,
           &SettingsStore::afterHasCompletedOnboarding);
}

void SettingsStore::setOnboardingSkippedAt(std::optional<QString> value)
{
    assign(&SettingsStore::m_onboardingSkippedAt, std::move(value), &SettingsStore::onboardingSkippedAtChanged,
           &SettingsStore::afterOnboardingSkippedAt);
}

void SettingsStore::setOnboardingVersion(qint64 value)
{
    assign(&SettingsStore::m_onboardingVersion, value, &SettingsStore::onboardingVersionChanged,
           &SettingsStore::afterOnboardingVersion);
}

void SettingsStore::setOnboardingLastStep(OnboardingStep value)
{
    assign(&SettingsStore::m_onboardingLastStep, value, &SettingsStore::onboardingLastStepChanged,
           &SettingsStore::afterOnboardingLastStep);
}

void SettingsStore::setRefinementEnabled(bool value)
{
    assign(&SettingsStore::m_refinementEnabled, value, &SettingsStore::refinementEnabledChanged,
           &SettingsStore::afterRefinementEnabled);
}

void SettingsStore::setOllamaModel(QString value)
{
    assign(&SettingsStore::m_ollamaModel, std::move(value), &SettingsStore::ollamaModelChanged,
           &SettingsStore::afterOllamaModel);
}

void SettingsStore::setOllamaEndpoint(QString value)
{
    assign(&SettingsStore::m_ollamaEndpoint, std::move(value), &SettingsStore::ollamaEndpointChanged,
           &SettingsStore::afterOllamaEndpoint);
}

void SettingsStore::setOllamaTimeout(double value)
{
    assign(&SettingsStore::m_ollamaTimeout, value, &SettingsStore::ollamaTimeoutChanged,
           &SettingsStore::afterOllamaTimeout);
}

void SettingsStore::setOllamaSystemPrompt(QString value)
{
    assign(&SettingsStore::m_ollamaSystemPrompt, std::move(value), &SettingsStore::ollamaSystemPromptChanged,
           &SettingsStore::afterOllamaSystemPrompt);
}

// MARK: - After-change steps of the preferences

void SettingsStore::afterWhisperBinaryPath() { writeText(Keys::whisperBinaryPath, m_whisperBinaryPath); }
void SettingsStore::afterModelPath() { writeText(Keys::modelPath, m_modelPath); }
void SettingsStore::afterLanguage() { writeText(Keys::language, m_language); }
void SettingsStore::afterPerformanceMode() { writeText(Keys::performanceMode, rawValue(m_performanceMode)); }
void SettingsStore::afterTranscriptionEngine()
{
    writeText(Keys::transcriptionEngine, rawValue(m_transcriptionEngine));
}
void SettingsStore::afterProcessingTransitionSound()
{
    writeText(Keys::processingTransitionSound, rawValue(m_processingTransitionSound));
}

void SettingsStore::afterProcessingTransitionSoundVolume()
{
    const double clamped = clampedTransitionVolume(m_processingTransitionSoundVolume);
    if (sameVolume(clamped, m_processingTransitionSoundVolume))
        writeDouble(Keys::processingTransitionSoundVolume, m_processingTransitionSoundVolume);
    else
        setProcessingTransitionSoundVolume(clamped);
}

void SettingsStore::afterProcessingTransitionPreviewVolume()
{
    const double clamped = clampedTransitionVolume(m_processingTransitionPreviewVolume);
    if (sameVolume(clamped, m_processingTransitionPreviewVolume))
        writeDouble(Keys::processingTransitionPreviewVolume, m_processingTransitionPreviewVolume);
    else
        setProcessingTransitionPreviewVolume(clamped);
}

void SettingsStore::afterUiLanguage() { writeText(Keys::uiLanguage, rawValue(m_uiLanguage)); }
void SettingsStore::afterAppearance() { writeText(Keys::appearance, rawValue(m_appearance)); }
void SettingsStore::afterRefinementEnabled() { writeBool(Keys::refinementEnabled, m_refinementEnabled); }
void SettingsStore::afterOllamaModel() { writeText(Keys::ollamaModel, m_ollamaModel); }
void SettingsStore::afterOllamaEndpoint() { writeText(Keys::ollamaEndpoint, m_ollamaEndpoint); }
// Stored as written: a time-out of zero or below is the user's to keep, and
// the refiner turns it into its smallest sensible limit when it is used.
void SettingsStore::afterOllamaTimeout() { writeDouble(Keys::ollamaTimeout, m_ollamaTimeout); }
void SettingsStore::afterOllamaSystemPrompt() { writeText(Keys::ollamaSystemPrompt, m_ollamaSystemPrompt); }

// MARK: - Profile

void SettingsStore::afterProfileDisplayName()
{
    const QString sanitized = sanitizedProfileDisplayName(m_profileDisplayName);
    if (sanitized != m_profileDisplayName) {
        setProfileDisplayName(sanitized);
        return;
    }
    writeText(Keys::profileDisplayName, m_profileDisplayName);
    if (!m_isBatchProfileUpdate)
        finalizeProfileTrackingIfNeeded();
}

void SettingsStore::afterProfileAvatarID()
{
    const QString normalized = profileAvatarPresetNormalizedID(m_profileAvatarID);
    if (normalized != m_profileAvatarID) {
        setProfileAvatarID(normalized);
        return;
    }
    writeText(Keys::profileAvatarID, m_profileAvatarID);
    if (!m_isBatchProfileUpdate)
        finalizeProfileTrackingIfNeeded();
}

void SettingsStore::afterProfileID()
{
    const QString trimmed = ProfileIdentity::trimmed(m_profileID);
    if (trimmed.isEmpty())
        setProfileID(ProfileIdentity::newProfileID());
    else if (trimmed != m_profileID)
        setProfileID(trimmed);
    else
        writeText(Keys::profileID, m_profileID);
}

void SettingsStore::afterProfileUpdatedAt()
{
    if (m_profileUpdatedAt.isEmpty())
        setProfileUpdatedAt(nowISO8601());
    else
        writeText(Keys::profileUpdatedAt, m_profileUpdatedAt);
}

void SettingsStore::afterProfileSyncVersion()
{
    const qint64 atLeastOne = std::max<qint64>(1, m_profileSyncVersion);
    if (atLeastOne != m_profileSyncVersion)
        setProfileSyncVersion(atLeastOne);
    else
        writeInteger(Keys::profileSyncVersion, m_profileSyncVersion);
}

void SettingsStore::afterProfileAvatarImageRelativePath()
{
    writeOptionalText(Keys::profileAvatarImageRelativePath, m_profileAvatarImageRelativePath);
    if (!m_isBatchProfileUpdate)
        finalizeProfileTrackingIfNeeded();
}

void SettingsStore::afterProfileAvatarThumbnailRelativePath()
{
    writeOptionalText(Keys::profileAvatarThumbnailRelativePath, m_profileAvatarThumbnailRelativePath);
    if (!m_isBatchProfileUpdate)
        finalizeProfileTrackingIfNeeded();
}

void SettingsStore::syncTrackedProfileState()
{
    m_trackedProfileDisplayName = m_profileDisplayName;
    m_trackedProfileAvatarID = m_profileAvatarID;
    m_trackedProfileAvatarImageRelativePath = m_profileAvatarImageRelativePath;
    m_trackedProfileAvatarThumbnailRelativePath = m_profileAvatarThumbnailRelativePath;
}

void SettingsStore::performBatchProfileUpdate(const std::function<void()> &update)
{
    const bool wasInBatch = m_isBatchProfileUpdate;
    m_isBatchProfileUpdate = true;
    update();
    m_isBatchProfileUpdate = wasInBatch;
    if (!wasInBatch)
        finalizeProfileTrackingIfNeeded();
}

void SettingsStore::finalizeProfileTrackingIfNeeded()
{
    bool changed = false;
    if (m_profileDisplayName != m_trackedProfileDisplayName) {
        m_trackedProfileDisplayName = m_profileDisplayName;
        changed = true;
    }
    if (m_profileAvatarID != m_trackedProfileAvatarID) {
        m_trackedProfileAvatarID = m_profileAvatarID;
        changed = true;
    }
    if (m_profileAvatarImageRelativePath != m_trackedProfileAvatarImageRelativePath) {
        m_trackedProfileAvatarImageRelativePath = m_profileAvatarImageRelativePath;
        changed = true;
    }
    if (m_profileAvatarThumbnailRelativePath != m_trackedProfileAvatarThumbnailRelativePath) {
        m_trackedProfileAvatarThumbnailRelativePath = m_profileAvatarThumbnailRelativePath;
        changed = true;
    }
    if (changed && m_shouldTrackProfileChanges)
        markProfileChanged();
}

void SettingsStore::markProfileChanged()
{
    // The counter stops at its largest value rather than wrapping around.
    const qint64 next = m_profileSyncVersion == std::numeric_limits<qint64>::max() ? m_profileSyncVersion
                                                                                   : m_profileSyncVersion + 1;
    setProfileSyncVersion(std::max<qint64>(1, next));
    setProfileUpdatedAt(nowISO8601());
}

void SettingsStore::setCustomAvatar(const QString &imageRelativePath, const QString &thumbnailRelativePath)
{
    performBatchProfileUpdate([&] {
        setProfileAvatarImageRelativePath(imageRelativePath);
        setProfileAvatarThumbnailRelativePath(thumbnailRelativePath);
    });
}

void SettingsStore::clearCustomAvatar(bool trackProfileChange)
{
    const bool wasTracking = m_shouldTrackProfileChanges;
    if (!trackProfileChange)
        m_shouldTrackProfileChanges = false;
    performBatchProfileUpdate([&] {
        setProfileAvatarImageRelativePath(std::nullopt);
        setProfileAvatarThumbnailRelativePath(std::nullopt);
    });
    if (!trackProfileChange) {
        m_shouldTrackProfileChanges = wasTracking;
        syncTrackedProfileState();
    }
}

std::optional<QString> SettingsStore::resolveProfileAssetURL(const std::optional<QString> &relativePath) const
{
    if (!relativePath || relativePath->isEmpty())
        return std::nullopt;
    // Stored paths stay under the root folder: nothing absolute, no way up.
    if (relativePath->startsWith(QLatin1Char('/')) || relativePath->contains(QStringLiteral("..")))
        return std::nullopt;
    const QString location = murmoRootDirectoryURL(*m_fileSystem) + QLatin1Char('/') + *relativePath;
    if (!m_fileSystem->exists(location))
        return std::nullopt;
    return location;
}

void SettingsStore::validateCustomAvatarPathsIfNeeded(bool persistFixes)
{
    if (!m_profileAvatarImageRelativePath && !m_profileAvatarThumbnailRelativePath)
        return;
    if (m_profileAvatarImageRelativePath && m_profileAvatarThumbnailRelativePath
        && resolveProfileAssetURL(m_profileAvatarImageRelativePath)
        && resolveProfileAssetURL(m_profileAvatarThumbnailRelativePath))
        return;
    // A broken pair is dropped whole; a repair is not the user's change.
    clearCustomAvatar(false);
    if (persistFixes) {
        m_defaults->setValue(Keys::profileAvatarImageRelativePath, PreferenceValue::missing());
        m_defaults->setValue(Keys::profileAvatarThumbnailRelativePath, PreferenceValue::missing());
    }
}

std::optional<QString> SettingsStore::resolvedCustomAvatarThumbnailURL()
{
    validateCustomAvatarPathsIfNeeded(true);
    return resolveProfileAssetURL(m_profileAvatarThumbnailRelativePath);
}

std::optional<QString> SettingsStore::resolvedCustomAvatarImageURL()
{
    validateCustomAvatarPathsIfNeeded(true);
    return resolveProfileAssetURL(m_profileAvatarImageRelativePath);
}

// MARK: - Onboarding

void SettingsStore::afterHasCompletedOnboarding() { writeBool(Keys::hasCompletedOnboarding, m_hasCompletedOnboarding); }

void SettingsStore::afterOnboardingSkippedAt()
{
    writeOptionalText(Keys::onboardingSkippedAt, m_onboardingSkippedAt);
}

void SettingsStore::afterOnboardingVersion()
{
    const qint64 atLeastOne = std::max<qint64>(1, m_onboardingVersion);
    if (atLeastOne != m_onboardingVersion)
        setOnboardingVersion(atLeastOne);
    else
        writeInteger(Keys::onboardingVersion, m_onboardingVersion);
}

void SettingsStore::afterOnboardingLastStep() { writeText(Keys::onboardingLastStep, rawValue(m_onboardingLastStep)); }

bool SettingsStore::shouldShowOnboardingReminder() const
{
    return !m_hasCompletedOnboarding && m_onboardingVersion == currentOnboardingVersion;
}

void SettingsStore::markOnboardingSkipped(OnboardingStep step)
{
    setHasCompletedOnboarding(false);
    setOnboardingLastStep(step);
    setOnboardingSkippedAt(nowISO8601());
}

void SettingsStore::markOnboardingAdvanced(OnboardingStep step)
{
    if (m_hasCompletedOnboarding)
        return;
    setOnboardingLastStep(step);
}

void SettingsStore::markOnboardingCompleted()
{
    setHasCompletedOnboarding(true);
    setOnboardingLastStep(OnboardingStep::completed);
    setOnboardingSkippedAt(std::nullopt);
}

void SettingsStore::resetOnboarding()
{
    setHasCompletedOnboarding(false);
    setOnboardingSkippedAt(std::nullopt);
    setOnboardingLastStep(OnboardingStep::profile);
    setOnboardingVersion(1);
}
