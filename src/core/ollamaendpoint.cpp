/*
 * Reads, judges and extends Ollama server addresses; checking a text parses it first and gives
 * notAUrl when nothing parses, then applies the same tests as for a URL.
 */
#include "core/ollamaendpoint.h"

#include <QHostAddress>

std::optional<QUrl> OllamaEndpoint::parse(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // StrictMode refuses malformed text instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

OllamaEndpoint::Problem OllamaEndpoint::check(const QUrl &endpoint)
{
    if (!endpoint.isValid() || endpoint.isEmpty())
        return Problem::notAUrl;
    const QString scheme = endpoint.scheme().toLower();
    // Lower-cased first, so HTTPS passes too.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return Problem::unsupportedScheme;
    if (endpoint.host().isEmpty())
        return Problem::noHost;
    // A password with no user name is refused as well.
    if (!endpoint.userName().isEmpty() || !endpoint.password().isEmpty())
        return Problem::hasUserInfo;
    return Problem::none;
}

OllamaEndpoint::Problem OllamaEndpoint::check(const QString &text)
{
    const std::optional<QUrl> url = parse(text);
    return url ? check(*url) : Problem::notAUrl;
}

QString OllamaEndpoint::displayText(const QUrl &endpoint)
{
    return endpoint.adjusted(QUrl::RemoveUserInfo).toString();
}

QUrl OllamaEndpoint::appending(const QUrl &endpoint, const QString &component)
{
    QUrl url = endpoint;
    QString path = url.path();
    // Example: path "" gives "/api/generate", "/proxy" gives "/proxy/api/generate", and "/proxy/"
    // gets no second slash.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + component);
    return url;
}

bool OllamaEndpoint::isLoopback(const QUrl &endpoint)
{
    const QString host = endpoint.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool OllamaEndpoint::travelsInClear(const QUrl &endpoint)
{
    return endpoint.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !isLoopback(endpoint);
}
