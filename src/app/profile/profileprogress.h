#pragma once

#include "profile/foldedrefresh.h"
#include "profile/profilereadinessscorer.h"

#include <QObject>

class DictationFlowManager;
class MicrophoneAvailability;
class SettingsStore;

Q_DECLARE_METATYPE(OnboardingChecklist)

// The onboarding checklist and the readiness score of the current profile,
// worked out again whenever one of their facts changes: the name, the
// avatar, the microphone, the X11 trust, the history. Working them out asks
// the store to resolve the custom avatar, which may drop a broken pair of
// paths; that happens here, in a refresh step, never while a view paints.
class ProfileProgress : public QObject
{
    Q_OBJECT
    Q_PROPERTY(OnboardingChecklist checklist READ checklist NOTIFY changed)
    Q_PROPERTY(ProfileReadinessResult readiness READ readiness NOTIFY changed)
    Q_PROPERTY(bool hasCustomAvatar READ hasCustomAvatar NOTIFY changed)

public:
    ProfileProgress(DictationFlowManager *flowManager, SettingsStore *settings, MicrophoneAvailability *microphone,
                    QObject *parent = nullptr);

    OnboardingChecklist checklist() const { return m_checklist; }
    ProfileReadinessResult readiness() const { return m_readiness; }
    bool hasCustomAvatar() const { return m_hasCustomAvatar; }

    // Works everything out again; `changed` follows only when a value moved.
    void refresh();

signals:
    void changed();

private:
    void evaluate();

    DictationFlowManager *m_flowManager;
    SettingsStore *m_settings;
    MicrophoneAvailability *m_microphone;
    ProfileReadinessScorer m_scorer;

    OnboardingChecklist m_checklist;
    ProfileReadinessResult m_readiness;
    bool m_hasCustomAvatar = false;
    FoldedRefresh m_refresh;
};
