#pragma once

#include "common/appappearance.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class ColorSchemePortal;

// Follows the desktop's light/dark preference while the application runs:
// the settings portal's "color-scheme" when it states a preference, else the
// lightness of the desktop's palette's window colour: the application
// palette's, as long as it is not Murmo's own (MurmoAppStyle), and once it
// is, the desktop's as it was last seen. Qt 6.4 offers no colour-scheme API
// of its own.
class SystemColorScheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AppColorScheme colorScheme READ colorScheme NOTIFY colorSchemeChanged)

public:
    // `feedPalette`: also hand every change to MurmoPalette::setSystemColorScheme.
    explicit SystemColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
                               bool feedPalette = true, QObject *parent = nullptr);

    // The application's one follower, feeding MurmoPalette; made on first
    // call (after the QGuiApplication), lives as long as the application.
    static SystemColorScheme *ensureStarted();

    AppColorScheme colorScheme() const { return m_scheme; }
    // What the portal said last: absent while it has not answered, when it
    // has no preference or when there is no portal.
    std::optional<AppColorScheme> portalPreference() const;

    // The portal's value (uint32, possibly wrapped in variants): 1 prefers
    // dark, 2 prefers light, anything else states no preference.
    static std::optional<AppColorScheme> schemeFromPortalValue(const QVariant &value);
    // Dark when the window colour is darker than mid grey.
    static AppColorScheme schemeFromPalette(const QPalette &palette);

signals:
    void colorSchemeChanged(AppColorScheme scheme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recompute();

    ColorSchemePortal *m_portal;
    bool m_feedPalette;
    // What the desktop's palette says, read while it was the application's.
    AppColorScheme m_paletteScheme = AppColorScheme::light;
    AppColorScheme m_scheme = AppColorScheme::light;
};
