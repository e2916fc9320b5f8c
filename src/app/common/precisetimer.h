#pragma once

#include <functional>

class QObject;

namespace PreciseTimer {

// Runs `fn` on `context`'s thread once `ms` milliseconds have passed, never
// earlier, and as soon after as the kernel wakes that thread: the deadline is
// a timerfd the event loop watches, not a poll time-out, which Qt rounds to
// whole milliseconds and so lets a short wait run up to a millisecond long.
// Nothing runs once `context` is gone. Falls back to a precise QTimer where
// the timer file cannot be made.
void singleShot(int ms, QObject *context, std::function<void()> fn);

} // namespace PreciseTimer
