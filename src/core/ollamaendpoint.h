#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The address of an Ollama server, as every user of it checks and extends it:
// the refiner, the reachability probe and the settings page.
//
// Usable means http or https (in any letter case) with a host and without a
// user name or password. Credentials in the address are refused rather than
// sent: Ollama has no login of its own, so they would only travel in clear
// over http and be shown back wherever the address is displayed.
class OllamaEndpoint
{
public:
    OllamaEndpoint() = delete;

    enum class Problem { none, notAUrl, unsupportedScheme, noHost, hasUserInfo };

    // The stored text read as a URL exactly as it stands (no trimming, no
    // scheme filled in); nothing when it is empty or does not parse.
    static std::optional<QUrl> parse(const QString &text);

    static Problem check(const QUrl &endpoint);
    static Problem check(const QString &text);
    static bool isUsable(const QUrl &endpoint) { return check(endpoint) == Problem::none; }

    // The endpoint for people to read: its absolute text without any user
    // name or password.
    static QString displayText(const QUrl &endpoint);

    // The endpoint with one path component appended as a URL path is
    // extended: exactly one "/" between the endpoint's own path (kept, so a
    // prefix such as /proxy stays) and the component; query kept.
    static QUrl appending(const QUrl &endpoint, const QString &component);
    static QUrl generateURL(const QUrl &endpoint) { return appending(endpoint, QStringLiteral("api/generate")); }
    static QUrl tagsURL(const QUrl &endpoint) { return appending(endpoint, QStringLiteral("api/tags")); }

    // Whether the host is this machine ("localhost" or a loopback address),
    // so nothing said leaves it.
    static bool isLoopback(const QUrl &endpoint);
    // Whether what is said would cross the network unencrypted: plain http
    // to a host other than this machine.
    static bool travelsInClear(const QUrl &endpoint);
};
