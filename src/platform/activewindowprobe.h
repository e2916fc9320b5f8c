#pragma once

#include <QRect>
#include <QString>

#include <optional>

// The application that has the keyboard focus, as far as the desktop tells it.
// The window title is never read: it can hold private text.
struct ActiveWindowInfo
{
    QString name;      // WM_CLASS class, untrimmed
    QString desktopId; // the application's desktop id, else the WM_CLASS instance; may be empty
    QString instance;  // WM_CLASS instance (the program's own name for itself); may be empty
    bool ownWindow = false; // a window of this very process
    // The window itself (an X window id), 0 when the desktop does not say:
    // what it asks for through the selections comes from its program.
    quint64 windowId = 0;
};

class ActiveWindowProbe
{
public:
    virtual ~ActiveWindowProbe() = default;
    // Nothing when no window has the focus or the desktop cannot say.
    virtual std::optional<ActiveWindowInfo> activeWindow() const = 0;
    // Where the window with the keyboard focus lies on the desktop, in the
    // display server's own pixels (a window manager's frame left out).
    // Nothing when no window has the focus or the desktop cannot say.
    virtual std::optional<QRect> activeWindowFrame() const { return std::nullopt; }
};
