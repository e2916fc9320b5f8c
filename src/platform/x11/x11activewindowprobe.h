#pragma once

#include "platform/activewindowprobe.h"

struct xcb_connection_t;

// EWMH _NET_ACTIVE_WINDOW when a window manager publishes it, else the input
// focus. The name is the WM_CLASS class; the desktop id comes from
// _GTK_APPLICATION_ID or _KDE_NET_WM_DESKTOP_FILE, else the WM_CLASS instance.
//
// Asks over XCB, where each request answers with its own error: the window
// asked about can vanish at any moment, and no process-wide Xlib error
// handler is swapped while other threads (the global key's) use Xlib.
class X11ActiveWindowProbe : public ActiveWindowProbe
{
public:
    // `connection` is the application's own; it must outlive this object.
    explicit X11ActiveWindowProbe(xcb_connection_t *connection);
    std::optional<ActiveWindowInfo> activeWindow() const override;

private:
    xcb_connection_t *m_connection;
};
