/*
 * Builds the Engine settings tab as two cards, one holding the transcription engine picker and one
 * holding the whisper.cpp paths, the performance picker, the sound picker, two volume sliders and
 * a preview button. Every user action writes straight to SettingsStore, and the store's change
 * signals then drive the controls back to its values, so the store stays the one source of truth.
 * retranslate fills all texts and picker choices, both at construction and on each language
 * change. The path notes are recomputed after path changes, on show and after retranslation.
 */
#include "studio/settingsenginetab.h"

#include "design/murmofonts.h"
#include "design/studiobuttonstyle.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/settingspathcheck.h"
#include "studio/settingssoundpreview.h"
#include "studio/settingswidgets.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Slider positions run from 0 to volumeSteps, and a position maps to a volume as step /
// volumeSteps.
constexpr int volumeSteps = SettingsSlider::steps; // 0.05 each

ThemedLabel *rowLabel()
{
    return new ThemedLabel(MurmoFonts::system(13), MurmoPalette::primaryLabel());
}

QSlider *makeVolumeSlider()
{
    auto *slider = new SettingsSlider;
    slider->setFixedWidth(170);
    return slider;
}

ThemedLabel *percentLabel()
{
    auto *label = new ThemedLabel(MurmoFonts::monospaced(11), MurmoPalette::secondaryLabel());
    label->setFixedWidth(44);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QWidget *sliderRow(QSlider *slider, QLabel *percent)
{
    auto *box = new QWidget;
    // The row paints no background of its own, so the card shows through behind the slider and its
    // percentage.
    box->setAttribute(Qt::WA_NoSystemBackground);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(slider);
    row->addWidget(percent);
    return box;
}

// Maps each path verdict to a note kind and text: empty, missing, notAFile and notExecutable are
// problems, while executableFile and regularFile are fine.
void showPathVerdict(SettingsNote *note, SettingsPathCheck::Verdict verdict, AppLanguage language)
{
    using V = SettingsPathCheck::Verdict;
    using K = L10n::Key;
    switch (verdict) {
    case V::empty: note->setNote(SettingsNote::Kind::problem, L10n::text(K::settingsPathEmpty, language)); return;
    case V::missing: note->setNote(SettingsNote::Kind::problem, L10n::text(K::settingsPathMissing, language)); return;
    case V::notAFile: note->setNote(SettingsNote::Kind::problem, L10n::text(K::settingsPathNotAFile, language)); return;
    case V::notExecutable:
        note->setNote(SettingsNote::Kind::problem, L10n::text(K::settingsPathNotExecutable, language));
        return;
    case V::executableFile:
        note->setNote(SettingsNote::Kind::fine, L10n::text(K::settingsPathExecutable, language));
        return;
    case V::regularFile: note->setNote(SettingsNote::Kind::fine, L10n::text(K::settingsPathFileFound, language)); return;
    }
}

} // namespace

const std::array<ProcessingTransitionSound, 15> &SettingsEngineTab::transitionSoundOptions()
{
    using S = ProcessingTransitionSound;
    // The array order is the picker's order, with none last; the element count must stay at the 15
    // in the return type.
    static const std::array<S, 15> options{ S::funk,      S::blow,  S::tink,   S::pop,  S::purr,
                                            S::morse,     S::hero,  S::submarine, S::glass, S::bottle,
                                            S::frog,      S::basso, S::ping,   S::sosumi, S::none };
    return options;
}

QString SettingsEngineTab::volumeText(double volume)
{
    // NaN and infinities are caught before any arithmetic runs on them.
    if (!std::isfinite(volume))
        return QStringLiteral("0%");
    // std::round takes a half away from zero; adding 0.0 turns -0 into 0.
    const double percent = std::round(volume * 100.0) + 0.0;
    // A finite but huge volume can still overflow when multiplied by 100; for example, 1e308 * 100
    // is infinity and reads "0%".
    if (!std::isfinite(percent))
        return QStringLiteral("0%");
    return QString::number(percent, 'f', 0) + QLatin1Char('%');
}

int SettingsEngineTab::sliderPosition(double volume)
{
    // The NaN case must be tested before the clamp, because std::clamp passes NaN through and
    // lround of NaN has no usable result.
    if (!std::isfinite(volume))
        return 0;
    // Out-of-range volumes pin to the ends. At 20 steps, 0.37 gives lround(7.4) = 7 and 1.5 gives
    // 20.
    return int(std::lround(std::clamp(volume, 0.0, 1.0) * volumeSteps));
}

