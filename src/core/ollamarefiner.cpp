/*
 * Posts one non-streaming generate request to the configured Ollama endpoint and waits for it in a
 * local event loop on the calling thread. An idle timer that every sign of progress restarts and a
 * total timer that nothing restarts each abort the reply, as does a cancellation, and the abort
 * ends the loop. The outcome is then sorted in a fixed order: cancellation, time-out, HTTP status,
 * size limit, network error, then the JSON body's response string.
 */
#include "core/ollamarefiner.h"

#include "core/boundedreplybody.h"
#include "core/cancellation.h"
#include "core/ollamaendpoint.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cmath>

OllamaRefiner::OllamaRefiner(const OllamaConfiguration &config, std::shared_ptr<const Cancellation> cancellation)
    : m_config(config), m_cancellation(std::move(cancellation))
{
}

double OllamaRefiner::effectiveTimeout(double configuredTimeout)
{
    // Written as not-greater-than-zero so NaN, which fails every comparison, also lands here: -5
    // and NaN give 1, 30 gives 30, infinity gives 600.
    if (!(configuredTimeout > 0))
        return minimumTimeout;
    return std::min(configuredTimeout, maximumTimeout);
}

QString OllamaRefiner::refine(const QString &text) const
{
    if (!OllamaEndpoint::isUsable(m_config.endpoint))
        throw TextRefinerError::serviceUnavailable(
            QStringLiteral("The Ollama endpoint must be an http or https address with a host and no user name."));

    // A refiner built without a cancellation is never cancelled.
    const auto cancelled = [this] { return m_cancellation && m_cancellation->isCancelled(); };
    if (cancelled())
        throw TextRefinerError::serviceUnavailable(CancelledError().description());

    const double idleSeconds = effectiveTimeout(m_config.timeout);
    // Example: a configured 10 gives 10 s between data and 12 s for the whole exchange.
    const double totalSeconds = idleSeconds + 2.0;

    QNetworkAccessManager manager;
    QNetworkRequest request(OllamaEndpoint::generateURL(m_config.endpoint));
    // Redirects are followed only to the same scheme, host and port as the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{
        {QStringLiteral("model"), m_config.model},
        {QStringLiteral("system"), m_config.systemPrompt},
        {QStringLiteral("prompt"), text},
        {QStringLiteral("stream"), false},
    };

    QEventLoop loop;
    QNetworkReply *reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    BoundedReplyBody replyBody(reply, maxReplyBytes);
    // Gone before `replyBody`, so no signal of the reply reaches it late.
    const std::unique_ptr<QNetworkReply> owned(reply);

    bool timedOut = false;
    QTimer idleTimer;
    idleTimer.setSingleShot(true);
    // The clamp keeps the millisecond count inside int; effectiveTimeout already caps the idle
    // wait at 600000 ms.
    idleTimer.setInterval(int(std::min(idleSeconds * 1000.0, 2.0e9)));
    QTimer totalTimer;
    totalTimer.setSingleShot(true);
    totalTimer.setInterval(int(std::min(totalSeconds * 1000.0, 2.0e9)));
    auto expire = [&] {
        timedOut = true;
        reply->abort();
    };
    QObject::connect(&idleTimer, &QTimer::timeout, &loop, expire);
    QObject::connect(&totalTimer, &QTimer::timeout, &loop, expire);
    // Any progress in either direction counts as data arriving.
    auto progressed = [&] { idleTimer.start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, progressed);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, progressed);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, progressed);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Delivered on this thread, into the loop below.
    bool stopped = false;
    if (m_cancellation) {
        QObject::connect(m_cancellation.get(), &Cancellation::cancelled, &loop, [&] {
            stopped = true;
            reply->abort();
        });
    }
    idleTimer.start();
    totalTimer.start();
    // Checked again after connecting, so a cancel between the first check and the connect is not
    // missed; a reply already finished needs no loop.
    if (cancelled())
        stopped = true;
    else if (!reply->isFinished())
        loop.exec();
    idleTimer.stop();
    totalTimer.stop();

    // When both fired, cancellation wins over the time-out.
    if (stopped)
        throw TextRefinerError::serviceUnavailable(CancelledError().description());
    if (timedOut)
        throw TextRefinerError::timeout();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means no HTTP response arrived; the reply's error text is used when
    // there is one.
    if (!statusAttribute.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw TextRefinerError::serviceUnavailable(reply->errorString());
        throw TextRefinerError::serviceUnavailable(QStringLiteral("Ollama returned status -1"));
    }
    const int status = statusAttribute.toInt();
    if (status != 200)
        throw TextRefinerError::serviceUnavailable(QStringLiteral("Ollama returned status ") + QString::number(status));
    // The status is judged before the size, so a non-200 answer is reported by its status even
    // when oversized; 4 MB shows as 4.
    if (replyBody.exceeded())
        throw TextRefinerError::refinementFailed(
            QStringLiteral("Ollama's reply is larger than %1 MB").arg(maxReplyBytes / (1024 * 1024)));
    if (reply->error() != QNetworkReply::NoError)
        throw TextRefinerError::serviceUnavailable(reply->errorString());

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(replyBody.take(), &parseError);
    // A body that is not a JSON object yields an undefined value, which fails the string test
    // below.
    const QJsonValue response = document.isObject() ? document.object().value(QStringLiteral("response")) : QJsonValue();
    if (parseError.error != QJsonParseError::NoError || !response.isString())
        throw TextRefinerError::refinementFailed(QStringLiteral("Could not parse Ollama response"));

    const QString answer = response.toString().trimmed();
    // An empty or all-whitespace answer gives back the input text unchanged.
    if (answer.isEmpty())
        return text;
    return answer;
}
