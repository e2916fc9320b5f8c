#pragma once

#include "common/processingtransitionsound.h"

#include <QWidget>

#include <array>
#include <memory>

class QSlider;
class SettingsCard;
class SettingsPicker;
class SettingsSoundPreview;
class SettingsStore;
class SettingsTextField;
class StudioButton;
class ThemedLabel;

// The Engine tab: the transcription engine, the whisper-cli and model paths
// (each saying whether it names what it should, without running anything),
// the performance mode, the processing sound with its two volumes and a
// one-shot preview.
class SettingsEngineTab : public QWidget
{
    Q_OBJECT

public:
    // `preview` plays the Preview button's cue; our synthesised cues when null.
    explicit SettingsEngineTab(SettingsStore *settings, std::shared_ptr<SettingsSoundPreview> preview = {},
                               QWidget *parent = nullptr);
    ~SettingsEngineTab() override;

    // The sounds in the order the picker offers them.
    static const std::array<ProcessingTransitionSound, 15> &transitionSoundOptions();
    // A volume as a whole percentage, a half rounded away from zero ("13%"
    // for 0.125); anything that is not a finite number reads "0%".
    static QString volumeText(double volume);
    // The slider step (of 20) showing a volume; 0 for what is not a number.
    static int sliderPosition(double volume);

    // Stops the last preview and plays the chosen cue once at the preview
    // volume; plays nothing for no sound.
    void previewTransitionSound();

    SettingsPicker *enginePicker() const { return m_engine; }
    SettingsTextField *binaryPathField() const { return m_binaryPath; }
    SettingsTextField *modelPathField() const { return m_modelPath; }
    SettingsPicker *performancePicker() const { return m_performance; }
    SettingsPicker *soundPicker() const { return m_sound; }
    QSlider *volumeSlider() const { return m_volume; }
    QSlider *previewVolumeSlider() const { return m_previewVolume; }
    ThemedLabel *volumeLabel() const { return m_volumeText; }
    ThemedLabel *previewVolumeLabel() const { return m_previewVolumeText; }
    StudioButton *previewButton() const { return m_previewButton; }
    QList<SettingsCard *> cards() const { return m_cards; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void showPathNotes();
    void showVolumes();

    SettingsStore *m_settings;
    std::shared_ptr<SettingsSoundPreview> m_preview;

    QList<SettingsCard *> m_cards;
    ThemedLabel *m_engineLabel;
    SettingsPicker *m_engine;
    SettingsTextField *m_binaryPath;
    SettingsTextField *m_modelPath;
    ThemedLabel *m_performanceLabel;
    SettingsPicker *m_performance;
    ThemedLabel *m_soundLabel;
    SettingsPicker *m_sound;
    ThemedLabel *m_volumeRowLabel;
    QSlider *m_volume;
    ThemedLabel *m_volumeText;
    ThemedLabel *m_previewVolumeRowLabel;
    QSlider *m_previewVolume;
    ThemedLabel *m_previewVolumeText;
    StudioButton *m_previewButton;
};
