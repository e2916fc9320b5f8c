#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

// The StatusNotifierItem half of the tray question: whether the session bus
// has an org.kde.StatusNotifierWatcher that reports a registered host (a
// watcher without a host shows nothing, and Qt then falls back to XEmbed).
// Asked once at construction, with a short time-out, then followed through
// the watcher's coming and going and its StatusNotifierHostRegistered signal.
class StatusNotifierHosts : public QObject
{
    Q_OBJECT

public:
    explicit StatusNotifierHosts(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool isConnected() const { return m_bus.isConnected(); }
    bool isAvailable() const { return m_available; }

signals:
    void availableChanged(bool available);

private slots:
    void onHostRegistered();

private:
    void askWatcher(bool waitForAnswer);
    void setAvailable(bool available);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_available = false;
};
