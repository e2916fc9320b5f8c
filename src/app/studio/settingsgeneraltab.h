#pragma once

#include "studio/studiodestination.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class AppUpdater;
class MurmoTextView;
class SettingsCard;
class SettingsPicker;
class SettingsStore;
class StudioButton;
class ThemedLabel;
class ToggleSwitch;

// The General tab: appearance, the two languages, the way to the profile
// page, the fixed push-to-talk key and the update checks. Every control
// writes its value through to the store or the updater and shows theirs.
class SettingsGeneralTab : public QWidget
{
    Q_OBJECT

public:
    SettingsGeneralTab(SettingsStore *settings, AppUpdater *updater,
                       std::function<void(StudioDestination)> onNavigate, QWidget *parent = nullptr);

    // The transcription languages offered, in their order.
    static QStringList transcriptionLanguageOptions();

    SettingsPicker *appearancePicker() const { return m_appearance; }
    SettingsPicker *uiLanguagePicker() const { return m_uiLanguage; }
    SettingsPicker *transcriptionLanguagePicker() const { return m_transcriptionLanguage; }
    StudioButton *openProfileButton() const { return m_openProfile; }
    ToggleSwitch *automaticChecksToggle() const { return m_automaticChecks; }
    StudioButton *checkNowButton() const { return m_checkNow; }
    MurmoTextView *notConfiguredHint() const { return m_notConfiguredHint; }
    ThemedLabel *hotkeyLabel() const { return m_hotkeyKey; }
    QList<SettingsCard *> cards() const { return m_cards; }

private:
    void retranslate();
    void showUpdater();

    SettingsStore *m_settings;
    AppUpdater *m_updater;
    std::function<void(StudioDestination)> m_onNavigate;

    QList<SettingsCard *> m_cards;
    ThemedLabel *m_appearanceLabel;
    SettingsPicker *m_appearance;
    ThemedLabel *m_uiLanguageLabel;
    SettingsPicker *m_uiLanguage;
    ThemedLabel *m_transcriptionLanguageLabel;
    SettingsPicker *m_transcriptionLanguage;
    MurmoTextView *m_profileNote;
    StudioButton *m_openProfile;
    ThemedLabel *m_pushToTalk;
    ThemedLabel *m_hotkeyKey;
    ThemedLabel *m_automaticChecksLabel;
    ToggleSwitch *m_automaticChecks;
    StudioButton *m_checkNow;
    MurmoTextView *m_notConfiguredHint;
};
