#pragma once

#include "common/applanguage.h"
#include "common/dictationstate.h"

#include <QPointer>
#include <QWidget>

class DictationActionGuard;
class DictationFlowManager;
class GlassPanel;
class SettingsStore;
class StatusPill;
class StudioButton;
class StudioDictationControl;
class SymbolView;
class MurmoTextView;
class ThemedLabel;
class VoiceOrbView;

// The live dictation page: the state as a pill, the voice orb (the only part
// that follows the 20 ms level), the message of a failed dictation, a notice
// while processing, one start/stop button and the last transcript with Copy.
class StudioDictationLiveView : public QWidget
{
    Q_OBJECT

public:
    StudioDictationLiveView(DictationFlowManager *flowManager, SettingsStore *settings, QWidget *parent = nullptr);
    StudioDictationLiveView(StudioDictationControl *control, SettingsStore *settings, QWidget *parent = nullptr);
    ~StudioDictationLiveView() override;

    VoiceOrbView *orb() const { return m_orb; }

private:
    void build();
    void applyLanguage();
    void applyState();
    void applyButton();
    void applyTranscript();
    void copyTranscript();

    StudioDictationControl *m_control;
    QPointer<SettingsStore> m_settings;
    DictationActionGuard *m_guard;

    AppLanguage m_language = AppLanguage::en;
    DictationState m_shownState;

    ThemedLabel *m_title = nullptr;
    StatusPill *m_pill = nullptr;
    ThemedLabel *m_hotkey = nullptr;
    VoiceOrbView *m_orb = nullptr;
    QWidget *m_errorRow = nullptr;
    MurmoTextView *m_errorMessage = nullptr;
    MurmoTextView *m_notice = nullptr;
    StudioButton *m_button = nullptr;
    GlassPanel *m_transcriptCard = nullptr;
    ThemedLabel *m_transcriptHeader = nullptr;
    StudioButton *m_copy = nullptr;
    MurmoTextView *m_transcript = nullptr;
};
