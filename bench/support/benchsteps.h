#pragma once

// Steps every driving benchmark takes: waiting, with the event loop turning,
// for what it drove to happen, reading percentiles off its samples, and
// printing a goal with whether it was met.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace BenchSteps {

// Turns the event loop until `condition` holds; false after `timeoutMs`.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

// The value at fraction `p` (0.5: the median) of the sorted values; 0 when there are none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// A threshold a user would notice and whether `value` keeps to it, as
// "goal <= 6 % of a core: met". Only such thresholds are goals; every other
// figure a benchmark prints is a reference, with no verdict.
inline std::string goal(double value, double limit, const char *unit)
{
    char text[160];
    std::snprintf(text, sizeof text, "goal <= %g %s: %s", limit, unit, value <= limit ? "met" : "missed");
    return text;
}

// The murmo program to measure: this build's, or the one MURMO_BENCH_APP
// names (another build of it, to set figures side by side).
inline QString murmoProgram(const char *built)
{
    const QString other = qEnvironmentVariable("MURMO_BENCH_APP");
    return other.isEmpty() ? QString::fromLocal8Bit(built) : other;
}

// Whether this runs on the private desktop with its sound server; says how
// to run it when not.
inline bool onTestDesktop(const char *runUnder)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return true;
    std::fprintf(stderr, "run under %s\n", runUnder);
    return false;
}

} // namespace BenchSteps
