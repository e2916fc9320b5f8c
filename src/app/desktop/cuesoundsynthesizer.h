#pragma once

#include "common/processingtransitionsound.h"

#include <QString>
#include <QVector>

// The fourteen processing cues, synthesised by our own code: each is a short
// sound followed by a pause, so that playing it in a loop gives a gentle,
// regular pulse rather than a continuous tone. Mono, `sampleRate` Hz.
class CueSoundSynthesizer
{
public:
    static constexpr int sampleRate = 44100;

    // The samples of one cue in -1...1; empty for `none`.
    static QVector<float> samples(ProcessingTransitionSound sound);

    // Writes the cue as a 16-bit PCM WAV file: a new "<path>.part", never
    // opened through a link, renamed to `path` once complete. False for
    // `none` or when the file cannot be written.
    static bool writeWav(ProcessingTransitionSound sound, const QString &path);

    // The private folder the cue files are written into ("cues" in the
    // private temporary folder), made and checked now; empty when it cannot
    // be had.
    static QString cueFolder();
};
