/*
 * Plays a looping cue while the dictation is transcribing, optimizing quality or refining. sync()
 * takes the current state, the chosen sound and the volume. For other states or no selection it
 * stops and drops the sound; on a new selection it builds a loop through the injected loader;
 * otherwise it only updates the volume and starts playback if stopped. The default loader writes a
 * synthesised WAV into the cue folder once per process and wraps it in a QSoundEffect that loops
 * forever.
 */
#include "desktop/processingtransitionsoundplayer.h"

#include "desktop/cuesoundsynthesizer.h"

#include <QDir>
#include <QSet>
#include <QSoundEffect>
#include <QUrl>

#include <algorithm>

namespace {

class SoundEffectLoop : public LoopingSound
{
public:
    explicit SoundEffectLoop(const QUrl &source)
    {
        m_effect.setLoopCount(QSoundEffect::Infinite);
        m_effect.setSource(source);
    }
    void setVolume(double volume) override { m_effect.setVolume(float(volume)); }
    void play() override
    {
        m_started = true;
        m_effect.play();
    }
    void stop() override
    {
        m_started = false;
        m_effect.stop();
    }
    // A cue still loading counts as playing: play() queues it until it is ready.
    bool isPlaying() const override
    {
        // m_started tells a queued play() apart from a source that is loading without anyone
        // having asked it to play.
        return m_effect.isPlaying() || (m_started && m_effect.status() == QSoundEffect::Loading);
    }

private:
    QSoundEffect m_effect;
    bool m_started = false;
};

} // namespace

ProcessingTransitionSoundPlayer::ProcessingTransitionSoundPlayer(SoundLoader loader) : m_loader(std::move(loader))
{
    // An empty loader falls back to the synthesised cues, so m_loader is callable from here on.
    if (!m_loader)
        m_loader = &ProcessingTransitionSoundPlayer::loadSynthesisedCue;
}

ProcessingTransitionSoundPlayer::~ProcessingTransitionSoundPlayer()
{
    stop();
}

bool ProcessingTransitionSoundPlayer::shouldPlay(const DictationState &state)
{
    using K = DictationState::Kind;
    return state.is(K::transcribing) || state.is(K::optimizingQuality) || state.is(K::refining);
}

void ProcessingTransitionSoundPlayer::sync(const DictationState &state, ProcessingTransitionSound selection,
                                           double volume)
{
    if (!shouldPlay(state) || selection == ProcessingTransitionSound::none) {
        stop();
        return;
    }
    // Example: 1.4 plays at 1 and −0.2 at 0.
    const double v = std::clamp(volume, 0.0, 1.0);
    // A new loop is made only when the selection changes or none is held; the old one is stopped
    // first, so the two cues do not play together.
    if (selection != m_activeSelection || !m_sound) {
        if (m_sound)
            m_sound->stop();
        std::unique_ptr<LoopingSound> sound = m_loader(selection);
        // A failed load drops the old sound too and resets the selection, so the next sync() tries
        // to load again.
        if (!sound) {
            stop();
            return;
        }
        sound->setVolume(v);
        m_sound = std::move(sound);
        m_activeSelection = selection;
    }
    // The volume is set on every call so changes reach a sound that is already playing; play()
    // runs only when it is not playing, so repeated syncs do not restart the loop.
    m_sound->setVolume(v);
    if (!m_sound->isPlaying())
        m_sound->play();
}

void ProcessingTransitionSoundPlayer::stop()
{
    if (m_sound)
        m_sound->stop();
    m_sound.reset();
    m_activeSelection = ProcessingTransitionSound::none;
}

std::unique_ptr<LoopingSound> ProcessingTransitionSoundPlayer::loadSynthesisedCue(ProcessingTransitionSound selection)
{
    const std::optional<QString> name = systemSoundName(selection);
    if (!name)
        return nullptr;
    const QString folder = CueSoundSynthesizer::cueFolder();
    if (folder.isEmpty())
        return nullptr;
    const QString path = QDir(folder).filePath(name->toLower() + QStringLiteral(".wav"));
    // Written once per process: a file left by an older build may differ.
    static QSet<QString> written;
    if (!written.contains(path)) {
        if (!CueSoundSynthesizer::writeWav(selection, path))
            return nullptr;
        written.insert(path);
    }
    return std::make_unique<SoundEffectLoop>(QUrl::fromLocalFile(path));
}