SettingsEngineTab::SettingsEngineTab(SettingsStore *settings, std::shared_ptr<SettingsSoundPreview> preview,
                                     QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_preview(preview ? std::move(preview) : std::make_shared<CueSoundPreview>())
{
    setAttribute(Qt::WA_NoSystemBackground);
    QVBoxLayout *column = settingsTabColumn(this);

    // Engine.
    {
        auto *card = new SettingsCard;
        // retranslate finds the cards by index, so this engine card must be appended first.
        m_cards << card;
        column->addWidget(card);
        m_engineLabel = rowLabel();
        m_engine = new SettingsPicker;
        card->addLabelledRow(m_engineLabel, m_engine);
        connect(m_engine, &SettingsPicker::picked, this, [this](const QString &raw) {
            // A raw value that names no engine is ignored, and the store keeps its current engine.
            if (const std::optional<TranscriptionEngineOption> value = transcriptionEngineOptionFromRawValue(raw))
                m_settings->setTranscriptionEngine(*value);
        });
        connect(settings, &SettingsStore::transcriptionEngineChanged, this, [this](TranscriptionEngineOption value) {
            m_engine->setSelectedRawValue(rawValue(value));
        });
    }

    // whisper.cpp.
    {
        auto *card = new SettingsCard;
        // This must be the second card appended, which is m_cards.at(1) in retranslate.
        m_cards << card;
        column->addWidget(card);
        // Each keystroke is the path the next dictation runs; the notes
        // only look at the file, they never run it.
        m_binaryPath = new SettingsTextField(
            QStringLiteral("gearshape"),
            { [settings] { return settings->whisperBinaryPath(); },
              [settings](const QString &text) { settings->setWhisperBinaryPath(text); } });
        m_modelPath = new SettingsTextField(
            QStringLiteral("doc.text"),
            { [settings] { return settings->modelPath(); },
              [settings](const QString &text) { settings->setModelPath(text); } });
        card->rows()->addWidget(m_binaryPath);
        card->rows()->addWidget(m_modelPath);
        // The field is reloaded from the store, then the notes are recomputed, because the verdict
        // depends on the stored path.
        connect(settings, &SettingsStore::whisperBinaryPathChanged, this, [this] {
            m_binaryPath->reload();
            showPathNotes();
        });
        connect(settings, &SettingsStore::modelPathChanged, this, [this] {
            m_modelPath->reload();
            showPathNotes();
        });

        m_performanceLabel = rowLabel();
        m_performance = new SettingsPicker;
        card->addLabelledRow(m_performanceLabel, m_performance);
        connect(m_performance, &SettingsPicker::picked, this, [this](const QString &raw) {
            if (const std::optional<DictationPerformanceMode> value = dictationPerformanceModeFromRawValue(raw))
                m_settings->setPerformanceMode(*value);
        });
        connect(settings, &SettingsStore::performanceModeChanged, this, [this](DictationPerformanceMode value) {
            m_performance->setSelectedRawValue(rawValue(value));
        });

        m_soundLabel = rowLabel();
        m_sound = new SettingsPicker;
        card->addLabelledRow(m_soundLabel, m_sound);
        connect(m_sound, &SettingsPicker::picked, this, [this](const QString &raw) {
            if (const std::optional<ProcessingTransitionSound> value = processingTransitionSoundFromRawValue(raw))
                m_settings->setProcessingTransitionSound(*value);
        });
        connect(settings, &SettingsStore::processingTransitionSoundChanged, this,
                [this](ProcessingTransitionSound value) {
                    m_sound->setSelectedRawValue(rawValue(value));
                    // The preview button is disabled for no sound; this keeps that state in step
                    // with later changes.
                    m_previewButton->setEnabled(value != ProcessingTransitionSound::none);
                });

        m_volumeRowLabel = rowLabel();
        m_volume = makeVolumeSlider();
        m_volumeText = percentLabel();
        card->addLabelledRow(m_volumeRowLabel, sliderRow(m_volume, m_volumeText));
        m_previewVolumeRowLabel = rowLabel();
        m_previewVolume = makeVolumeSlider();
        m_previewVolumeText = percentLabel();
        card->addLabelledRow(m_previewVolumeRowLabel, sliderRow(m_previewVolume, m_previewVolumeText));
        // The labels name the sliders themselves, not the rows holding them.
        m_volumeRowLabel->setBuddy(m_volume);
        m_previewVolumeRowLabel->setBuddy(m_previewVolume);
        // Programmatic moves are made with signals blocked, so only the
        // user's own moves are written, and always as a finite step.
        connect(m_volume, &QSlider::valueChanged, this, [this](int step) {
            // The stored volume is always a whole step: with 20 steps, step 7 stores 0.35.
            m_settings->setProcessingTransitionSoundVolume(double(step) / volumeSteps);
        });
        connect(m_previewVolume, &QSlider::valueChanged, this, [this](int step) {
            m_settings->setProcessingTransitionPreviewVolume(double(step) / volumeSteps);
        });
        // Both volume signals trigger showVolumes, which resets both sliders and both labels.
        connect(settings, &SettingsStore::processingTransitionSoundVolumeChanged, this, &SettingsEngineTab::showVolumes);
        connect(settings, &SettingsStore::processingTransitionPreviewVolumeChanged, this,
                &SettingsEngineTab::showVolumes);

        m_previewButton = new StudioButton(QString(), { StudioButtonTone::secondary, false });
        auto *previewRow = new QHBoxLayout;
        previewRow->addStretch(1);
        previewRow->addWidget(m_previewButton);
        card->rows()->addLayout(previewRow);
        connect(m_previewButton, &QAbstractButton::clicked, this, &SettingsEngineTab::previewTransitionSound);
        // Sets the button's initial state, since the change connection above only covers later
        // changes.
        m_previewButton->setEnabled(settings->processingTransitionSound() != ProcessingTransitionSound::none);
    }
    column->addStretch(1);

    connect(settings, &SettingsStore::uiLanguageChanged, this, &SettingsEngineTab::retranslate);
    // Fills the pickers with the store's current values and sets the text before the tab first
    // shows.
    retranslate();
    // Must run after both sliders and labels exist, because it touches all four.
    showVolumes();
}

SettingsEngineTab::~SettingsEngineTab() = default;

void SettingsEngineTab::showEvent(QShowEvent *event)
{
    // The files may have come or gone while the tab was away.
    showPathNotes();
    QWidget::showEvent(event);
}

void SettingsEngineTab::retranslate()
{
    const AppLanguage language = m_settings->uiLanguage();
    const auto text = [language](L10n::Key key) { return L10n::text(key, language); };
    // The card indices rely on the order in which the constructor appended the cards.
    m_cards.at(0)->setTitle(text(L10n::Key::settingsEngine));
    m_cards.at(1)->setTitle(text(L10n::Key::settingsWhisperSection));

    m_engineLabel->setText(text(L10n::Key::settingsTranscriptionEngine));
    m_engine->offer(transcriptionEngineOptionAllCases(), m_settings->transcriptionEngine(),
                    L10n::transcriptionEngineName, language);

    m_binaryPath->setTitle(text(L10n::Key::settingsBinaryPath));
    m_modelPath->setTitle(text(L10n::Key::settingsModelPath));

    m_performanceLabel->setText(text(L10n::Key::settingsPerformanceMode));
    m_performance->offer(dictationPerformanceModeAllCases(), m_settings->performanceMode(), L10n::performanceModeName,
                         language);

    m_soundLabel->setText(text(L10n::Key::settingsTransitionSound));
    m_sound->offer(transitionSoundOptions(), m_settings->processingTransitionSound(), L10n::transitionSoundName,
                   language);

    m_volumeRowLabel->setText(text(L10n::Key::settingsTransitionSoundVolume));
    m_previewVolumeRowLabel->setText(text(L10n::Key::settingsTransitionSoundPreviewVolume));
    m_previewButton->setText(text(L10n::Key::settingsTransitionSoundPreview));
    // The button's width depends on its text, so the layout must re-measure it after a language
    // change.
    m_previewButton->updateGeometry();
    // The note texts are language dependent, so they are rebuilt here too.
    showPathNotes();
}

void SettingsEngineTab::showPathNotes()
{
    const AppLanguage language = m_settings->uiLanguage();
    // The binary path must be executable; the model path only needs to be a regular file.
    showPathVerdict(m_binaryPath->note(), SettingsPathCheck::executable(m_settings->whisperBinaryPath()), language);
    showPathVerdict(m_modelPath->note(), SettingsPathCheck::regularFile(m_settings->modelPath()), language);
}

void SettingsEngineTab::showVolumes()
{
    const double volume = m_settings->processingTransitionSoundVolume();
    const double previewVolume = m_settings->processingTransitionPreviewVolume();
    {
        // Signals are blocked so this programmatic move does not write back to the store. Without
        // blocking, a stored 0.37 would be rewritten as step 7, which is 0.35.
        const QSignalBlocker block(m_volume);
        m_volume->setValue(sliderPosition(volume));
    }
    {
        const QSignalBlocker block(m_previewVolume);
        m_previewVolume->setValue(sliderPosition(previewVolume));
    }
    // The labels show the stored value itself, not the slider step, so 0.37 reads "37%" while the
    // slider sits at step 7.
    m_volumeText->setText(volumeText(volume));
    m_previewVolumeText->setText(volumeText(previewVolume));
}

void SettingsEngineTab::previewTransitionSound()
{
    // Stopping first keeps repeated clicks from overlapping cues, and it also silences a playing
    // cue when the choice is no sound.
    m_preview->stop();
    const ProcessingTransitionSound sound = m_settings->processingTransitionSound();
    if (sound == ProcessingTransitionSound::none)
        return;
    m_preview->play(sound, m_settings->processingTransitionPreviewVolume());
}
