/*
 * The constructor reads the preferences once. Then one generic assign routine, driven by the field
 * table, keeps fields, signals and the preferences backend in step. The constructor builds each
 * field's launch value (the two tool paths use disk-aware rules), applies the rules that tie
 * fields together and writes back the marked rows. Only after that does it record the profile
 * baseline and turn tracking on. Every setter goes through assign, which notifies, normalises and
 * writes through. Changes to the profile are checked against the baseline, which raises the sync
 * version. performBatchProfileUpdate and assignTogether make several assignments count, or notify,
 * as one.
 */
#include "settings/settingsstore.h"

#include "settings/jsonpreferencesbackend.h"
#include "settings/settingsfields.h"

#include <limits>

namespace {

const QString kBaseEnglishModel = QStringLiteral("ggml-base.en.bin");
const QString kLargeModel = QStringLiteral("ggml-large-v3.bin");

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

    // The reads put values straight into the fields: nobody observes yet.
    Fields::forEach([this](const auto &field) { this->*field.value = launchValue(field); });
    // This runs after every field is loaded, because its rules read several fields at once. Its
    // setters already write their own fields through.
    normalizeBootstrappedState();
    // Only rows marked for write-back are saved here. The others stay as stored until their first
    // assignment.
    Fields::forEach([this](const auto &field) {
        if (field.writtenBack)
            writeThrough(field);
    });
    // The baseline is taken from the launch values, so the first comparison finds a change only if
    // the user made one.
    syncTrackedProfileState();
    // Tracking is turned on last. Repairs made during launch (onboarding fix-ups, a dropped avatar
    // pair) therefore never raise the sync version.
    m_shouldTrackProfileChanges = true;
}

SettingsStore::~SettingsStore() = default;

// MARK: - Launch

template <typename T>
T SettingsStore::launchValue(const Field<T> &field)
{
    // A row with its own launch rule bypasses both the stored value and the normaliser.
    if (field.launch)
        return (this->*field.launch)();
    // When read yields nothing for the key, the row's fallback is used instead.
    std::optional<T> stored = Field<T>::Stored::read(m_defaults->value(field.key));
    T value = stored ? std::move(*stored) : field.fallback();
    // A launch-only normaliser, when the row has one, replaces the normal one for this read only.
    if (const auto normalise = field.launchNormalise ? field.launchNormalise : field.normalise)
        value = normalise(value);
    return value;
}

QString SettingsStore::launchWhisperBinaryPath()
{
    // The discovery runs on every launch, even when a usable path is stored.
    const QString discovered = m_fileSystem->defaultWhisperBinaryPath();
    const auto stored = m_defaults->value(Fields::whisperBinaryPath.key).readText();
    // The stored path is kept only while it is still an executable regular file. Otherwise the
    // discovered path wins, even when that one is not executable either.
    if (stored && m_fileSystem->isExecutableFile(*stored))
        return *stored;
    return discovered;
}

QString SettingsStore::launchModelPath()
{
    const QString &key = Fields::modelPath.key;
    const QString discovered = m_fileSystem->defaultModelPath();
    const auto stored = m_defaults->value(key).readText();
    if (!stored)
        return discovered;

    // Installs that started on the small English model move up to the large
    // one as soon as it sits beside it, whether or not the small one is kept.
    const int slash = stored->lastIndexOf(QLatin1Char('/'));
    // For example, "/m/ggml-base.en.bin" gives slash 2 and the last component "ggml-base.en.bin".
    const QString lastComponent = slash < 0 ? *stored : stored->mid(slash + 1);
    if (lastComponent == kBaseEnglishModel) {
        // That example gives "/m/ggml-large-v3.bin". With no slash, left(0) is empty and the
        // sibling is the bare file name.
        const QString largeSibling = stored->left(slash + 1) + kLargeModel;
        if (m_fileSystem->exists(largeSibling)) {
            // The upgrade is persisted at once, inside the constructor's update group.
            m_defaults->setValue(key, PreferenceValue::text(largeSibling));
            return largeSibling;
        }
    }
    // A stored path that still exists wins over discovery. A missing one is replaced only by a
    // discovered path that exists, and otherwise it is kept as is.
    if (m_fileSystem->exists(*stored))
        return *stored;
    if (m_fileSystem->exists(discovered)) {
        m_defaults->setValue(key, PreferenceValue::text(discovered));
        return discovered;
    }
    return *stored;
}

