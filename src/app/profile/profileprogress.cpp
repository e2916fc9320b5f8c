/*
 * Works out the onboarding checklist and readiness score from the settings store, the dictation
 * controller's accessibility flag and history, and microphone availability. It emits changed only
 * when a result differs from the last one. Most sources evaluate at once through refresh, while
 * the two avatar-path signals go through m_refresh's schedule instead.
 */
#include "profile/profileprogress.h"

#include "dictation/dictationflowmanager.h"
#include "dictation/transcriptionhistory.h"
#include "profile/profileavatarimageloader.h"
#include "profile/profilepermissions.h"
#include "settings/settingsstore.h"

ProfileProgress::ProfileProgress(DictationFlowManager *flowManager, SettingsStore *settings,
                                 MicrophoneAvailability *microphone, QObject *parent)
    : QObject(parent)
    , m_flowManager(flowManager)
    , m_settings(settings)
    , m_microphone(microphone)
    , m_refresh(this, [this] { evaluate(); })
{
    const auto refreshNow = [this] { refresh(); };
    connect(settings, &SettingsStore::profileDisplayNameChanged, this, refreshNow);
    connect(settings, &SettingsStore::profileAvatarIDChanged, this, refreshNow);
    // Resolved once both of the avatar's paths are set.
    const auto scheduleRefresh = [this] { m_refresh.schedule(); };
    connect(settings, &SettingsStore::profileAvatarImageRelativePathChanged, this, scheduleRefresh);
    connect(settings, &SettingsStore::profileAvatarThumbnailRelativePathChanged, this, scheduleRefresh);
    connect(ProfileAvatarImageLoader::notifier(), &ProfileAvatarNotifier::thumbnailReplaced, this, refreshNow);
    connect(flowManager, &DictationFlowManager::accessibilityGrantedChanged, this, refreshNow);
    connect(flowManager->history(), &TranscriptionHistory::entriesChanged, this, refreshNow);
    connect(microphone, &MicrophoneAvailability::grantedChanged, this, refreshNow);
    // This first evaluation emits changed before any listener is connected, so ProfilePage draws
    // its first state itself through retranslate.
    refresh();
}

void ProfileProgress::refresh()
{
    m_refresh.run();
}

void ProfileProgress::evaluate()
{
    // A custom avatar counts only when the store resolves a thumbnail URL for it, not merely when
    // a path is stored.
    const bool hasCustomAvatar = m_settings->resolvedCustomAvatarThumbnailURL().has_value();
    const bool microphone = m_microphone->granted();
    const bool accessibility = m_flowManager->accessibilityGranted();
    // The checklist gets the count itself; readiness gets only whether it is above zero.
    const qsizetype historyCount = m_flowManager->history()->count();

    const OnboardingChecklist checklist =
        OnboardingChecklist::evaluate(m_settings->profileDisplayName(), microphone, accessibility, historyCount);
    const ProfileReadinessResult readiness =
        m_scorer.score({ m_settings->profileDisplayName(), m_settings->profileAvatarID(), hasCustomAvatar, microphone,
                         accessibility, historyCount > 0 });

    // When all three values match the last result, no signal is sent, so repeated refreshes from
    // several sources do not redraw the page.
    if (checklist == m_checklist && readiness == m_readiness && hasCustomAvatar == m_hasCustomAvatar)
        return;
    m_checklist = checklist;
    m_readiness = readiness;
    m_hasCustomAvatar = hasCustomAvatar;
    emit changed();
}
