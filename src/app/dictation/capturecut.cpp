/*
 * Counts how often a recording's input was lost and adds up how long it stayed away, timing each
 * loss until the first return after it; report writes one warning only when a loss happened.
 */
#include "dictation/capturecut.h"

#include "common/murmologging.h"

void CaptureCut::interrupted(AudioInputSource::Interruption what)
{
    if (what == AudioInputSource::Interruption::lost) {
        ++m_losses;
        m_back = false;
        m_since.start();
    } else if (!m_back) {
        // Later returns without a new loss add nothing.
        m_back = true;
        m_awayMs += m_since.elapsed();
    }
}

void CaptureCut::report(double keptSeconds) const
{
    if (!happened())
        return;
    // Still away at the end: the missing time is unknown, so only the kept seconds are told.
    if (m_back)
        qCWarning(lcCapture).noquote()
            << QStringLiteral("the sound server went away during the recording and came back: %1 s of it is "
                              "missing, %2 s kept")
                   .arg(double(m_awayMs) / 1000.0, 0, 'f', 2)
                   .arg(keptSeconds, 0, 'f', 2);
    else
        qCWarning(lcCapture).noquote()
            << QStringLiteral("the sound server went away during the recording and was not back by its end: "
                              "the %1 s recorded before are kept")
                   .arg(keptSeconds, 0, 'f', 2);
}