void SettingsStore::normalizeBootstrappedState()
{
    // The rules that tie fields together; each field's own rule was applied
    // as it was read. Tracking is still off: none of this counts as a
    // profile change.
    if (m_hasCompletedOnboarding) {
        // A completed onboarding forces the final step and clears any skip time, whatever was
        // stored.
        setOnboardingLastStep(OnboardingStep::completed);
        setOnboardingSkippedAt(std::nullopt);
    }
    // Passing true also stores both avatar keys as missing when the pair is dropped.
    validateCustomAvatarPathsIfNeeded(true);
}

// MARK: - Static helpers

double SettingsStore::clampedTransitionVolume(double volume)
{
    // NaN is handed back as is, so the result does not depend on how min and max treat NaN. For
    // example, -0.2 gives 0.0 and 1.3 gives 1.0.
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
    // One trailing slash is dropped so the join does not produce "//". For example,
    // "/home/x/.local/share/" gives "/home/x/.local/share/Murmo".
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/Murmo");
}

QString SettingsStore::nowISO8601()
{
    return ProfileIdentity::nowISO8601();
}

// MARK: - Assignment

template <typename T>
void SettingsStore::assign(const Field<T> &field, T value)
{
    using Stored = typename Field<T>::Stored;

    T normalised = field.normalised(value);
    // isNormal is true when the value needs no normalising, for example 0.5 for a volume.
    const bool isNormal = Stored::same(normalised, value);
    // Where the assignment ends up; every normaliser settles after at most
    // two passes (a display name cut at a blank).
    auto settled = [&] {
        T result = normalised;
        for (int pass = 0; pass < 2; ++pass) {
            T next = field.normalised(result);
            if (Stored::same(next, result))
                break;
            result = std::move(next);
        }
        return result;
    };
    // The check uses the settled value. So assigning 1.3 while 1.0 is held is no change: nothing
    // is sent and 1.0 is written again.
    if (!Stored::same(isNormal ? value : settled(), this->*field.value)) {
        emit objectWillChange();
        // The raw value is stored first, so observers see 1.3 before the second pass stores 1.0.
        this->*field.value = value;
        if (m_deferredSignals) {
            if (field.changed)
                m_deferredSignals->push_back([this, &field] { emit(this->*field.changed)(this->*field.value); });
        } else {
            emit(this->*field.changed)(this->*field.value);
            // A receiver that assigned the field again has run that assignment
            // to its end; this one has nothing left to do.
            if (!Stored::same(this->*field.value, value))
                return;
        }
        // The second pass repeats steps 1–4 with the normalised value, and that pass does the
        // write-through.
        if (!isNormal) {
            assign(field, std::move(normalised));
            return;
        }
    }
    // Also for an assignment that changed nothing: the preference is written
    // again and tracking is finalised, finding no change.
    writeThrough(field);
    // Inside a batch, finalising waits for the outermost performBatchProfileUpdate, so the batch
    // counts once.
    if (field.profileTracked && !m_isBatchProfileUpdate)
        finalizeProfileTrackingIfNeeded();
}

template <typename T>
void SettingsStore::writeThrough(const Field<T> &field)
{
    // This writes the field's current value, not the value that was assigned.
    m_defaults->setValue(field.key, Field<T>::Stored::write(this->*field.value));
}

