#pragma once

#include "platform/activewindowprobe.h"

struct _XDisplay;

// EWMH _NET_ACTIVE_WINDOW when a window manager publishes it, else the input
// focus. The name is the WM_CLASS class; the desktop id comes from
// _GTK_APPLICATION_ID or _KDE_NET_WM_DESKTOP_FILE, else the WM_CLASS instance.
class X11ActiveWindowProbe : public ActiveWindowProbe
{
public:
    explicit X11ActiveWindowProbe(_XDisplay *display);
    std::optional<ActiveWindowInfo> activeWindow() const override;

private:
    _XDisplay *m_display;
};
