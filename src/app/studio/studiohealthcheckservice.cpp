/*
 * Checks whether this machine is ready to dictate and returns five localized rows: microphone,
 * accessibility, whisper binary, model file and the Ollama server. runChecks calls the five
 * injectable operations in that order on the calling thread. It stops at the Ollama row when
 * refinement is off or the endpoint is unusable, so every path still ends with exactly five items.
 * run copies the service onto a pool thread, and the rows go back through Workers::run. The
 * default probe performs a blocking GET with a deadline and a cancellation poll, and reads the
 * model list from a size-bounded body.
 */
#include "studio/studiohealthcheckservice.h"

#include "common/workers.h"
#include "core/boundedreplybody.h"
#include "core/ollamaendpoint.h"
#include "dictation/audiorecorder.h"
#include "platform/accessibilitytrust.h"
#include "platform/platformfactory.h"
#include "settings/l10n/l10n.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using Key = L10n::Key;

struct Check
{
    const char *id;
    Key title;
};

// runChecks addresses these entries by index (0 microphone through 4 ollama), so reordering them
// also reorders the rows and must be matched there.
constexpr Check checks[] = {
    {"microphone", Key::healthMicrophone}, {"accessibility", Key::healthAccessibility}, {"binary", Key::healthBinary},
    {"model", Key::healthModel},           {"ollama", Key::healthOllama},
};

// The string overload takes the hint as given, for paths and endpoint text that must not be
// translated.
HealthCheckItem item(const Check &check, AppLanguage language, HealthCheckStatus status, Key message,
                     const QString &hint)
{
    return {QString::fromLatin1(check.id), L10n::text(check.title, language), status, L10n::text(message, language),
            hint};
}

HealthCheckItem item(const Check &check, AppLanguage language, HealthCheckStatus status, Key message, Key hint)
{
    return item(check, language, status, message, L10n::text(hint, language));
}

bool isCancelled(const HealthRunCancellation &cancelled)
{
    // A null cancellation pointer means the run can never be cancelled.
    return cancelled && cancelled->load();
}

// Returns nullopt only when the body is not an object with a "models" array; an empty array gives
// an empty list, so every configured model then counts as missing.
std::optional<QStringList> modelNames(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue models = document.isObject() ? document.object().value(QStringLiteral("models")) : QJsonValue();
    if (!models.isArray())
        return std::nullopt;
    QStringList names;
    for (const QJsonValue &model : models.toArray()) {
        const QJsonObject object = model.toObject();
        // Both fields are collected and duplicates dropped, so an entry whose name and model agree
        // adds one name, and a non-object entry adds none.
        for (const char *field : {"name", "model"}) {
            const QString name = object.value(QLatin1String(field)).toString();
            if (!name.isEmpty() && !names.contains(name))
                names << name;
        }
    }
    return names;
}

} // namespace

QList<HealthCheckItem> HealthCheckItem::checkingList(AppLanguage language)
{
    QList<HealthCheckItem> items;
    for (const Check &check : checks)
        items << item(check, language, HealthCheckStatus::checking, Key::healthChecking, QString());
    return items;
}

StudioHealthCheckService::StudioHealthCheckService(MicrophoneCheck microphoneAvailable,
                                                   AccessibilityCheck accessibilityGranted, PathCheck isExecutable,
                                                   PathCheck isRegularFile, OllamaProbe ollamaProbe)
    : m_microphoneAvailable(std::move(microphoneAvailable))
    , m_accessibilityGranted(std::move(accessibilityGranted))
    , m_isExecutable(std::move(isExecutable))
    , m_isRegularFile(std::move(isRegularFile))
    , m_ollamaProbe(std::move(ollamaProbe))
{
    // The controller brings the audio backend up on the main thread when it
    // is made; asking it for the default input from a worker is then a read.
    if (!m_microphoneAvailable)
        m_microphoneAvailable = &AudioRecorder::microphoneAccessGranted;
    // The trust object is held by the lambda's shared_ptr, so it lives as long as any copy of the
    // service.
    if (!m_accessibilityGranted) {
        // Xlib is thread-safe here: the xcb platform initialises its threads.
        std::shared_ptr<AccessibilityTrust> trust = PlatformFactory::accessibilityTrust();
        m_accessibilityGranted = [trust] { return trust->isTrusted(); };
    }
    if (!m_isExecutable) {
        m_isExecutable = [](const QString &path) {
            const QFileInfo info(path);
            return info.isFile() && info.isExecutable();
        };
    }
    if (!m_isRegularFile)
        m_isRegularFile = [](const QString &path) { return QFileInfo(path).isFile(); };
    if (!m_ollamaProbe)
        m_ollamaProbe = &StudioHealthCheckService::defaultOllamaProbe;
}

