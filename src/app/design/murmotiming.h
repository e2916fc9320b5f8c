#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

// The timing curves of the design's motion, as pure functions of time.
class MurmoTiming
{
public:
    MurmoTiming() = delete;

    // The standard ease-in-out curve, cubic Bézier (0.42, 0) (0.58, 1);
    // `u` and the result in 0...1.
    static double easeInOut(double u)
    {
        u = std::clamp(u, 0.0, 1.0);
        // x(s) is monotonic: bisection then a few Newton steps find s with x(s) = u.
        auto bez = [](double s, double p1, double p2) {
            const double r = 1 - s;
            return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
        };
        double lo = 0, hi = 1, s = u;
        for (int i = 0; i < 30; ++i) {
            s = (lo + hi) / 2;
            if (bez(s, 0.42, 0.58) < u)
                lo = s;
            else
                hi = s;
        }
        return bez(s, 0.0, 1.0);
    }

    // Step response of a damped spring described the usual way: `response`
    // is the period (s) of the undamped oscillation, `damping` the damping
    // fraction (< 1 overshoots a little). 0 at t = 0, settling on 1.
    static double springStep(double t, double response, double damping)
    {
        if (t <= 0)
            return 0;
        const double w0 = 2 * M_PI / response;
        if (damping >= 1) {
            return 1 - std::exp(-w0 * t) * (1 + w0 * t);
        }
        const double wd = w0 * std::sqrt(1 - damping * damping);
        const double decay = std::exp(-damping * w0 * t);
        return 1 - decay * (std::cos(wd * t) + damping * w0 / wd * std::sin(wd * t));
    }

    // Time after which the spring is within 0.1 % of its target.
    static double springSettleTime(double response, double damping)
    {
        const double w0 = 2 * M_PI / response;
        return std::log(1000.0) / (std::min(1.0, damping) * w0);
    }
};

// A value that follows its target along a spring or an ease-in-out curve.
// The owner asks value() while painting and keeps redrawing while running().
class MurmoAnimatedValue
{
public:
    enum class Curve { spring, easeInOut };

    explicit MurmoAnimatedValue(double initial = 0, Curve curve = Curve::easeInOut,
                                double durationOrResponse = 0.5, double damping = 1.0)
        : m_from(initial), m_to(initial), m_curve(curve), m_param(durationOrResponse), m_damping(damping)
    {
    }

    void setTarget(double target)
    {
        if (target == m_to)
            return;
        m_from = value();
        m_to = target;
        m_clock.start();
    }
    void jumpTo(double target)
    {
        m_from = m_to = target;
        m_clock.invalidate();
    }
    double target() const { return m_to; }
    double value() const
    {
        if (!running())
            return m_to;
        return m_from + (m_to - m_from) * progress(m_clock.nsecsElapsed() / 1e9);
    }
    bool running() const { return m_clock.isValid() && m_clock.nsecsElapsed() / 1e9 < duration(); }

private:
    double duration() const
    {
        return m_curve == Curve::spring ? MurmoTiming::springSettleTime(m_param, m_damping) : m_param;
    }
    double progress(double t) const
    {
        return m_curve == Curve::spring ? MurmoTiming::springStep(t, m_param, m_damping)
                                        : MurmoTiming::easeInOut(t / m_param);
    }

    double m_from;
    double m_to;
    Curve m_curve;
    double m_param;
    double m_damping;
    QElapsedTimer m_clock;
};
