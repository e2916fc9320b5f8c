#pragma once

// How long a test waits for what it waits for. Every wait is for an event;
// its deadline only ends a wait that would otherwise never end, so it is
// generous: it holds on a machine busy with twice as much work as it has
// cores. A sanitizer slows the program under test several times over, and
// there every deadline is three times as long; MURMO_TEST_TIME_FACTOR (a
// number) sets the factor instead.

#include "sanitizerbuild.h"

#include <QString>
#include <QtGlobal>

namespace TestDeadlines {

inline double factor()
{
    bool ok = false;
    const double set = qEnvironmentVariable("MURMO_TEST_TIME_FACTOR").toDouble(&ok);
    if (ok && set > 0)
        return set;
#if defined(MURMO_ADDRESS_SANITIZER) || defined(MURMO_THREAD_SANITIZER)
    return 3;
#else
    return 1;
#endif
}

inline int scaled(int ms)
{
    return int(ms * factor());
}

} // namespace TestDeadlines