double StudioHealthCheckService::probeTimeout(double ollamaTimeout)
{
    // std::clamp would hand a NaN back unchanged, because every comparison with it is false, so
    // NaN is mapped to the minimum first.
    if (std::isnan(ollamaTimeout))
        return minimumProbeTimeout;
    // For example, 0 or -5 becomes 1 s, 10 stays 10 s and 300 becomes 120 s.
    return std::clamp(ollamaTimeout, minimumProbeTimeout, maximumProbeTimeout);
}

bool StudioHealthCheckService::listsModel(const QStringList &models, const QString &model)
{
    if (model.isEmpty())
        return false;
    if (models.contains(model))
        return true;
    // A bare name matches its ":latest" entry: "llama3" matches "llama3:latest". A tagged name
    // such as "llama3:8b" must be listed exactly.
    return !model.contains(QLatin1Char(':')) && models.contains(model + QStringLiteral(":latest"));
}

QList<HealthCheckItem> StudioHealthCheckService::runChecks(const StudioHealthInput &input,
                                                           const HealthRunCancellation &cancelled) const
{
    using S = HealthCheckStatus;
    const AppLanguage language = input.uiLanguage;
    QList<HealthCheckItem> items;

    // Each check adds exactly one row on each branch, which keeps the row order equal to the order
    // of checks.
    if (m_microphoneAvailable())
        items << item(checks[0], language, S::ok, Key::healthGranted, Key::healthReadyRecording);
    else
        // On Linux there is no permission to grant: no input is there.
        items << item(checks[0], language, S::error, Key::healthMicrophoneMissing, Key::healthMicrophoneMissingHint);

    if (m_accessibilityGranted())
        items << item(checks[1], language, S::ok, Key::healthGranted, Key::healthAccessibilityGrantedHint);
    else
        items << item(checks[1], language, S::error, Key::healthAccessibilityMissing, Key::healthGrantAccessibilityHint);

    // A folder, or a file without the execute bit, would only fail later, at
    // the first dictation.
    if (m_isExecutable(input.whisperBinaryPath))
        items << item(checks[2], language, S::ok, Key::healthBinaryFound, input.whisperBinaryPath);
    else
        items << item(checks[2], language, S::error, Key::healthBinaryMissing, Key::healthBinaryMissingHint);

    if (m_isRegularFile(input.modelPath))
        items << item(checks[3], language, S::ok, Key::healthModelFound, input.modelPath);
    else
        items << item(checks[3], language, S::error, Key::healthModelMissing, Key::healthModelMissingHint);

    const Check &ollama = checks[4];
    // With refinement off, the endpoint is not looked at and no network request is made.
    if (!input.refinementEnabled) {
        items << item(ollama, language, S::warning, Key::healthOllamaDisabled, Key::healthOllamaDisabledHint);
        return items;
    }
    const std::optional<QUrl> endpoint = OllamaEndpoint::parse(input.ollamaEndpoint);
    // An unparsable string is treated like the notAUrl problem, so it gets the generic
    // invalid-endpoint hint. Only user info in the URL gets the credentials hint.
    const OllamaEndpoint::Problem problem = endpoint ? OllamaEndpoint::check(*endpoint) : OllamaEndpoint::Problem::notAUrl;
    if (problem != OllamaEndpoint::Problem::none) {
        items << item(ollama, language, S::error, Key::healthInvalidEndpoint,
                      problem == OllamaEndpoint::Problem::hasUserInfo ? Key::healthEndpointCredentialsHint
                                                                       : Key::healthInvalidEndpointHint);
        return items;
    }

    // The probe is the only operation that watches the cancellation flag; the four local checks
    // always run to completion.
    const ProbeResult probe = m_ollamaProbe(*endpoint, probeTimeout(input.ollamaTimeout), cancelled);
    // When models is nullopt (the list is unknown), the model check is skipped and the row falls
    // through to the clear-text or ok verdict.
    if (!probe.reachable) {
        items << item(ollama, language, S::error, Key::healthUnreachable, Key::healthUnreachableHint);
    } else if (probe.models && !listsModel(*probe.models, input.ollamaModel)) {
        // Reachable, yet every refinement would fail and fall back to the rules.
        items << item(ollama, language, S::warning, Key::healthOllamaModelMissing, Key::healthOllamaModelMissingHint);
    } else if (OllamaEndpoint::travelsInClear(*endpoint)) {
        // Answers, but what is dictated would cross the network in clear:
        // the Settings warning, under the address it is about.
        items << item(ollama, language, S::warning, Key::healthReachable,
                      OllamaEndpoint::displayText(*endpoint) + QLatin1Char('\n')
                          + L10n::text(Key::settingsEndpointUnencrypted, language));
    } else {
        items << item(ollama, language, S::ok, Key::healthReachable, OllamaEndpoint::displayText(*endpoint));
    }
    return items;
}

