/*
 * Keeps the desktop's light/dark preference by asking the settings portal over D-Bus for the
 * appearance color-scheme key. The constructor first subscribes to the portal's SettingChanged
 * signal and then starts an asynchronous ReadOne. If ReadOne fails with any error other than
 * NotFound, one retry goes out with the older Read. Read replies and change signals both pass
 * through preferenceFromValue and then setPreference, which emits preferenceChanged only when the
 * value really differs. With no connected bus nothing is asked, and the preference stays none.
 */
#include "platform/colorschemeportal.h"

#include "platform/platformlogging.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
} // namespace

ColorSchemePortal::ColorSchemePortal(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // A disconnected bus gets no subscription and no read, so preference() stays none and
    // preferenceChanged never fires.
    if (!m_bus.isConnected())
        return;
    // The slot's signature names QDBusVariant: QtDBus refuses the connection
    // (it returns false, and no change ever arrives) unless the type is
    // registered in this process, which nothing else here may have done.
    qRegisterMetaType<QDBusVariant>();
    // The subscription comes before the first read, so a change made while that read is still in
    // flight is still heard.
    const bool followed = m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                                        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    if (!followed)
        qCWarning(lcPlatform).noquote() << "the desktop's light/dark changes cannot be followed:"
                                        << m_bus.lastError().message();
    // Starts the asynchronous read; the answer comes later through onReadFinished.
    read();
}

ColorSchemePortal::Preference ColorSchemePortal::preferenceFromValue(const QVariant &value)
{
    QVariant v = value;
    // "Read" answers a variant inside a variant; "ReadOne" and the signal one.
    for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>()
         && v.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    // A value that is not numeric fails the conversion and counts as no preference.
    const uint scheme = v.toUInt(&ok);
    if (!ok)
        return Preference::none;
    if (scheme == 1)
        return Preference::dark;
    if (scheme == 2)
        return Preference::light;
    return Preference::none;
}

void ColorSchemePortal::read()
{
    // ReadOne (portal version 2) first; older portals only have Read.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ReadOne"));
    call << kNamespace << kKey;
    // The 3000 ms timeout turns a silent portal into an error reply. The watcher is a child of
    // this object, so a reply arriving after destruction reaches nothing.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *w) { onReadFinished(w, true); });
}

void ColorSchemePortal::onReadFinished(QDBusPendingCallWatcher *watcher, bool fallbackToRead)
{
    // deleteLater waits for the event loop, so the reply can still be read in this call.
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // NotFound means the portal has no such key, so Read would fail too. Because the retry
        // passes false, at most one fallback is ever made.
        if (fallbackToRead && reply.errorName() != QLatin1String("org.freedesktop.portal.Error.NotFound")) {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
            call << kNamespace << kKey;
            auto *next = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
            connect(next, &QDBusPendingCallWatcher::finished, this,
                    [this](QDBusPendingCallWatcher *w) { onReadFinished(w, false); });
        }
        return;
    }
    // An empty reply leaves the current preference untouched.
    if (reply.arguments().isEmpty())
        return;
    setPreference(preferenceFromValue(reply.arguments().constFirst()));
}

void ColorSchemePortal::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    // The signal fires for every portal setting; only the color-scheme key matters here.
    if (nameSpace != kNamespace || key != kKey)
        return;
    setPreference(preferenceFromValue(value.variant()));
}

void ColorSchemePortal::setPreference(Preference preference)
{
    // Equal values are dropped: a read reply and a signal that both say dark emit only once.
    if (preference == m_preference)
        return;
    m_preference = preference;
    emit preferenceChanged(preference);
}
