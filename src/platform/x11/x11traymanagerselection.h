#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

struct xcb_connection_t;

// The XEmbed half of the tray question: whether an X client (a panel's tray,
// trayer, stalonetray, ...) owns the "_NET_SYSTEM_TRAY_S<screen>" selection.
// A manager that starts later announces itself with a MANAGER client message
// on the root window, which Qt's connection already receives; one that ends
// destroys the window that owned the selection. Both are read from the
// application's own connection, so nothing here runs until the X server says
// something.
class X11TrayManagerSelection : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // `connection` is the application's own; it must outlive this object.
    X11TrayManagerSelection(xcb_connection_t *connection, int screen, QObject *parent = nullptr);
    ~X11TrayManagerSelection() override;

    bool isAvailable() const { return m_owner != 0; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void availableChanged(bool available);

private:
    void lookUpOwner();

    xcb_connection_t *m_connection;
    uint32_t m_root = 0;
    uint32_t m_selection = 0;
    uint32_t m_manager = 0;
    uint32_t m_owner = 0;
};
