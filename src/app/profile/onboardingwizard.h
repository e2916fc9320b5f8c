#pragma once

#include "common/onboardingstep.h"
#include "profile/onboardingwizardmodel.h"
#include "profile/profileservices.h"

#include <QDialog>

#include <array>
#include <functional>

class AnimatedBackdropView;
class AvatarErrorAlert;
class DictationFlowManager;
class DisplayNameField;
class MicrophoneAvailability;
class ProfileAvatarEditor;
class QStackedWidget;
class SettingsStore;
class StudioButton;
class SymbolView;
class MurmoTextView;
class ThemedLabel;

// The first-run guide: Profile, Permissions, Dictation Test. A window-modal
// dialog over the Studio window; the Studio decides when to present it. It
// starts at the stored step and records every move, Skip and Finish in the
// store, then calls `onClose` once and closes itself. Only Skip and Finish
// end the onboarding: closed any other way (Escape, its window's close
// button, the Studio going, the application quitting, which closes every
// window) it records nothing more, and the onboarding stays unfinished at
// the step it was on.
//
// The dictation step asks for a dictation made while the wizard is open: the
// number of history entries must rise above the number it opened with. The
// Profile page's checklist is looser (any entry at all), so a user with an
// older history sees that step done there while the wizard still asks for a
// new one; the wizard then says so in a line of its own under the step.
class OnboardingWizard : public QDialog
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 640;
    static constexpr int minimumHeight = 460;

    OnboardingWizard(DictationFlowManager *flowManager, SettingsStore *settings, std::function<void()> onClose,
                     ProfileServices services = {}, QWidget *parent = nullptr);
    OnboardingWizard(DictationFlowManager *flowManager, SettingsStore *settings, std::function<void()> onClose,
                     QWidget *parent)
        : OnboardingWizard(flowManager, settings, std::move(onClose), ProfileServices(), parent)
    {
    }
    ~OnboardingWizard() override;

    OnboardingStep currentStep() const { return m_step; }
    OnboardingWizardFacts facts() const;
    MicrophoneAvailability *microphone() const { return m_microphone; }

    // Skip: records the step and the time (unless onboarding is already
    // completed, which a skip never undoes), then closes.
    void skip();
    // Continue or Finish, as the footer's button; does nothing while the
    // button is disabled.
    void advance();
    void goBack();
    // Starts or stops the test dictation, by the controller's state.
    void runDictationAction();

    // For tests and screenshots: what the wizard shows now.
    StudioButton *skipButton() const { return m_skip; }
    StudioButton *backButton() const { return m_back; }
    StudioButton *continueButton() const { return m_continue; }
    StudioButton *dictationButton() const { return m_dictationButton; }
    StudioButton *grantMicrophoneButton() const { return m_grantMicrophone; }
    StudioButton *grantAccessibilityButton() const { return m_grantAccessibility; }
    DisplayNameField *nameField() const { return m_nameField; }
    ProfileAvatarEditor *avatarEditor() const { return m_avatarEditor; }
    AvatarErrorAlert *avatarAlert() const { return m_alert; }
    AnimatedBackdropView *backdrop() const { return m_backdrop; }
    std::array<OnboardingMarker, 3> shownMarkers() const { return m_shownMarkers; }
    QStringList markerTitles() const;
    QString stateLine() const;
    QString dictationStatusText() const;
    // Why the test dictation failed, while the flow shows that failure;
    // empty otherwise.
    QString dictationErrorText() const;
    bool showsEarlierHistoryNote() const;
    QString microphoneHint() const;
    QString accessibilityHint() const;

public slots:
    // Closes without a mark: no Skip.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setStep(OnboardingStep step);
    void closeWizard();
    void retranslate();
    void refresh();
    QWidget *buildHeader();
    QWidget *buildProgress();
    QWidget *buildProfileStep();
    QWidget *buildPermissionsStep();
    QWidget *buildDictationStep();
    QWidget *buildFooter();
    QWidget *permissionRow(SymbolView *&mark, ThemedLabel *&title, StudioButton *&button, MurmoTextView *&hint);

    DictationFlowManager *m_flowManager;
    SettingsStore *m_settings;
    std::function<void()> m_onClose;
    ProfileServices m_services;
    MicrophoneAvailability *m_microphone;

    OnboardingStep m_step;
    const qsizetype m_initialHistoryCount;
    bool m_dictationTestCompleted = false;
    bool m_appeared = false;
    bool m_closed = false;

    AnimatedBackdropView *m_backdrop = nullptr;
    ThemedLabel *m_title = nullptr;
    MurmoTextView *m_subtitle = nullptr;
    StudioButton *m_skip = nullptr;
    std::array<SymbolView *, 3> m_markerSymbols{};
    std::array<ThemedLabel *, 3> m_markerTitles{};
    std::array<OnboardingMarker, 3> m_shownMarkers{};
    QStackedWidget *m_steps = nullptr;

    MurmoTextView *m_profileHint = nullptr;
    DisplayNameField *m_nameField = nullptr;
    ProfileAvatarEditor *m_avatarEditor = nullptr;

    MurmoTextView *m_permissionsHint = nullptr;
    SymbolView *m_microphoneMark = nullptr;
    ThemedLabel *m_microphoneTitle = nullptr;
    StudioButton *m_grantMicrophone = nullptr;
    MurmoTextView *m_microphoneHint = nullptr;
    SymbolView *m_accessibilityMark = nullptr;
    ThemedLabel *m_accessibilityTitle = nullptr;
    StudioButton *m_grantAccessibility = nullptr;
    MurmoTextView *m_accessibilityHint = nullptr;

    MurmoTextView *m_dictationHint = nullptr;
    StudioButton *m_dictationButton = nullptr;
    ThemedLabel *m_stateLine = nullptr;
    MurmoTextView *m_dictationError = nullptr;
    SymbolView *m_dictationMark = nullptr;
    MurmoTextView *m_dictationStatus = nullptr;
    MurmoTextView *m_earlierHistoryNote = nullptr;

    StudioButton *m_back = nullptr;
    StudioButton *m_continue = nullptr;
    AvatarErrorAlert *m_alert = nullptr;
};
