#pragma once

#include <functional>

// Watches one key of the keyboard anywhere on the desktop, by its hardware key
// code, without taking it from the application that has the focus.
class KeyEventSource
{
public:
    // Called on the source's own thread, once per event of the watched key
    // (true for a press, false for a release), in the order of the events.
    using Handler = std::function<void(bool pressed)>;

    virtual ~KeyEventSource() = default;

    // Begins watching `keyCode`. Returns once the watch is in place, or false
    // when none could be set up (then the handler is never called).
    virtual bool start(int keyCode, Handler handler) = 0;
    // Ends the watch and its thread. When it returns no handler call is still
    // running and none follows. Safe to call when nothing runs.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
