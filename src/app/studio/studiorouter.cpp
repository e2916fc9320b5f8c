/*
 * Holds the Studio's current destination and brings the Studio window forward on request. open()
 * records the destination first, so the sidebar and pages follow it. It then asks the open-window
 * action to show the scene. Last, it searches the top-level widgets by title and restores, raises
 * and activates the first match.
 */
#include "studio/studiorouter.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

StudioRouter::StudioRouter(QObject *parent) : QObject(parent) {}

void StudioRouter::setDestination(StudioDestination destination)
{
    m_destination = destination;
    // Emitted even when the value is unchanged.
    emit destinationChanged(destination);
}

void StudioRouter::open(StudioDestination destination)
{
    setDestination(destination);
    if (m_openWindow)
        m_openWindow(MurmoWindowID::studio);
    // Without a QApplication, as in a core-only process, there are no widgets to bring forward.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isWindow() || !window->windowTitle().contains(studioWindowTitle()))
            continue;
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        if (!window->isVisible())
            window->show();
        window->raise();
        // A sheet in front of the window (the onboarding) is what takes the
        // keys: the window behind it refuses them while the sheet is up.
        QWidget *front = window;
        // Among the visible modal dialogs below the window, the last one found becomes the front.
        for (QDialog *sheet : window->findChildren<QDialog *>()) {
            if (sheet->isWindow() && sheet->isVisible() && sheet->windowModality() != Qt::NonModal)
                front = sheet;
        }
        if (front != window)
            front->raise();
        front->activateWindow();
        // Only the first matching window is handled.
        return;
    }
}
