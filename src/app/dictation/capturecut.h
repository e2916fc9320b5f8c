#pragma once

#include "dictation/audioinputsource.h"

#include <QElapsedTimer>

// What a recording lost while its input was away (the sound server gone,
// then back or not): how often, and for how long. Both capture backends
// keep one per recording, under their own lock, and say it once, when the
// recording stops.
class CaptureCut
{
public:
    // The input went away or came back during the recording.
    void interrupted(AudioInputSource::Interruption what);
    bool happened() const { return m_losses > 0; }
    // One line in murmo.capture when the recording lost its input, with
    // the seconds missing (when it came back) and the seconds kept.
    void report(double keptSeconds) const;

private:
    int m_losses = 0;
    bool m_back = true;
    qint64 m_awayMs = 0;
    QElapsedTimer m_since;
};
