#pragma once

#include <QString>

// How far a transcript can be trusted, from 0 to 1, judged by its length, its
// share of letters and digits and how loud the recording was. The two-pass
// service compares the score of the first pass with its fallback threshold.
// Pure and re-entrant: every instance behaves the same, on any thread.
class TranscriptionQualityScorer
{
public:
    TranscriptionQualityScorer() = default;

    // peakLevel is the recording's highest input level on the 0...1 scale of
    // AudioMeterMath; not-a-number and negative levels count as silence.
    double score(const QString &text, double peakLevel) const;
};
