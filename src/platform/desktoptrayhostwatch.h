#pragma once

#include "platform/trayhostwatch.h"

class StatusNotifierHosts;
class X11TrayManagerSelection;

// The tray hosts of this session: the StatusNotifierItem host on the session
// bus and, on X11, the XEmbed tray manager; either one will do. Without
// either half (offscreen, no bus) no host can ever come.
class DesktopTrayHostWatch : public TrayHostWatch
{
    Q_OBJECT

public:
    // Takes either half (or none) as a child.
    DesktopTrayHostWatch(StatusNotifierHosts *statusNotifier, X11TrayManagerSelection *xembed,
                         QObject *parent = nullptr);

    bool isAvailable() const override { return m_available; }
    bool canAppear() const override;

private:
    void recompute();

    StatusNotifierHosts *m_statusNotifier;
    X11TrayManagerSelection *m_xembed;
    bool m_available = false;
};
