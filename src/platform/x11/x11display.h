#pragma once

#include <QByteArray>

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
