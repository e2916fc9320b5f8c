#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// What one update check found.
struct UpdateCheckResult
{
    enum class Kind { upToDate, updateAvailable, failed };
    Kind kind = Kind::failed;
    QString currentVersion;
    QString latestVersion;      // as the feed states it; empty when the check failed
    QString errorDescription;   // why the check failed; empty otherwise
};

// The update framework as the app sees it: a flag that says whether a check
// can start now, the automatic-check setting, and a user-initiated check.
// A backend only ever checks a feed and reports what it found; it never
// downloads or runs anything.
class UpdateBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~UpdateBackend() override;

    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual void checkForUpdates() = 0;

signals:
    // Sent on every change of the flags, from any thread.
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);
    void updateCheckFinished(const UpdateCheckResult &result);
};

// Where the update configuration comes from: the two keys below, set at build
// time (cmake -DMURMO_UPDATE_FEED_URL=... -DMURMO_UPDATE_PUBLIC_KEY=...) or in
// the file "murmo-update.json" beside the executable, which wins when it
// holds them. The keys carry the build variables' names, so the log line and
// the Settings hint name what a user can actually set.
class UpdateConfiguration
{
public:
    static const QString &frameworkName();  // "MurmoUpdate"
    static const QString &feedURLKey();     // "MURMO_UPDATE_FEED_URL"
    static const QString &publicKeyKey();   // "MURMO_UPDATE_PUBLIC_KEY"

    // The configuration of this installation, as a dictionary of the keys above.
    static QVariantMap applicationInfo();
    // The same read from a given file over given build-time values.
    static QVariantMap infoFrom(const QString &configurationFile, const QString &builtInFeedURL,
                                const QString &builtInPublicKey);

    // The trimmed text of a key, or empty when it is absent or not text.
    static QString trimmedText(const QVariantMap &info, const QString &key);
};
