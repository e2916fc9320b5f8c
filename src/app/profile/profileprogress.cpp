#include "profile/profileprogress.h"

#include "common/workers.h"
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
{
    const auto refreshNow = [this] { refresh(); };
    connect(settings, &SettingsStore::profileDisplayNameChanged, this, refreshNow);
    connect(settings, &SettingsStore::profileAvatarIDChanged, this, refreshNow);
    // The store sets the two paths one after the other; resolving between
    // the two would find half a pair and drop it. Resolve once both are set.
    connect(settings, &SettingsStore::profileAvatarImageRelativePathChanged, this, &ProfileProgress::scheduleRefresh);
    connect(settings, &SettingsStore::profileAvatarThumbnailRelativePathChanged, this,
            &ProfileProgress::scheduleRefresh);
    connect(ProfileAvatarImageLoader::notifier(), &ProfileAvatarNotifier::thumbnailReplaced, this, refreshNow);
    connect(flowManager, &DictationFlowManager::accessibilityGrantedChanged, this, refreshNow);
    connect(flowManager->history(), &TranscriptionHistory::entriesChanged, this, refreshNow);
    connect(microphone, &MicrophoneAvailability::grantedChanged, this, refreshNow);
    refresh();
}

void ProfileProgress::scheduleRefresh()
{
    if (std::exchange(m_refreshScheduled, true))
        return;
    Workers::post(this, [this] {
        m_refreshScheduled = false;
        refresh();
    });
}

void ProfileProgress::refresh()
{
    // Resolving the avatar may make the store publish a repair, which calls
    // back here: that turn is folded into one more pass of this one.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        evaluate();
    } while (m_refreshAgain);
    m_refreshing = false;
}

void ProfileProgress::evaluate()
{
    const bool hasCustomAvatar = m_settings->resolvedCustomAvatarThumbnailURL().has_value();
    const bool microphone = m_microphone->granted();
    const bool accessibility = m_flowManager->accessibilityGranted();
    const qsizetype historyCount = m_flowManager->history()->entries().size();

    const OnboardingChecklist checklist =
        OnboardingChecklist::evaluate(m_settings->profileDisplayName(), microphone, accessibility, historyCount);
    const ProfileReadinessResult readiness =
        m_scorer.score({ m_settings->profileDisplayName(), m_settings->profileAvatarID(), hasCustomAvatar, microphone,
                         accessibility, historyCount > 0 });

    if (checklist == m_checklist && readiness == m_readiness && hasCustomAvatar == m_hasCustomAvatar)
        return;
    m_checklist = checklist;
    m_readiness = readiness;
    m_hasCustomAvatar = hasCustomAvatar;
    emit changed();
}
