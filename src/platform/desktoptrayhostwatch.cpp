/*
 * Merges two optional tray-host detectors into one flag, which is true while either of them
 * reports a host. The constructor makes each given detector its child, routes its change signal to
 * recompute, and sets the first flag without emitting. After that, recompute emits
 * availableChanged only on a real change.
 */
#include "platform/desktoptrayhostwatch.h"

#include "platform/statusnotifierhosts.h"
#include "platform/x11/x11traymanagerselection.h"

DesktopTrayHostWatch::DesktopTrayHostWatch(StatusNotifierHosts *statusNotifier, X11TrayManagerSelection *xembed,
                                           QObject *parent)
    : TrayHostWatch(parent)
    , m_statusNotifier(statusNotifier)
    , m_xembed(xembed)
{
    if (m_statusNotifier) {
        m_statusNotifier->setParent(this);
        connect(m_statusNotifier, &StatusNotifierHosts::availableChanged, this, &DesktopTrayHostWatch::recompute);
    }
    if (m_xembed) {
        m_xembed->setParent(this);
        connect(m_xembed, &X11TrayManagerSelection::availableChanged, this, &DesktopTrayHostWatch::recompute);
    }
    // The starting value is set silently, because no one can be listening during construction.
    m_available = (m_statusNotifier && m_statusNotifier->isAvailable()) || (m_xembed && m_xembed->isAvailable());
}

bool DesktopTrayHostWatch::canAppear() const
{
    // A present XEmbed half always counts, while the StatusNotifierItem half counts only when its
    // bus is connected.
    return m_xembed || (m_statusNotifier && m_statusNotifier->isConnected());
}

void DesktopTrayHostWatch::recompute()
{
    const bool available =
        (m_statusNotifier && m_statusNotifier->isAvailable()) || (m_xembed && m_xembed->isAvailable());
    if (available == m_available)
        return;
    m_available = available;
    emit availableChanged(available);
}
