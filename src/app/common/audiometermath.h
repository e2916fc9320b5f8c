#pragma once

#include <algorithm>
#include <cmath>

// The one input-level scale of the application: 0 at or below the floor
// (−50 dB by default), 1 at 0 dB full scale, linear in decibels between.
// Pure functions, callable from any thread.
class AudioMeterMath
{
public:
    AudioMeterMath() = delete;

    static constexpr float defaultFloor = -50.0f;
    static constexpr double defaultRiseFactor = 0.34;
    static constexpr double defaultDecayFactor = 0.14;

    // min(max(value, 0), 1), maximum first, so NaN passes through unchanged.
    static double clamp(double value)
    {
        const double lowered = value < 0.0 ? 0.0 : value;
        return lowered > 1.0 ? 1.0 : lowered;
    }

    // Computed in single precision and only then widened: the thresholds of
    // the sanitiser and scorer are judged against these exact widened values
    // (−47 dB gives 0.0599999986588955, just below 0.06).
    static double normalizedLevel(float averagePower, float floor = defaultFloor)
    {
        if (!std::isfinite(averagePower) || !(floor < 0.0f))
            return 0.0;
        const float p = std::max(std::min(averagePower, 0.0f), floor);
        const float level = (p - floor) / std::fabs(floor);
        return clamp(static_cast<double>(level));
    }

    // Eases the displayed level towards the newest measurement: quickly up,
    // slowly down.
    static double smoothedLevel(double current, double target,
                                double riseFactor = defaultRiseFactor,
                                double decayFactor = defaultDecayFactor)
    {
        const double c = clamp(current);
        const double t = clamp(target);
        const double factor = c < t ? riseFactor : decayFactor;
        return clamp(c + (t - c) * factor);
    }
};
