/*
 * Decides whether the application looks light or dark and publishes the result. The settings
 * portal's stated preference wins; otherwise the lightness of the desktop palette's window colour
 * decides. The constructor connects the portal's preferenceChanged signal and an application-wide
 * palette-change filter to recompute, then runs it once so m_scheme is settled before anyone reads
 * it.
 */
#include "design/systemcolorscheme.h"

#include "design/murmopalette.h"
#include "platform/colorschemeportal.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

namespace {

// The portal's "none" yields no value, so recompute falls back to the palette's answer.
std::optional<AppColorScheme> toScheme(ColorSchemePortal::Preference preference)
{
    switch (preference) {
    case ColorSchemePortal::Preference::dark: return AppColorScheme::dark;
    case ColorSchemePortal::Preference::light: return AppColorScheme::light;
    case ColorSchemePortal::Preference::none: break;
    }
    return std::nullopt;
}

} // namespace

SystemColorScheme::SystemColorScheme(QDBusConnection bus, bool feedPalette, QObject *parent)
    : QObject(parent)
    , m_portal(new ColorSchemePortal(bus, this))
    , m_feedPalette(feedPalette)
{
    // Without an application object, palette changes are never seen; portal changes still arrive
    // through the signal.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    connect(m_portal, &ColorSchemePortal::preferenceChanged, this, &SystemColorScheme::recompute);
    recompute();
}

SystemColorScheme *SystemColorScheme::ensureStarted()
{
    // The QPointer reads null once the application deletes the follower, so a later call builds a
    // new one instead of returning a dangling pointer.
    static QPointer<SystemColorScheme> instance;
    if (!instance && QCoreApplication::instance())
        instance = new SystemColorScheme(QDBusConnection::sessionBus(), true, QCoreApplication::instance());
    return instance;
}

std::optional<AppColorScheme> SystemColorScheme::portalPreference() const
{
    return toScheme(m_portal->preference());
}

std::optional<AppColorScheme> SystemColorScheme::schemeFromPortalValue(const QVariant &value)
{
    return toScheme(ColorSchemePortal::preferenceFromValue(value));
}

AppColorScheme SystemColorScheme::schemeFromPalette(const QPalette &palette)
{
    // lightnessF runs from 0 to 1: a window colour of lightness 0.2 gives dark, and 0.5 or more
    // gives light.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5
        ? AppColorScheme::dark
        : AppColorScheme::light;
}

bool SystemColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        recompute();
    return QObject::eventFilter(watched, event);
}

void SystemColorScheme::recompute()
{
    // While Murmo's own palette is installed, reading it would make the scheme follow itself, so
    // the desktop's last-seen answer in m_paletteScheme is kept.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && !MurmoPalette::applicationPaletteIsOwn())
        m_paletteScheme = schemeFromPalette(QGuiApplication::palette());
    AppColorScheme scheme = m_paletteScheme;
    if (const auto portal = portalPreference())
        scheme = *portal;
    // MurmoPalette is fed on every recompute, even when the scheme is unchanged.
    if (m_feedPalette)
        MurmoPalette::setSystemColorScheme(scheme);
    // Palette events that lead to the same scheme emit nothing.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit colorSchemeChanged(scheme);
}
