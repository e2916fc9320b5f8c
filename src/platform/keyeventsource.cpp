/*
 * Headless key source: nothing ever starts, runs or reports a key.
 */
#include "keyeventsource.h"

bool HeadlessKeyEventSource::start(int, Handler)
{
    return false;
}

void HeadlessKeyEventSource::stop() {}

bool HeadlessKeyEventSource::isRunning() const
{
    return false;
}
