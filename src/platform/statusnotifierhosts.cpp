/*
 * Tracks whether a StatusNotifierWatcher on the given bus reports a registered host, keeping the
 * answer in m_available. The constructor asks once and blocks for at most a second. After that,
 * the watcher's appearance and its StatusNotifierHostRegistered signal each trigger an
 * asynchronous Properties.Get through askWatcher(false), and its disappearance clears the flag at
 * once. setAvailable() is the only place the flag changes, so availableChanged fires only on a
 * real change.
 */
#include "platform/statusnotifierhosts.h"

#include "platform/platformlogging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// The start decides on this answer; a watcher that hangs must not hold it up.
constexpr int kFirstAnswerTimeoutMs = 1000;

// An error reply, or one without arguments, counts as no host. Properties.Get wraps its value in a
// D-Bus variant, so the QDBusVariant is unwrapped before toBool(); a bare value is read as it is.
bool hostRegistered(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QVariant value = reply.arguments().constFirst();
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toBool();
}
} // namespace

StatusNotifierHosts::StatusNotifierHosts(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Without a bus connection nothing is watched, and isAvailable() stays false for good.
    if (!m_bus.isConnected())
        return;
    qRegisterMetaType<QDBusVariant>();
    m_watcher = new QDBusServiceWatcher(kService, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration
                                            | QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { askWatcher(false); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { setAvailable(false); });
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
                  SLOT(onHostRegistered()));
    askWatcher(true);
}

void StatusNotifierHosts::onHostRegistered()
{
    askWatcher(false);
}

void StatusNotifierHosts::askWatcher(bool waitForAnswer)
{
    QDBusConnectionInterface *daemon = m_bus.interface();
    // On the first, blocking ask, a watcher absent from the bus already means no host, so the call
    // that could only fail or time out is skipped.
    if (waitForAnswer && daemon && !daemon->isServiceRegistered(kService).value())
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    if (waitForAnswer) {
        setAvailable(hostRegistered(m_bus.call(get, QDBus::Block, kFirstAnswerTimeoutMs)));
        return;
    }
    // Later asks do not block the event loop; the pending-call watcher deletes itself once its
    // answer is handled.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        setAvailable(hostRegistered(call->reply()));
    });
}

void StatusNotifierHosts::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    qCDebug(lcPlatform) << "StatusNotifierItem host" << (available ? "present" : "gone");
    emit availableChanged(available);
}