void StudioHealthCheckService::run(const StudioHealthInput &input, QObject *context,
                                   std::function<void(const QList<HealthCheckItem> &)> done,
                                   const HealthRunCancellation &cancelled) const
{
    // The lambda captures a copy of the service with its five operations, so the worker does not
    // depend on this object outliving the run.
    const StudioHealthCheckService service = *this;
    Workers::run(
        QThreadPool::globalInstance(), context, [service, input, cancelled] { return service.runChecks(input, cancelled); },
        std::move(done));
}

StudioHealthCheckService::ProbeResult StudioHealthCheckService::defaultOllamaProbe(
    const QUrl &endpoint, double timeoutSeconds, const HealthRunCancellation &cancelled)
{
    // A run that is already cancelled returns before any request is made, which counts as
    // unreachable.
    if (isCancelled(cancelled))
        return {};
    QNetworkAccessManager manager;
    QNetworkRequest request(OllamaEndpoint::tagsURL(endpoint));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QEventLoop loop;
    QNetworkReply *reply = manager.get(request);
    BoundedReplyBody body(reply, maxTagsReplyBytes);
    // The reply is deleted when the function returns, after the bounded body has been attached to
    // it.
    const std::unique_ptr<QNetworkReply> owned(reply);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    QTimer deadline;
    deadline.setSingleShot(true);
    // The value is clamped again and converted to milliseconds: 2.5 s gives a 2500 ms single shot
    // that aborts the reply.
    deadline.setInterval(int(probeTimeout(timeoutSeconds) * 1000.0));
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    // A superseded run gives its thread back soon instead of waiting out the
    // whole time-out.
    QTimer cancelWatch;
    cancelWatch.setInterval(50);
    QObject::connect(&cancelWatch, &QTimer::timeout, reply, [reply, cancelled] {
        if (isCancelled(cancelled))
            reply->abort();
    });
    deadline.start();
    // The 50 ms poll runs only when a flag was passed; without one, only the deadline can end the
    // wait.
    if (cancelled)
        cancelWatch.start();
    // A reply that already finished has emitted finished before the connection was made, so
    // waiting on the loop would hang until the deadline.
    if (!reply->isFinished())
        loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer cut off for its size still came with its status; which
    // models it listed stays unknown.
    if (body.exceeded() && status.isValid())
        return {status.toInt() >= 200 && status.toInt() <= 299, std::nullopt};
    // Qt's network-level errors, including OperationCanceledError from an abort, lie below
    // ContentAccessDenied and mean unreachable. HTTP-level errors fall through and are judged by
    // their status code.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        return {};
    if (!status.isValid())
        return {};
    const int code = status.toInt();
    if (code < 200 || code > 299)
        return {};
    return {true, modelNames(body.take())};
}
