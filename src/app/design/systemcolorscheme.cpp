#include "systemcolorscheme.h"

#include "murmopalette.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
} // namespace

SystemColorScheme::SystemColorScheme(QDBusConnection bus, bool feedPalette, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_feedPalette(feedPalette)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    recompute();
    if (m_bus.isConnected()) {
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        readPortal();
    }
}

SystemColorScheme *SystemColorScheme::ensureStarted()
{
    static QPointer<SystemColorScheme> instance;
    if (!instance && QCoreApplication::instance())
        instance = new SystemColorScheme(QDBusConnection::sessionBus(), true, QCoreApplication::instance());
    return instance;
}

std::optional<AppColorScheme> SystemColorScheme::schemeFromPortalValue(const QVariant &value)
{
    QVariant v = value;
    // "Read" answers a variant inside a variant; "ReadOne" and the signal one.
    for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>()
         && v.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return AppColorScheme::dark;
    if (scheme == 2)
        return AppColorScheme::light;
    return std::nullopt;
}

AppColorScheme SystemColorScheme::schemeFromPalette(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5
        ? AppColorScheme::dark
        : AppColorScheme::light;
}

void SystemColorScheme::readPortal()
{
    // ReadOne (portal version 2) first; older portals only have Read.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("ReadOne"));
    call << kNamespace << kKey;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *w) { onReadFinished(w, true); });
}

void SystemColorScheme::onReadFinished(QDBusPendingCallWatcher *watcher, bool fallbackToRead)
{
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (fallbackToRead && reply.errorName() != QLatin1String("org.freedesktop.portal.Error.NotFound")) {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                               QStringLiteral("Read"));
            call << kNamespace << kKey;
            auto *next = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
            connect(next, &QDBusPendingCallWatcher::finished, this,
                    [this](QDBusPendingCallWatcher *w) { onReadFinished(w, false); });
        }
        return;
    }
    if (reply.arguments().isEmpty())
        return;
    m_portal = schemeFromPortalValue(reply.arguments().constFirst());
    recompute();
}

void SystemColorScheme::onSettingChanged(const QString &nameSpace, const QString &key,
                                         const QDBusVariant &value)
{
    if (nameSpace != kNamespace || key != kKey)
        return;
    m_portal = schemeFromPortalValue(value.variant());
    recompute();
}

bool SystemColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        recompute();
    return QObject::eventFilter(watched, event);
}

void SystemColorScheme::recompute()
{
    AppColorScheme scheme = AppColorScheme::light;
    if (m_portal)
        scheme = *m_portal;
    else if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        scheme = schemeFromPalette(QGuiApplication::palette());
    if (m_feedPalette)
        MurmoPalette::setSystemColorScheme(scheme);
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit colorSchemeChanged(scheme);
}
