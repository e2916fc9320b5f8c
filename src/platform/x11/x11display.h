#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

struct _XDisplay;

// A connection to the X server that we opened ourselves (the application's
// own belongs to Qt): closed when its owner goes, on every way out of a scope.
struct X11DisplayCloser
{
    void operator()(_XDisplay *display) const;
};
using X11DisplayConnection = std::unique_ptr<_XDisplay, X11DisplayCloser>;

// `name` as XOpenDisplay takes it (empty: $DISPLAY); null when the server
// cannot be reached.
//
// Xlib's answer to a broken connection is exit(), on whichever thread
// noticed it, while the other threads go on. Not for these connections: when
// the server goes away (killed, or ended with the session), the calls on
// them fail and return, and closing them is safe; what used them stops, and
// the application's own connection decides whether the process ends.
X11DisplayConnection openX11Display(const QByteArray &name);

// Whether a connection opened above has broken: Xlib found it closed or
// failing (the server went away, or another client ended this one with
// XKillClient). Nothing more comes through it.
bool isX11DisplayBroken(_XDisplay *display);

// Xlib has one handler for broken connections in the whole process (the
// last one set wins), and each connection has an exit handler that runs
// after it; both end the process unless set otherwise. Ours is set once,
// at the first of this call and openX11Display(), and tells three kinds of
// connection apart:
// - ours (openX11Display()): they survive, as said there;
// - the application's own, `application` (Qt's): handed on to the handler
//   that was there before ours, Qt's, which ends the application;
// - another's, which a library inside the process opened (a platform
//   theme, an input method): its loss is the library's affair and ends
//   nothing of ours when the library set an exit handler of its own on it
//   (XSetIOErrorExitHandler): the thread that noticed it returns into the
//   library. Left to Xlib's default, the thread would end the process as it
//   returns: it never does; `end` is run on the main thread instead (it is
//   expected to end the process), and the thread waits there for that end,
//   having let the broken connection go for the library's other threads.
// Until this is called every connection not ours goes to the handler before
// ours, as the application's does.
//
// A library that later sets a handler of its own for the process decides
// for every connection; one that hands on what is not its own keeps this in
// force.
void handleBrokenX11Connections(_XDisplay *application, std::function<void()> end);
