#pragma once

#include "common/applanguage.h"
#include "common/dictationstate.h"
#include "studio/studiodestination.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class DictationActionGuard;
class DictationFlowManager;
class GlassPanel;
class MicrophoneAvailability;
class QMediaDevices;
class SettingsStore;
class StatusPill;
class StudioButton;
class StudioDictationControl;
class MurmoTextView;
class ThemedLabel;
class TranscriptionHistory;

// The profile chip of the command center's header: the avatar (the custom
// thumbnail clipped to a circle, else the preset's symbol) and the display
// name in one line, on a chip-coloured rounded rectangle.
class ProfileChip : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ProfileChip(QWidget *parent = nullptr);

    QString displayName() const { return text(); }
    QString symbol() const { return m_symbol; }
    QImage thumbnail() const { return m_thumbnail; }
    // A null thumbnail shows the symbol.
    void setProfile(const QString &displayName, const QString &symbol, const QImage &thumbnail);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QImage m_thumbnail;
};

// The first Studio page: who the user is, the onboarding reminder, the
// dictation state with one start/stop button, the history in figures and
// jumps to the other pages. It follows the signals of what it shows (the
// dictation state, accessibility, the history, the settings it reads) and
// never the audio level.
class StudioCommandCenterView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int completedOnboardingSteps READ completedOnboardingSteps)

public:
    // What the page reads beside the three state objects; an empty member
    // gets the default.
    struct Sources
    {
        // The custom avatar's thumbnail, or a null image for none (the
        // preset's symbol shows); read when the avatar settings change.
        // Default: the profile's stored thumbnail.
        std::function<QImage(SettingsStore *settings)> avatarThumbnail;
        // Whether a default audio input exists; asked off the main thread
        // when the page is made or shown, when the application becomes
        // active and when the audio inputs change. Default: the recorder's
        // test.
        std::function<bool()> microphoneGranted;
    };

    StudioCommandCenterView(DictationFlowManager *flowManager, TranscriptionHistory *history, SettingsStore *settings,
                            std::function<void(StudioDestination)> onNavigate, std::function<void()> onResumeOnboarding,
                            Sources sources = {}, QWidget *parent = nullptr);
    StudioCommandCenterView(StudioDictationControl *control, TranscriptionHistory *history, SettingsStore *settings,
                            std::function<void(StudioDestination)> onNavigate, std::function<void()> onResumeOnboarding,
                            Sources sources = {}, QWidget *parent = nullptr);
    ~StudioCommandCenterView() override;

    // 0...3: a personalised name, both permissions, a first dictation.
    int completedOnboardingSteps() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void applyLanguage();
    void applyState();
    void applyButton();
    void applyHistory();
    void applyOnboarding();
    void applyProfileName();
    void scheduleAvatarRefresh();
    void refreshAvatar();

    StudioDictationControl *m_control;
    QPointer<TranscriptionHistory> m_history;
    QPointer<SettingsStore> m_settings;
    std::function<void(StudioDestination)> m_onNavigate;
    std::function<void()> m_onResumeOnboarding;
    Sources m_sources;
    DictationActionGuard *m_guard;
    MicrophoneAvailability *m_microphone = nullptr;
    QMediaDevices *m_mediaDevices = nullptr;

    AppLanguage m_language = AppLanguage::en;
    DictationState m_shownState;
    bool m_avatarRefreshPending = false;

    // Header.
    ThemedLabel *m_title = nullptr;
    MurmoTextView *m_subtitle = nullptr;
    ProfileChip *m_chip = nullptr;
    // Onboarding reminder.
    GlassPanel *m_onboardingCard = nullptr;
    ThemedLabel *m_onboardingTitle = nullptr;
    ThemedLabel *m_onboardingProgress = nullptr;
    MurmoTextView *m_onboardingHint = nullptr;
    StudioButton *m_onboardingContinue = nullptr;
    // Dictation.
    ThemedLabel *m_dictationTitle = nullptr;
    StatusPill *m_pill = nullptr;
    MurmoTextView *m_dictationHint = nullptr;
    MurmoTextView *m_dictationError = nullptr;
    StudioButton *m_dictationButton = nullptr;
    StudioButton *m_openLive = nullptr;
    // History.
    ThemedLabel *m_historyTitle = nullptr;
    ThemedLabel *m_historyTotal = nullptr;
    MurmoTextView *m_historyHint = nullptr;
    ThemedLabel *m_lastDestinationLabel = nullptr;
    MurmoTextView *m_lastDestination = nullptr;
    StudioButton *m_openHistory = nullptr;
    // Templates and health.
    ThemedLabel *m_templatesTitle = nullptr;
    ThemedLabel *m_templatesBadge = nullptr;
    MurmoTextView *m_templatesHint = nullptr;
    StudioButton *m_openTemplates = nullptr;
    ThemedLabel *m_healthTitle = nullptr;
    ThemedLabel *m_healthBadge = nullptr;
    MurmoTextView *m_healthHint = nullptr;
    StudioButton *m_openHealth = nullptr;
};
