/*
 * Checks a JSON feed for a newer version, at most one request at a time, and on a timer while
 * automatic checks are on. The switch is kept in a preferences backend, by default an updates.json
 * file, and is read back at construction, defaulting to on. startCheck() sends the request,
 * onReplyFinished() turns the reply into an UpdateCheckResult and finishCheck() reports
 * availability and then the result. A set m_reply marks a check in flight and keeps
 * canCheckForUpdates() false.
 */
#include "settings/feedupdatebackend.h"

#include "common/murmologging.h"
#include "settings/jsonpreferencesbackend.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>

namespace {

const QString kAutomaticKey = QStringLiteral("automaticallyChecksForUpdates");

} // namespace

FeedUpdateBackend::FeedUpdateBackend(const QUrl &feedURL, const QString &publicKey, const QString &currentVersion,
                                     std::shared_ptr<PreferencesBackend> settings, QObject *parent)
    : UpdateBackend(parent)
    , m_feedURL(feedURL)
    , m_publicKey(publicKey)
    , m_currentVersion(currentVersion)
    , m_settings(settings ? std::move(settings)
                          : std::make_shared<JsonPreferencesBackend>(
                              JsonPreferencesBackend::standardFilePath(QStringLiteral("updates.json"))))
    , m_network(new QNetworkAccessManager(this))
{
    m_automaticallyChecks = m_settings->value(kAutomaticKey).readBool().value_or(true);
    // 24 hours in milliseconds, 86,400,000; a tick that comes while a check is running is skipped,
    // not queued.
    m_automaticTimer.setInterval(24 * 60 * 60 * 1000);
    connect(&m_automaticTimer, &QTimer::timeout, this, [this] {
        if (canCheckForUpdates())
            startCheck();
    });
    updateTimer();
}

FeedUpdateBackend::~FeedUpdateBackend()
{
    // A check still running ends silently: nobody is left to tell.
    if (m_reply) {
        // Disconnecting first keeps abort() from delivering finished to onReplyFinished on an
        // object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool FeedUpdateBackend::isAcceptableFeedURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    // Plain http only where nothing travels over a network.
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only a literal loopback address, IPv4 or IPv6, passes; any other host name parses to a null
    // address and is refused.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool FeedUpdateBackend::canCheckForUpdates() const
{
    return !m_reply && isAcceptableFeedURL(m_feedURL);
}

void FeedUpdateBackend::setAutomaticallyChecksForUpdates(bool enabled)
{
    m_automaticallyChecks = enabled;
    // Stored first, then the timer follows: switching off stops it, switching on restarts its
    // countdown from the full interval.
    m_settings->setValue(kAutomaticKey, PreferenceValue::boolean(enabled));
    updateTimer();
    emit automaticallyChecksForUpdatesChanged(enabled);
}

void FeedUpdateBackend::setAutomaticCheckInterval(int milliseconds)
{
    m_automaticTimer.setInterval(milliseconds);
    updateTimer();
}

void FeedUpdateBackend::updateTimer()
{
    if (m_automaticallyChecks && isAcceptableFeedURL(m_feedURL))
        m_automaticTimer.start();
    else
        m_automaticTimer.stop();
}

void FeedUpdateBackend::checkForUpdates()
{
    // An unacceptable address answers at once with an error result, so the caller who asked still
    // hears back.
    if (!isAcceptableFeedURL(m_feedURL)) {
        UpdateCheckResult result;
        result.currentVersion = m_currentVersion;
        result.errorDescription = QStringLiteral("The update feed address must use https.");
        qCWarning(lcUpdates).noquote() << "update check refused: the feed address is not https";
        emit updateCheckFinished(result);
        return;
    }
    // A request already running absorbs this call; its single result answers both.
    if (m_reply)
        return;
    startCheck();
}

void FeedUpdateBackend::startCheck()
{
    QNetworkRequest request(m_feedURL);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    // Never follow a redirect from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // Counted as data arrives, so an oversized feed is aborted mid-download instead of being
    // buffered whole.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    // m_reply is set by now, so availability drops to false until the reply finishes.
    emit canCheckForUpdatesChanged(false);
}

void FeedUpdateBackend::onReplyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // Cleared before finishCheck() so canCheckForUpdates() reports true again by the time the
    // result goes out.
    m_reply.clear();

    UpdateCheckResult result;
    result.currentVersion = m_currentVersion;
    // Reading one byte past the limit tells a body over the limit apart from one exactly at it.
    const QByteArray body = reply->read(maximumFeedBytes + 1);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (reply->error() != QNetworkReply::NoError) {
        // On a network error the size message is shown only when more than the limit was read,
        // otherwise the reply's own error text.
        result.errorDescription = body.size() > maximumFeedBytes ? QStringLiteral("The update feed is too large.")
                                                                 : reply->errorString();
    } else if (status != 200) {
        result.errorDescription = QStringLiteral("The update feed answered with status %1.").arg(status);
    } else if (body.size() > maximumFeedBytes) {
        result.errorDescription = QStringLiteral("The update feed is too large.");
    } else {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        const QString latest = document.isObject() ? document.object().value(QStringLiteral("version")).toString()
                                                   : QString();
        // A missing or non-numeric version gives a null number and a read error; only leading
        // numeric segments are kept.
        const QVersionNumber latestNumber = QVersionNumber::fromString(latest);
        if (parseError.error != QJsonParseError::NoError || latestNumber.isNull()) {
            result.errorDescription = QStringLiteral("The update feed could not be read.");
        } else {
            // Only the parsed number is shown or logged, never the feed's own text.
            result.latestVersion = latestNumber.toString();
            // Segments compare as numbers, so 1.10.0 is newer than 1.9.2; an equal or older feed
            // version counts as up to date.
            result.kind = latestNumber > QVersionNumber::fromString(m_currentVersion)
                              ? UpdateCheckResult::Kind::updateAvailable
                              : UpdateCheckResult::Kind::upToDate;
        }
    }

    if (result.kind == UpdateCheckResult::Kind::updateAvailable)
        qCInfo(lcUpdates).noquote() << "version" << result.latestVersion << "is available (running"
                          << m_currentVersion + ")";
    else if (result.kind == UpdateCheckResult::Kind::failed)
        qCWarning(lcUpdates).noquote() << "update check failed:" << result.errorDescription;
    finishCheck(result);
}

void FeedUpdateBackend::finishCheck(const UpdateCheckResult &result)
{
    // Availability goes out before the result, so a receiver handling the result can already start
    // another check.
    emit canCheckForUpdatesChanged(canCheckForUpdates());
    emit updateCheckFinished(result);
}
