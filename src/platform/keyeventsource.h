#pragma once

#include <functional>

// Watches one key of the keyboard anywhere on the desktop, by its hardware key
// code, without taking it from the application that has the focus.
class KeyEventSource
{
public:
    enum class Event {
        // The watch is in place: the server has taken its request for the
        // key's events, so every press and release from now on is reported.
        // Comes once after start(), before any other event.
        watching,
        pressed,  // the watched key went down (again, when the keyboard repeats it)
        released, // the watched key came up
        // Some other key went down while the watched key is held: with Right
        // Alt as AltGr that is the user typing a character. Which key it was
        // is never looked at beyond that, never kept and never logged.
        otherKeyPressed,
        // The watch lost its connection to the desktop: nothing is seen until
        // `restored`, and a key held now has its release go unseen.
        lost,
        // The watch is back in place; a key still held from before it was
        // lost reports only its release.
        restored,
    };
    // Called on the source's own thread, in the order of the events.
    using Handler = std::function<void(Event event)>;

    virtual ~KeyEventSource() = default;

    // Begins watching `keyCode` and returns at once, without waiting for the
    // desktop: a press is heard only once the handler has had `watching`.
    // False when no watch could be begun (then the handler is never called).
    // A watch whose connection cannot be made yet, or is lost afterwards,
    // makes it by itself, for as long as it runs.
    virtual bool start(int keyCode, Handler handler) = 0;
    // Ends the watch and its thread. When it returns no handler call is still
    // running and none follows. Safe to call when nothing runs.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
