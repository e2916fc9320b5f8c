#pragma once

#include "settings/preferencesbackend.h"
#include "settings/updatebackend.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// The configured update backend: it fetches a small JSON feed
// ({"version": "1.4.0"}) and reports whether that version is newer than the
// running one. It never downloads or runs anything, so nothing it reads can
// change the program; the worst a forged feed can do is announce a version.
//
// The feed must be https, or plain http on the loopback address. Replies are
// capped in size and time. The automatic-check setting is kept in its own
// preferences (default "<XDG config>/Murmo/updates.json").
class FeedUpdateBackend : public UpdateBackend
{
    Q_OBJECT
public:
    static constexpr qint64 maximumFeedBytes = 64 * 1024;
    static constexpr int transferTimeoutMs = 30 * 1000;

    FeedUpdateBackend(const QUrl &feedURL, const QString &publicKey, const QString &currentVersion,
                      std::shared_ptr<PreferencesBackend> settings = {}, QObject *parent = nullptr);
    ~FeedUpdateBackend() override;

    bool canCheckForUpdates() const override;
    bool automaticallyChecksForUpdates() const override { return m_automaticallyChecks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    void checkForUpdates() override;

    // How often automatic checks run (default one day); the first runs one
    // interval after start-up or after the setting is turned on.
    void setAutomaticCheckInterval(int milliseconds);

    // Whether the backend accepts this feed address at all.
    static bool isAcceptableFeedURL(const QUrl &url);

private:
    void startCheck();
    void finishCheck(const UpdateCheckResult &result);
    void onReplyFinished(QNetworkReply *reply);
    void updateTimer();

    QUrl m_feedURL;
    QString m_publicKey;
    QString m_currentVersion;
    std::shared_ptr<PreferencesBackend> m_settings;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_automaticTimer;
    bool m_automaticallyChecks = true;
};
