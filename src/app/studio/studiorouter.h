#pragma once

#include "studio/studiodestination.h"

#include <QObject>
#include <QString>

#include <functional>

// The ids of the application's window scenes.
namespace MurmoWindowID {
// The Studio window; it is a single window, made once and then reused.
inline const QString studio = QStringLiteral("studio-window");
} // namespace MurmoWindowID

// The page the Studio shows. One router per process, made by the application
// object and handed to the Studio window, the tray popup and the menu
// commands; used on the main thread only.
//
// Every assignment of `destination` is published, also one of the value it
// already holds: a view that follows it may take the repeat as a request to
// come forward, never as a reason to rebuild what it shows.
class StudioRouter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(StudioDestination destination READ destination WRITE setDestination NOTIFY destinationChanged)

public:
    // Shows the window scene of the given id, making it when it is closed.
    using OpenWindowAction = std::function<void(const QString &windowID)>;

    // The title the Studio window carries in every language; open() finds the
    // window by it.
    static QString studioWindowTitle() { return QStringLiteral("Murmo Studio"); }

    explicit StudioRouter(QObject *parent = nullptr);

    StudioDestination destination() const { return m_destination; }
    void setDestination(StudioDestination destination);

    // The action open() uses to show the Studio window scene; the application
    // object sets it once.
    void setOpenWindowAction(OpenWindowAction action) { m_openWindow = std::move(action); }

    // Sets the destination, shows the Studio window through the open-window
    // action, then brings the first window whose title contains "Murmo
    // Studio" forward: restored when minimised, raised and asked to become
    // the active window (on X11 a _NET_ACTIVE_WINDOW request the window
    // manager may refuse). Never fails: without such a window only the
    // destination changes.
    void open(StudioDestination destination);

signals:
    void destinationChanged(StudioDestination destination);

private:
    StudioDestination m_destination = StudioDestination::commandCenter;
    OpenWindowAction m_openWindow;
};
