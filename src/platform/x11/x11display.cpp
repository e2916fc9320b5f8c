#include "platform/x11/x11display.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex g_lock;
// Connections opened here that are still open, and those of them that broke.
std::vector<Display *> g_ours;
std::vector<Display *> g_broken;
// The handler that was in place before ours (Qt's, for its own connection).
XIOErrorHandler g_previous = nullptr;

bool isOurs(Display *display)
{
    std::lock_guard lock(g_lock);
    return std::find(g_ours.begin(), g_ours.end(), display) != g_ours.end();
}

// Called by Xlib, on the thread whose call found the connection broken.
int onBrokenConnection(Display *display)
{
    if (isOurs(display)) {
        std::lock_guard lock(g_lock);
        g_broken.push_back(display);
        return 0;
    }
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_lock);
        previous = g_previous;
    }
    return previous ? previous(display) : 0;
}

void stayAfterBrokenConnection(Display *, void *) {}

} // namespace

void X11DisplayCloser::operator()(_XDisplay *display) const
{
    if (!display)
        return;
    XCloseDisplay(display);
    std::lock_guard lock(g_lock);
    g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), display), g_ours.end());
    g_broken.erase(std::remove(g_broken.begin(), g_broken.end(), display), g_broken.end());
}

bool isX11DisplayBroken(_XDisplay *display)
{
    std::lock_guard lock(g_lock);
    return std::find(g_broken.begin(), g_broken.end(), display) != g_broken.end();
}

X11DisplayConnection openX11Display(const QByteArray &name)
{
    Display *display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return X11DisplayConnection();
    {
        std::lock_guard lock(g_lock);
        g_ours.push_back(display);
        // The handler is process-wide, and whoever opens a connection after
        // us (Qt, in a test that starts it later) may have set its own.
        const XIOErrorHandler current = XSetIOErrorHandler(onBrokenConnection);
        if (current != onBrokenConnection)
            g_previous = current;
    }
    // libX11 1.7 and later; the build asks for it.
    XSetIOErrorExitHandler(display, stayAfterBrokenConnection, nullptr);
    return X11DisplayConnection(display);
}
