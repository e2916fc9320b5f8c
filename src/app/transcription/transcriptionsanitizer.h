#pragma once

#include <QString>

// Trims a transcript and drops the short phrases the recogniser invents when
// it hears silence ("thank you", "thanks for watching") — but only when the
// recording was quiet, so a spoken "Thank you." survives. Pure and re-entrant.
class TranscriptionSanitizer
{
public:
    TranscriptionSanitizer() = delete;

    // peakLevel on the 0...1 scale of AudioMeterMath; phrases are removed only
    // below 0.06 (−47 dB), and never for a level that is not a number.
    static QString sanitize(const QString &text, double peakLevel);

private:
    // Lower case, ASCII letters and digits only, single spaces, trimmed.
    static QString normalize(const QString &text);
    static bool isSilenceHallucination(const QString &normalized);
};
