#pragma once

#include <QObject>

// Whether the desktop has a system tray host that can show an icon: a
// StatusNotifierItem host registered with the session bus's
// org.kde.StatusNotifierWatcher, or an XEmbed tray manager owning the
// "_NET_SYSTEM_TRAY_S<screen>" selection of the X display. Debian's default
// GNOME session has neither (its AppIndicator extension brings both).
//
// Qt's own QSystemTrayIcon::isSystemTrayAvailable() settles the D-Bus half
// once per process, the first time it is asked: ask this instead, and make a
// QSystemTrayIcon only once a host is there.
class TrayHostWatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isAvailable() const = 0;
    // Whether a host could show up later in this session at all (false
    // without a display or a session bus).
    virtual bool canAppear() const = 0;

signals:
    // A host came (or the last one went).
    void availableChanged(bool available);
};
