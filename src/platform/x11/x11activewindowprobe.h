#pragma once

#include "platform/activewindowprobe.h"

#include <array>
#include <cstdint>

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
    // Under a window manager two round trips: the active window, then its
    // place and size together.
    std::optional<QRect> activeWindowFrame() const override;

    // The atoms a probe asks about, in this order.
    enum Atom { netActiveWindow, netSupportingWmCheck, wmClass, utf8String, gtkApplicationId, kdeDesktopFile, atomCount };

private:
    // Whether the connection is usable and the atoms are known.
    bool ready() const;

    xcb_connection_t *m_connection;
    // Interned on the first probe, all at once: an atom never changes for
    // the life of the connection, and a probe then needs two round trips.
    mutable std::array<uint32_t, atomCount> m_atoms{};
    mutable bool m_haveAtoms = false;
};
