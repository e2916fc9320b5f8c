#pragma once

#include "common/processingtransitionsound.h"

#include <memory>

class QSoundEffect;

// The Engine tab's preview of a processing cue: one play from the start,
// never a loop. A new play stops the one before it.
class SettingsSoundPreview
{
public:
    virtual ~SettingsSoundPreview();
    // Stops the preview that is playing, if any.
    virtual void stop() = 0;
    // Plays `sound` once at `volume` (0...1). Returns at once; a sound that
    // cannot be had plays nothing and reports nothing.
    virtual void play(ProcessingTransitionSound sound, double volume) = 0;
};

// Plays our synthesised cues (the ones the processing loop uses) through
// QSoundEffect with a single loop.
class CueSoundPreview final : public SettingsSoundPreview
{
public:
    CueSoundPreview();
    ~CueSoundPreview() override;

    void stop() override;
    void play(ProcessingTransitionSound sound, double volume) override;

    // The effect of the last play, for tests; null before the first.
    QSoundEffect *current() const { return m_effect.get(); }
    // Where the cue of `sound` is written for previews: a private folder
    // (the runtime folder, else the cache folder), empty when none can be made.
    static QString cueFile(ProcessingTransitionSound sound);

private:
    std::unique_ptr<QSoundEffect> m_effect;
};