// Each setter passes its table row to assign, where notification, normalising and write-through
// happen.
void SettingsStore::setWhisperBinaryPath(QString value) { assign(Fields::whisperBinaryPath, std::move(value)); }
void SettingsStore::setModelPath(QString value) { assign(Fields::modelPath, std::move(value)); }
void SettingsStore::setLanguage(QString value) { assign(Fields::language, std::move(value)); }
void SettingsStore::setPerformanceMode(DictationPerformanceMode value) { assign(Fields::performanceMode, value); }
void SettingsStore::setTranscriptionEngine(TranscriptionEngineOption value) { assign(Fields::transcriptionEngine, value); }
void SettingsStore::setProcessingTransitionSound(ProcessingTransitionSound value) { assign(Fields::processingTransitionSound, value); }
void SettingsStore::setProcessingTransitionSoundVolume(double value) { assign(Fields::processingTransitionSoundVolume, value); }
void SettingsStore::setProcessingTransitionPreviewVolume(double value) { assign(Fields::processingTransitionPreviewVolume, value); }
void SettingsStore::setUiLanguage(AppLanguage value) { assign(Fields::uiLanguage, value); }
void SettingsStore::setAppearance(AppAppearance value) { assign(Fields::appearance, value); }
void SettingsStore::setProfileDisplayName(QString value) { assign(Fields::profileDisplayName, std::move(value)); }
void SettingsStore::setProfileAvatarID(QString value) { assign(Fields::profileAvatarID, std::move(value)); }
void SettingsStore::setProfileID(QString value) { assign(Fields::profileID, std::move(value)); }
void SettingsStore::setProfileUpdatedAt(QString value) { assign(Fields::profileUpdatedAt, std::move(value)); }
void SettingsStore::setProfileSyncVersion(qint64 value) { assign(Fields::profileSyncVersion, value); }
void SettingsStore::setProfileAvatarImageRelativePath(std::optional<QString> value) { assign(Fields::profileAvatarImageRelativePath, std::move(value)); }
void SettingsStore::setProfileAvatarThumbnailRelativePath(std::optional<QString> value) { assign(Fields::profileAvatarThumbnailRelativePath, std::move(value)); }
void SettingsStore::setHasCompletedOnboarding(bool value) { assign(Fields::hasCompletedOnboarding, value); }
void SettingsStore::setOnboardingSkippedAt(std::optional<QString> value) { assign(Fields::onboardingSkippedAt, std::move(value)); }
void SettingsStore::setOnboardingVersion(qint64 value) { assign(Fields::onboardingVersion, value); }
void SettingsStore::setOnboardingLastStep(OnboardingStep value) { assign(Fields::onboardingLastStep, value); }
void SettingsStore::setRefinementEnabled(bool value) { assign(Fields::refinementEnabled, value); }
void SettingsStore::setOllamaModel(QString value) { assign(Fields::ollamaModel, std::move(value)); }
void SettingsStore::setOllamaEndpoint(QString value) { assign(Fields::ollamaEndpoint, std::move(value)); }
void SettingsStore::setOllamaTimeout(double value) { assign(Fields::ollamaTimeout, value); }
void SettingsStore::setOllamaSystemPrompt(QString value) { assign(Fields::ollamaSystemPrompt, std::move(value)); }

// MARK: - Profile

void SettingsStore::syncTrackedProfileState()
{
    // This copies the four profile-tracked fields into the baseline without counting a change.
    m_trackedProfileDisplayName = m_profileDisplayName;
    m_trackedProfileAvatarID = m_profileAvatarID;
    m_trackedProfileAvatarImageRelativePath = m_profileAvatarImageRelativePath;
    m_trackedProfileAvatarThumbnailRelativePath = m_profileAvatarThumbnailRelativePath;
}

void SettingsStore::performBatchProfileUpdate(const std::function<void()> &update)
{
    // Nested batches restore the outer flag, so only the outermost call finalises.
    const bool wasInBatch = m_isBatchProfileUpdate;
    m_isBatchProfileUpdate = true;
    update();
    m_isBatchProfileUpdate = wasInBatch;
    if (!wasInBatch)
        finalizeProfileTrackingIfNeeded();
}

// The baseline is updated even while tracking is off, so a change that was not counted is not
// counted later either.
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
    // Four changed fields still raise the sync version only once per call.
    if (changed && m_shouldTrackProfileChanges)
        markProfileChanged();
}

void SettingsStore::markProfileChanged()
{
    // The counter stops at its largest value rather than wrapping around.
    const qint64 next = m_profileSyncVersion == std::numeric_limits<qint64>::max() ? m_profileSyncVersion
                                                                                   : m_profileSyncVersion + 1;
    // The floor of 1 lifts zero or a negative value. For example, 0 becomes 1, -5 gives -4 and
    // then 1, and the largest qint64 stays put.
    setProfileSyncVersion(std::max<qint64>(1, next));
    setProfileUpdatedAt(nowISO8601());
}

void SettingsStore::setCustomAvatar(const QString &imageRelativePath, const QString &thumbnailRelativePath)
{
    // The batch makes both paths one profile change. assignTogether holds both signals until both
    // paths are stored. The sync version rises after those signals are sent.
    performBatchProfileUpdate([&] {
        assignTogether([&] {
            setProfileAvatarImageRelativePath(imageRelativePath);
            setProfileAvatarThumbnailRelativePath(thumbnailRelativePath);
        });
    });
}

void SettingsStore::assignTogether(const std::function<void()> &assignments)
{
    // A nested call joins the outer list and does not send signals of its own.
    if (m_deferredSignals) {
        assignments();
        return;
    }
    std::vector<std::function<void()>> pending;
    m_deferredSignals = &pending;
    assignments();
    // The pointer is cleared before sending, so assignments made by receivers during the send
    // notify at once.
    m_deferredSignals = nullptr;
    for (const auto &signal : pending)
        signal();
}

