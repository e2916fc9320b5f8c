#pragma once

#include "common/dictationstate.h"
#include "common/processingtransitionsound.h"

#include <functional>
#include <memory>

// One loaded cue that can loop. The player owns at most one.
class LoopingSound
{
public:
    virtual ~LoopingSound() = default;
    virtual void setVolume(double volume) = 0; // 0...1
    virtual void play() = 0;                   // from the beginning, looping until stopped
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
};

// Loops the chosen cue while a finished recording is processed (transcribing,
// optimizingQuality, refining) and is silent otherwise. Every call of sync()
// brings the sound in line with the state, the choice and the volume.
class ProcessingTransitionSoundPlayer
{
public:
    // Answers the looping sound of a choice, or nothing when it cannot be had.
    using SoundLoader = std::function<std::unique_ptr<LoopingSound>(ProcessingTransitionSound)>;

    // Default loader: our synthesised cues played through QSoundEffect.
    explicit ProcessingTransitionSoundPlayer(SoundLoader loader = {});
    ~ProcessingTransitionSoundPlayer();

    void sync(const DictationState &state, ProcessingTransitionSound selection, double volume);
    void stop();

    ProcessingTransitionSound activeSelection() const { return m_activeSelection; }
    bool hasSound() const { return m_sound != nullptr; }

    static bool shouldPlay(const DictationState &state);
    // The loader used when none is given.
    static std::unique_ptr<LoopingSound> loadSynthesisedCue(ProcessingTransitionSound selection);

private:
    SoundLoader m_loader;
    std::unique_ptr<LoopingSound> m_sound;
    ProcessingTransitionSound m_activeSelection = ProcessingTransitionSound::none;
};
