#include "platform/x11/x11display.h"

#include <X11/Xlib.h>

void X11DisplayCloser::operator()(_XDisplay *display) const
{
    if (display)
        XCloseDisplay(display);
}

X11DisplayConnection openX11Display(const QByteArray &name)
{
    return X11DisplayConnection(XOpenDisplay(name.isEmpty() ? nullptr : name.constData()));
}