void SettingsStore::clearCustomAvatar(bool trackProfileChange)
{
    const bool wasTracking = m_shouldTrackProfileChanges;
    if (!trackProfileChange)
        m_shouldTrackProfileChanges = false;
    performBatchProfileUpdate([&] {
        assignTogether([&] {
            setProfileAvatarImageRelativePath(std::nullopt);
            setProfileAvatarThumbnailRelativePath(std::nullopt);
        });
    });
    if (!trackProfileChange) {
        m_shouldTrackProfileChanges = wasTracking;
        // The baseline is resynced after the clear. So when the clear runs inside an outer batch,
        // that batch's finalise does not count it either.
        syncTrackedProfileState();
    }
}

std::optional<QString> SettingsStore::resolveProfileAssetURL(const std::optional<QString> &relativePath) const
{
    // An absent or empty path resolves to nothing.
    if (!relativePath || relativePath->isEmpty())
        return std::nullopt;
    // Stored paths stay under the root folder: nothing absolute, no way up.
    if (relativePath->startsWith(QLatin1Char('/')) || relativePath->contains(QStringLiteral("..")))
        return std::nullopt;
    // For example, "avatars/a.png" becomes "<root>/Murmo/avatars/a.png", and only if that path
    // exists.
    const QString location = murmoRootDirectoryURL(*m_fileSystem) + QLatin1Char('/') + *relativePath;
    if (!m_fileSystem->exists(location))
        return std::nullopt;
    return location;
}

void SettingsStore::validateCustomAvatarPathsIfNeeded(bool persistFixes)
{
    // No custom picture at all is a valid state and needs no disk check.
    if (!m_profileAvatarImageRelativePath && !m_profileAvatarThumbnailRelativePath)
        return;
    // The pair is kept only when both paths are present and both resolve to existing files.
    if (m_profileAvatarImageRelativePath && m_profileAvatarThumbnailRelativePath
        && resolveProfileAssetURL(m_profileAvatarImageRelativePath)
        && resolveProfileAssetURL(m_profileAvatarThumbnailRelativePath))
        return;
    // A broken pair is dropped whole; a repair is not the user's change.
    clearCustomAvatar(false);
    if (persistFixes) {
        // The keys are stored as missing on top of the write-through done by the clear.
        m_defaults->setValue(Fields::profileAvatarImageRelativePath.key, PreferenceValue::missing());
        m_defaults->setValue(Fields::profileAvatarThumbnailRelativePath.key, PreferenceValue::missing());
    }
}

std::optional<QString> SettingsStore::resolvedCustomAvatarThumbnailURL()
{
    // Validation comes first, so a caller never gets one half of a broken pair. The call may
    // therefore notify observers.
    validateCustomAvatarPathsIfNeeded(true);
    return resolveProfileAssetURL(m_profileAvatarThumbnailRelativePath);
}

std::optional<QString> SettingsStore::resolvedCustomAvatarImageURL()
{
    validateCustomAvatarPathsIfNeeded(true);
    return resolveProfileAssetURL(m_profileAvatarImageRelativePath);
}

// MARK: - Onboarding

bool SettingsStore::shouldShowOnboardingReminder() const
{
    // A stored version other than currentOnboardingVersion shows no reminder, even if onboarding
    // is unfinished.
    return !m_hasCompletedOnboarding && m_onboardingVersion == currentOnboardingVersion;
}

void SettingsStore::markOnboardingSkipped(OnboardingStep step)
{
    // These are three separate assignments, each notified and written on its own.
    setHasCompletedOnboarding(false);
    setOnboardingLastStep(step);
    setOnboardingSkippedAt(nowISO8601());
}

void SettingsStore::markOnboardingAdvanced(OnboardingStep step)
{
    // Once onboarding is completed, the last step stays completed.
    if (m_hasCompletedOnboarding)
        return;
    setOnboardingLastStep(step);
}

void SettingsStore::markOnboardingCompleted()
{
    setHasCompletedOnboarding(true);
    // This is the same state that normalizeBootstrappedState enforces at launch.
    setOnboardingLastStep(OnboardingStep::completed);
    setOnboardingSkippedAt(std::nullopt);
}

void SettingsStore::resetOnboarding()
{
    setHasCompletedOnboarding(false);
    setOnboardingSkippedAt(std::nullopt);
    setOnboardingLastStep(OnboardingStep::profile);
    // Version 1 equals currentOnboardingVersion, so the reminder shows again after a reset.
    setOnboardingVersion(1);
}
