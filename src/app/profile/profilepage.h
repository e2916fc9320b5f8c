#pragma once

#include "common/applanguage.h"
#include "profile/profileservices.h"

#include <QWidget>

#include <array>
#include <functional>

class AnimatedBackdropView;
class AvatarErrorAlert;
class DictationFlowManager;
class DisplayNameField;
class MicrophoneAvailability;
class ProfileAvatarEditor;
class ProfileProgress;
class QScrollArea;
class SettingsStore;
class StudioButton;
class SymbolView;
class MurmoTextView;
class ThemedLabel;

// The Studio's Profile page: a header with "Resume onboarding" while the
// reminder is due, the display name, the avatar, the onboarding checklist
// and the readiness score, in one scrolling column over the Studio backdrop.
// It owns no service: the controller and the store are the Studio's; the
// page calls `onResumeOnboarding` and nothing else when asked to resume.
class ProfilePage : public QWidget
{
    Q_OBJECT

public:
    ProfilePage(DictationFlowManager *flowManager, SettingsStore *settings, std::function<void()> onResumeOnboarding,
                ProfileServices services = {}, QWidget *parent = nullptr);
    ProfilePage(DictationFlowManager *flowManager, SettingsStore *settings, std::function<void()> onResumeOnboarding,
                QWidget *parent)
        : ProfilePage(flowManager, settings, std::move(onResumeOnboarding), ProfileServices(), parent)
    {
    }
    ~ProfilePage() override;

    ProfileProgress *progress() const { return m_progress; }
    MicrophoneAvailability *microphone() const { return m_microphone; }
    DisplayNameField *nameField() const { return m_nameField; }
    ProfileAvatarEditor *avatarEditor() const { return m_avatarEditor; }
    AvatarErrorAlert *avatarAlert() const { return m_alert; }
    AnimatedBackdropView *backdrop() const { return m_backdrop; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The header's and the checklist's "Resume onboarding".
    std::array<StudioButton *, 2> resumeButtons() const { return { m_headerResume, m_checklistResume }; }

    // The texts the checklist and the readiness card show now.
    QString progressText() const;
    QString scoreText() const;
    QStringList checklistSymbols() const;
    QStringList recommendationTexts() const;
    bool showsReadyMessage() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void updateReminder();
    void updateProgress();

    DictationFlowManager *m_flowManager;
    SettingsStore *m_settings;
    std::function<void()> m_onResumeOnboarding;
    MicrophoneAvailability *m_microphone;
    ProfileProgress *m_progress;

    AnimatedBackdropView *m_backdrop;
    QScrollArea *m_scroll;
    ThemedLabel *m_title;
    MurmoTextView *m_subtitle;
    StudioButton *m_headerResume;
    ThemedLabel *m_identityTitle;
    DisplayNameField *m_nameField;
    MurmoTextView *m_identityHint;
    ThemedLabel *m_avatarTitle;
    ProfileAvatarEditor *m_avatarEditor;
    MurmoTextView *m_avatarHint;
    ThemedLabel *m_checklistTitle;
    ThemedLabel *m_progressLabel;
    std::array<SymbolView *, 3> m_checklistMarks{};
    std::array<ThemedLabel *, 3> m_checklistTitles{};
    StudioButton *m_checklistResume;
    ThemedLabel *m_scoreTitle;
    ThemedLabel *m_score;
    MurmoTextView *m_readyMessage;
    ThemedLabel *m_recommendationsHeading;
    std::array<QWidget *, 5> m_recommendationRows{};
    std::array<MurmoTextView *, 5> m_recommendationLabels{};
    AvatarErrorAlert *m_alert;
};
