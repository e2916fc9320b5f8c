#pragma once

#include "common/applanguage.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QObject;

enum class HealthCheckStatus { checking, ok, warning, error };

// One row of a health run.
struct HealthCheckItem
{
    // "microphone", "accessibility", "binary", "model" or "ollama".
    QString id;
    QString title;
    HealthCheckStatus status = HealthCheckStatus::checking;
    QString message;
    // Advice, or the path or endpoint that was found; may be empty.
    QString hint;

    friend bool operator==(const HealthCheckItem &, const HealthCheckItem &) = default;

    // The five checks, in order, each "Checking..." with no hint: what is shown
    // while a run is in progress.
    static QList<HealthCheckItem> checkingList(AppLanguage language);
};

// The preferences a run needs, taken on the main thread when it starts; the
// checks use them exactly as stored.
struct StudioHealthInput
{
    QString whisperBinaryPath;
    QString modelPath;
    bool refinementEnabled = true;
    QString ollamaEndpoint;
    double ollamaTimeout = 10.0;
    AppLanguage uiLanguage = AppLanguage::en;
    // The model the refiner asks for; it must be among those the server lists.
    QString ollamaModel;

    friend bool operator==(const StudioHealthInput &, const StudioHealthInput &) = default;
};

// Set to true to ask a run in flight to give up; its probe then ends within
// a few tens of milliseconds and counts as unreachable.
using HealthRunCancellation = std::shared_ptr<std::atomic_bool>;

// Answers "is this machine ready to dictate?" with five rows, always in the
// order microphone, accessibility, whisper-cli, model, Ollama. Every contact
// with the system is one of five replaceable operations (defaults: the real
// queries), all called off the main thread, one after another. The service
// keeps nothing between runs and writes nothing; its only outside effect is
// one GET of <endpoint>/api/tags when refinement is on.
class StudioHealthCheckService
{
public:
    struct ProbeResult
    {
        // A 2xx answer came back.
        bool reachable = false;
        // The model names of a well-formed tags answer; nothing when the body
        // was no model list (the server answered, but which models it has is
        // unknown).
        std::optional<QStringList> models;
    };

    // Whether a default audio input exists: the microphone "permission" of a
    // Linux desktop.
    using MicrophoneCheck = std::function<bool()>;
    // Whether the desktop lets the global key and the synthetic paste work.
    using AccessibilityCheck = std::function<bool()>;
    using PathCheck = std::function<bool(const QString &path)>;
    // Blocking; `timeoutSeconds` is already clamped. Watches `cancelled`.
    using OllamaProbe =
        std::function<ProbeResult(const QUrl &endpoint, double timeoutSeconds, const HealthRunCancellation &cancelled)>;

    // An empty operation gets the real one. Make the service on the main
    // thread: the accessibility default takes the application's display there.
    explicit StudioHealthCheckService(MicrophoneCheck microphoneAvailable = {},
                                      AccessibilityCheck accessibilityGranted = {}, PathCheck isExecutable = {},
                                      PathCheck isRegularFile = {}, OllamaProbe ollamaProbe = {});

    // One run, blocking: call it off the main thread. Never fewer or more
    // than five rows.
    QList<HealthCheckItem> runChecks(const StudioHealthInput &input,
                                     const HealthRunCancellation &cancelled = {}) const;

    // Runs the checks on a worker thread and hands the rows to `done` on the
    // thread of `context` (not at all once `context` is gone).
    void run(const StudioHealthInput &input, QObject *context,
             std::function<void(const QList<HealthCheckItem> &)> done, const HealthRunCancellation &cancelled = {}) const;

    // The probe's time-out: the setting clamped to 1...120 s; not a number
    // counts as 1 s. A time-out of zero or less would mean none at all and
    // leave the page checking for ever.
    static constexpr double minimumProbeTimeout = 1.0;
    static constexpr double maximumProbeTimeout = 120.0;
    static double probeTimeout(double ollamaTimeout);
    // A model list of a few thousand models.
    static constexpr qint64 maxTagsReplyBytes = 1024 * 1024;

    // GET <endpoint>/api/tags with the time-out, no cache, redirects followed
    // only within the endpoint's origin. Reachable exactly on a 2xx answer;
    // any transport failure, a cancellation or another status is unreachable.
    // A body past `maxTagsReplyBytes` is cut off: the models stay unknown.
    static ProbeResult defaultOllamaProbe(const QUrl &endpoint, double timeoutSeconds,
                                          const HealthRunCancellation &cancelled);
    // Whether `model` is among the names a tags answer listed; a name without
    // a tag stands for its ":latest".
    static bool listsModel(const QStringList &models, const QString &model);

private:
    MicrophoneCheck m_microphoneAvailable;
    AccessibilityCheck m_accessibilityGranted;
    PathCheck m_isExecutable;
    PathCheck m_isRegularFile;
    OllamaProbe m_ollamaProbe;
};

Q_DECLARE_METATYPE(HealthCheckItem)
