#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusPendingCallWatcher;
class QDBusVariant;

// The desktop's light/dark preference as the freedesktop settings portal
// publishes it ("org.freedesktop.appearance" / "color-scheme"), read once and
// followed while the portal announces changes. Without a portal the
// preference stays `none`.
class ColorSchemePortal : public QObject
{
    Q_OBJECT

public:
    // The portal's own values: 0 no preference, 1 prefers dark, 2 prefers light.
    enum class Preference { none, dark, light };
    Q_ENUM(Preference)

    explicit ColorSchemePortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    Preference preference() const { return m_preference; }

    // The portal's value (uint32, possibly wrapped in variants); anything
    // other than 1 or 2 states no preference.
    static Preference preferenceFromValue(const QVariant &value);

signals:
    void preferenceChanged(ColorSchemePortal::Preference preference);

private slots:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read();
    void onReadFinished(QDBusPendingCallWatcher *watcher, bool fallbackToRead);
    void setPreference(Preference preference);

    QDBusConnection m_bus;
    Preference m_preference = Preference::none;
};
