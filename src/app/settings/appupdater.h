#pragma once

#include "settings/updatebackend.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Connects the app to its update backend. Whether updates are configured is
// decided once, here: both the feed address and the public key must be
// non-empty texts. Without them there is no backend, every flag is false,
// checkForUpdates() does nothing and one line is logged:
//   "Murmo: MurmoUpdate updater disabled because MURMO_UPDATE_FEED_URL/MURMO_UPDATE_PUBLIC_KEY are missing."
//
// When configured, the two flags of the backend are mirrored here on a later
// turn of the event loop, and the user's automatic-check switch is written
// back to the backend the same way; a value equal to the last one written
// back is dropped, so the echo from the backend ends the loop.
//
// A flag assignment that changes the flag sends objectWillChange(), stores
// the value and then sends the flag's change signal; one that stores the
// value the flag already has sends nothing.
class AppUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)

public:
    using BackendFactory =
        std::function<std::unique_ptr<UpdateBackend>(const QUrl &feedURL, const QString &publicKey)>;

    // `info` is the update configuration (the two keys of UpdateConfiguration);
    // `makeBackend` builds the backend when configured (default: the feed check).
    explicit AppUpdater(const QVariantMap &info = UpdateConfiguration::applicationInfo(),
                        BackendFactory makeBackend = {}, QObject *parent = nullptr);
    ~AppUpdater() override;

    bool isConfigured() const { return m_isConfigured; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    void setAutomaticallyChecksForUpdates(bool value);

    // A user-initiated check; the outcome arrives as updateCheckFinished().
    // Does nothing when updates are not configured.
    void checkForUpdates();

    static bool isConfiguredBy(const QVariantMap &info);

signals:
    void objectWillChange();
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);
    // What a check found, for the app to tell the user (nothing is installed).
    void updateCheckFinished(const UpdateCheckResult &result);

private:
    void assignCanCheckForUpdates(bool value);

    bool m_isConfigured = false;
    bool m_canCheckForUpdates = false;
    bool m_automaticallyChecksForUpdates = true;
    std::unique_ptr<UpdateBackend> m_updaterController;
    // The write-back exists only when configured; it remembers the last value
    // it passed on to drop the backend's echo.
    bool m_writesBack = false;
    std::optional<bool> m_lastWrittenBack;
};
