#include "dictation/dictationflowmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <climits>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/audiometermath.h"
#include "common/murmologging.h"
#include "common/workers.h"
#include "core/cancellation.h"
#include "core/murmodefaultpaths.h"
#include "core/murmoerror.h"
#include "core/ollamaconfiguration.h"
#include "core/ollamaendpoint.h"
#include "core/rulebasedrefiner.h"
#include "core/textrefiner.h"
#include "core/transcriptionengineerror.h"
#include "dictation/dictationrealservices.h"
#include "dictation/transcriptionhistory.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "transcription/transcriptionsanitizer.h"

namespace {

// The user-facing text of whatever a worker or a backend threw.
QString describeCurrentException()
{
    try {
        throw;
    } catch (const MurmoError &error) {
        return error.description();
    } catch (const DictationCaptureStartError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The refiner's answer, the filler rules' when it fails or there is none;
// none when they fail too. Off the main thread.
std::optional<QString> refineText(const std::shared_ptr<TextRefiner> &refiner,
                                  const std::shared_ptr<TextRefiner> &fallback, const QString &text)
{
    // A failing language model is not the user's problem: the rules take
    // over, and should they fail too the transcript goes out unrefined.
    // One line each, with the reason and never the transcript.
    if (refiner) {
        try {
            return refiner->refine(text);
        } catch (...) {
            qCWarning(lcDictation).noquote()
                << QStringLiteral("refinement failed, using the filler rules: %1").arg(describeCurrentException());
        }
    }
    try {
        return fallback->refine(text);
    } catch (...) {
        qCWarning(lcDictation).noquote()
            << QStringLiteral("filler rules failed, keeping the transcript as it is: %1")
                   .arg(describeCurrentException());
        return std::nullopt;
    }
}

// A backend that failed may have made the file (its header, or part of the
// pre-roll): a start that failed keeps nothing in the audio cache.
void removeUnstartedRecording(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

struct DictationTranscriptionAttempt
{
    std::optional<AdaptiveTranscriptionOutcome> outcome;
    QString error;
    // Set when the private folder for the transcripts was refused.
    MurmoDefaultPaths::PrivateFolderRefusal refusedFolder;
    // With the filler rules as the only refiner, their answer is worked out
    // by the same worker right after the transcript: the text then needs no
    // second trip through the pool on its way to the paste.
    std::optional<std::optional<QString>> byRules;
};

// A path as one word of a shell command the user may copy.
QString shellWord(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// A private folder that only the user can mend stands in the way of every
// dictation: the user is told which, why, and the command that mends it, in
// the interface language. Empty for any other refusal.
QString privateFolderAdvice(const MurmoDefaultPaths::PrivateFolderRefusal &refusal, AppLanguage language)
{
    using Kind = MurmoDefaultPaths::PrivateFolderRefusal::Kind;
    if (refusal.kind == Kind::unusable)
        return QString();
    const QString folder = shellWord(refusal.folder);
    // Another user's folder may also be open to others: one command mends both.
    const QString command = refusal.kind == Kind::writableByOthers
        ? QStringLiteral("chmod 700 ") + folder
        : QStringLiteral("sudo chown -R \"$USER\" %1 && chmod 700 %1").arg(folder);
    const L10n::Key why = refusal.kind == Kind::writableByOthers ? L10n::Key::dictationPrivateFolderWritableByOthers
                                                                 : L10n::Key::dictationPrivateFolderOwnedByAnotherUser;
    return L10n::text(why, language) + QLatin1Char(' ') + refusal.folder + QStringLiteral(". ")
        + L10n::text(L10n::Key::dictationPrivateFolderMend, language) + QLatin1Char(' ') + command;
}

} // namespace

struct DictationFlowManager::InUseRecordings
{
    mutable QMutex mutex;
    QString path;

    void set(const QString &p)
    {
        QMutexLocker lock(&mutex);
        path = p.isEmpty() ? QString() : QFileInfo(p).absoluteFilePath();
    }
    bool contains(const QString &p) const
    {
        QMutexLocker lock(&mutex);
        return !path.isEmpty() && QFileInfo(p).absoluteFilePath() == path;
    }
};

DictationFlowManager::DictationFlowManager(DictationFlowDependencies deps, QObject *parent)
    : QObject(parent), m_inUse(std::make_shared<InUseRecordings>())
{
    completeDictationPipelineDependencies(deps);
    // The desktop's services come from the application shell (or a test):
    // a controller that silently pasted nowhere would lose dictations.
    if (!deps.paster || !deps.soundPlayer || !deps.hotkey || !deps.overlayFactory)
        throw std::invalid_argument("DictationFlowManager needs a paster, a sound player, a hot key and an overlay");

    m_history = std::move(deps.history);
    m_recorder = std::move(deps.microphone);
    m_liveCapture = std::move(deps.liveCapture);
    m_pasteService = std::move(deps.paster);
    m_transitionSoundPlayer = std::move(deps.soundPlayer);
    m_hotkeyManager = std::move(deps.hotkey);
    m_maintenanceQueue.setMaxThreadCount(1);
    m_maintenanceQueue.setObjectName(QStringLiteral("Murmo.DictationFlowManager.maintenance"));
    m_processingPool.setObjectName(QStringLiteral("Murmo.DictationFlowManager.processing"));
    m_quitting = deps.quitting;
    m_fallbackRefiner = deps.fallbackRefiner;

    if (deps.settings) {
        m_settings = deps.settings;
    } else {
        m_ownedSettings = std::make_unique<SettingsStore>();
        m_settings = m_ownedSettings.get();
    }

    m_clock = std::move(deps.clock);
    m_overlayFactory = std::move(deps.overlayFactory);
    m_transcribe = std::move(deps.transcribe);
    m_makeRefiner = std::move(deps.makeRefiner);
    m_transcriptOutputDirectory = deps.transcriptOutputDirectory;
    m_audioCacheStore = std::move(deps.audioCache);

    m_accessibilityGranted = m_hotkeyManager->checkAccessibility();

    // Every observer of the controller re-reads it when a setting changes.
    connect(m_settings, &SettingsStore::objectWillChange, this, &DictationFlowManager::objectWillChange);

    connect(m_settings, &SettingsStore::processingTransitionSoundChanged, this,
            [this](ProcessingTransitionSound sound) {
                syncProcessingTransitionSound(sound, m_settings->processingTransitionSoundVolume());
            });
    syncProcessingTransitionSound(m_settings->processingTransitionSound(),
                                  m_settings->processingTransitionSoundVolume());

    connect(m_settings, &SettingsStore::processingTransitionSoundVolumeChanged, this, [this](double volume) {
        syncProcessingTransitionSound(m_settings->processingTransitionSound(), volume);
    });
    syncProcessingTransitionSound(m_settings->processingTransitionSound(),
                                  m_settings->processingTransitionSoundVolume());

    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                return;
            refreshAccessibilityAndHotkeyState();
            m_liveCapture->warmupIfAuthorized();
        });
    }

    watchRefinerSettings();

    QMetaObject::invokeMethod(this, &DictationFlowManager::setup, Qt::QueuedConnection);
}

DictationFlowManager::~DictationFlowManager()
{
    m_hotkeyManager->setHandlers({}, {});
    m_hotkeyManager->setChordHandler({});
    m_hotkeyManager->stop();
    if (m_activeCaptureBackend)
        stopActiveCapture();
    // Without shutDown() first, what the workers still bring is dropped.
    m_quitting->cancel();
    m_processingPool.waitForDone();
    m_maintenanceQueue.waitForDone();
    // The last dictation's entry may still be on its way to history.json.
    m_history->flush();
}

void DictationFlowManager::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_hotkeyManager->setHandlers({}, {});
    m_hotkeyManager->setChordHandler({});
    m_hotkeyManager->stop();
    // A permission answer still to come finds nothing to start.
    m_startPending = false;
    // A recording in progress is closed now, whole, in the audio cache,
    // whatever ends the process next.
    if (m_state.is(DictationState::Kind::recording) && m_activeCaptureBackend) {
        stopActiveCapture();
        m_activeCaptureBackend.reset();
    }

    const bool working = m_state.is(DictationState::Kind::transcribing)
        || m_state.is(DictationState::Kind::optimizingQuality) || m_state.is(DictationState::Kind::refining);
    if (working)
        qCInfo(lcDictation, "quitting: the dictation in progress stops waiting on whisper-cli and the language model");
    // whisper-cli is ended and a language model's request aborted; what the
    // workers then bring is posted to this thread, whose event loop no
    // longer runs, so it is delivered here. They are waited for now rather
    // than by the application object's destructor: their network replies
    // and timers reach them only while that object is there.
    m_quitting->cancel();
    m_processingPool.waitForDone();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);

    if (m_pasteInFlight) {
        const PasteInFlight paste = *std::exchange(m_pasteInFlight, std::nullopt);
        keepWithoutPasting(paste.outcome, paste.finalText, paste.durationSeconds, paste.recordingPath);
    }
}

// ---- set-up and subscriptions ----------------------------------------------

void DictationFlowManager::setup()
{
    if (m_isSetUp)
        return;
    m_isSetUp = true;

    QPointer<DictationFlowManager> self(this);
    m_hotkeyManager->setHandlers(
        [self] {
            if (self)
                self->startDictation();
        },
        [self] {
            if (self)
                self->stopAndProcess();
        });
    // Right Alt is AltGr on many layouts: a key typed while it is held is a
    // character, and the dictation that the press began is dropped.
    m_hotkeyManager->setChordHandler([self] {
        // Said once, so that a hold that typed a character does not look,
        // in the log, like a key press Murmo never saw.
        if (self && self->cancelDictation())
            qCInfo(lcDictation) << "dictation cancelled: another key was pressed while Right Alt was held";
    });

    refreshAccessibilityAndHotkeyState();
    configureRefiner();
    m_liveCapture->warmupIfAuthorized();
    runAudioRetentionSweep();
}

void DictationFlowManager::refreshAccessibilityAndHotkeyState()
{
    setAccessibilityGranted(m_hotkeyManager->checkAccessibility());
    if (m_accessibilityGranted)
        m_hotkeyManager->start();
    else
        m_hotkeyManager->stop();
}

void DictationFlowManager::requestAccessibility()
{
    m_hotkeyManager->promptForAccessibility();
    m_hotkeyManager->openAccessibilitySettings();
    // Each request polls on its own; a second request does not end the first.
    m_clock->singleShot(accessibilityPollIntervalMs, this, [this] { accessibilityPollTick(1); });
}

void DictationFlowManager::accessibilityPollTick(int tick)
{
    refreshAccessibilityAndHotkeyState();
    if (m_accessibilityGranted || tick >= accessibilityPollTicks)
        return;
    m_clock->singleShot(accessibilityPollIntervalMs, this, [this, tick] { accessibilityPollTick(tick + 1); });
}

void DictationFlowManager::configureRefiner()
{
    m_refinerConfigurationPending = false;
    m_endpointRefusal.clear();
    if (!m_settings->refinementEnabled()) {
        m_refiner.reset();
        return;
    }
    // The one endpoint rule the settings page shows: an address it calls
    // unusable gives no client, and the filler rules refine instead. The
    // reason is logged by each dictation that this leaves to the rules; never
    // the address itself, which may hold a password.
    switch (OllamaEndpoint::check(m_settings->ollamaEndpoint())) {
    case OllamaEndpoint::Problem::none:
        break;
    case OllamaEndpoint::Problem::notAUrl:
        m_endpointRefusal = QStringLiteral("is not a valid address");
        break;
    case OllamaEndpoint::Problem::unsupportedScheme:
        m_endpointRefusal = QStringLiteral("is not an http or https address");
        break;
    case OllamaEndpoint::Problem::noHost:
        m_endpointRefusal = QStringLiteral("names no host");
        break;
    case OllamaEndpoint::Problem::hasUserInfo:
        m_endpointRefusal = QStringLiteral("holds a user name or password, which Murmo never sends");
        break;
    }
    const std::optional<QUrl> endpoint = OllamaEndpoint::parse(m_settings->ollamaEndpoint());
    if (!m_endpointRefusal.isEmpty() || !endpoint) {
        m_refiner.reset();
        return;
    }
    m_refiner = m_makeRefiner(OllamaConfiguration(*endpoint, m_settings->ollamaModel(), m_settings->ollamaTimeout(),
                                                  m_settings->ollamaSystemPrompt()));
}

// Without this the server settings edited while the app runs would reach
// dictations only after a relaunch.
void DictationFlowManager::watchRefinerSettings()
{
    const auto schedule = [this] { scheduleRefinerConfiguration(); };
    connect(m_settings, &SettingsStore::refinementEnabledChanged, this, schedule);
    connect(m_settings, &SettingsStore::ollamaEndpointChanged, this, schedule);
    connect(m_settings, &SettingsStore::ollamaModelChanged, this, schedule);
    connect(m_settings, &SettingsStore::ollamaTimeoutChanged, this, schedule);
    connect(m_settings, &SettingsStore::ollamaSystemPromptChanged, this, schedule);
}

void DictationFlowManager::scheduleRefinerConfiguration()
{
    m_refinerConfigurationPending = true;
    const quint64 serial = ++m_refinerSettingsSerial;
    m_clock->singleShot(refinerSettleMs, this, [this, serial] {
        if (serial == m_refinerSettingsSerial && m_refinerConfigurationPending)
            configureRefiner();
    });
}

void DictationFlowManager::syncProcessingTransitionSound()
{
    syncProcessingTransitionSound(m_settings->processingTransitionSound(),
                                  m_settings->processingTransitionSoundVolume());
}

void DictationFlowManager::syncProcessingTransitionSound(ProcessingTransitionSound selection, double volume)
{
    m_transitionSoundPlayer->sync(m_state, selection, volume);
}

// ---- start -----------------------------------------------------------------

void DictationFlowManager::startDictation()
{
    if (m_shutDown)
        return;
    if (m_startPending) {
        // Pressed again before the first press's recording began: the key is
        // held once more, so a release seen in between no longer ends it.
        m_stopRequestedDuringStart = false;
        return;
    }
    if (!m_state.is(DictationState::Kind::idle) && !m_state.is(DictationState::Kind::done))
        return;

    m_startPending = true;
    m_stopRequestedDuringStart = false;
    const qint64 startedAt = m_clock->nowMs();
    m_recorder->requestPermission(this, [this, startedAt](bool granted) { continueStart(startedAt, granted); });
}

void DictationFlowManager::continueStart(qint64 startedAtMs, bool granted)
{
    if (!m_startPending)
        return;
    m_startPending = false;
    const bool stopRequested = std::exchange(m_stopRequestedDuringStart, false);

    if (!granted) {
        failDictation(L10n::text(L10n::Key::stateMicDenied, m_settings->uiLanguage()),
                      QStringLiteral("microphone access denied"));
        return;
    }

    m_liveCapture->warmupIfAuthorized();

    QString path;
    try {
        path = m_audioCacheStore->makeRecordingPath();
        m_inUse->set(path);
        startRecording(path);
    } catch (const DictationCaptureStartError &error) {
        m_inUse->set(QString());
        removeUnstartedRecording(path);
        failDictation(error.isRecorderFailure()
                          ? L10n::text(L10n::Key::stateRecordingStartFailed, m_settings->uiLanguage())
                          : error.description(),
                      QStringLiteral("could not start recording: %1").arg(error.description()));
        return;
    } catch (...) {
        m_inUse->set(QString());
        removeUnstartedRecording(path);
        failDictation(describeCurrentException());
        return;
    }

    m_currentRecordingPath = path;
    m_peakRecordingLevel = 0.0;
    setCurrentPreRollPeak(m_liveCapture->currentPreRollPeak());
    setFirstPassScore(0.0);
    setUsedFallback(false);

    updateState(DictationState::recording());

    const double latency = double(m_clock->nowMs() - startedAtMs) / 1000.0;
    if (latency > 0.35)
        qCInfo(lcDictation).noquote() << QStringLiteral("recording start latency %1s").arg(latency, 0, 'f', 2);

    // The key went up while the start was still waiting: no recording may go
    // on with no key held.
    if (stopRequested)
        stopAndProcess();
}

void DictationFlowManager::startRecording(const QString &filePath)
{
    try {
        m_liveCapture->startRecording(filePath);
        m_activeCaptureBackend = ActiveCaptureBackend::livePreRoll;
        return;
    } catch (...) {
        // The line keeps its established shape and names the recorder that
        // takes over here.
        qCWarning(lcDictation).noquote()
            << QStringLiteral("Live pre-roll capture failed, falling back to the file recorder. Error: %1")
                   .arg(describeCurrentException());
    }
    m_recorder->startRecording(filePath);
    m_activeCaptureBackend = ActiveCaptureBackend::legacyRecorder;
}

std::optional<QString> DictationFlowManager::stopActiveCapture()
{
    if (!m_activeCaptureBackend)
        return std::nullopt;
    switch (*m_activeCaptureBackend) {
    case ActiveCaptureBackend::livePreRoll:
        return m_liveCapture->stopRecording();
    case ActiveCaptureBackend::legacyRecorder:
        return m_recorder->stopRecording();
    }
    return std::nullopt;
}

// ---- stop and process ------------------------------------------------------

void DictationFlowManager::stopAndProcess()
{
    if (m_startPending) {
        m_stopRequestedDuringStart = true;
        return;
    }
    if (!m_state.is(DictationState::Kind::recording) || m_currentRecordingPath.isEmpty())
        return;

    m_saveHold = m_history->holdSaves();
    const QString recordingPath = m_currentRecordingPath;
    const std::optional<QString> captureProblem = stopActiveCapture();
    m_recordingCut = m_activeCaptureBackend == ActiveCaptureBackend::livePreRoll ? m_liveCapture->lastRecordingWasCut()
                                                                                : m_recorder->lastRecordingWasCut();
    const quint64 run = ++m_runSerial;
    if (captureProblem) {
        // A file with no audio would come back as an empty transcript and
        // pass for a quiet success; the user is told the microphone failed.
        onTranscriptionFailed(run, *captureProblem);
        return;
    }
    m_processingStartedMs = m_clock->nowMs();

    AdaptiveTranscriptionRequest request;
    request.audioFileURL = recordingPath;
    request.binaryURL = m_settings->whisperBinaryPath();
    request.modelURL = m_settings->modelPath();
    request.language = m_settings->language();
    request.outputDirectoryURL = m_transcriptOutputDirectory;
    request.transcriptionEngine = m_settings->transcriptionEngine();
    request.performanceMode = m_settings->performanceMode();
    request.peakLevel = m_peakRecordingLevel;

    QPointer<DictationFlowManager> self(this);
    // Called on the worker just before the second pass; the state changes on
    // the main thread, ahead of the result, which is posted after it.
    std::function<void()> onFallbackStart = [self, run] {
        Workers::post(QCoreApplication::instance(), [self, run] {
            if (self && self->m_runSerial == run && self->m_state.is(DictationState::Kind::transcribing))
                self->updateState(DictationState::optimizingQuality());
        });
    };

    auto transcribe = m_transcribe;
    // Whether they are still the refiner to use is decided when the result is in.
    std::shared_ptr<TextRefiner> rulesAhead;
    if (m_settings->refinementEnabled() && !m_refiner && !m_refinerConfigurationPending)
        rulesAhead = m_fallbackRefiner;
    Workers::run(
        &m_processingPool, this,
        [transcribe, request, onFallbackStart, rulesAhead] {
            DictationTranscriptionAttempt result;
            try {
                result.outcome = transcribe(request, onFallbackStart);
            } catch (const TranscriptionEngineError &error) {
                result.error = error.description();
                result.refusedFolder = error.refusal();
            } catch (...) {
                result.error = describeCurrentException();
            }
            if (result.outcome && rulesAhead && !result.outcome->text.isEmpty())
                result.byRules = refineText(nullptr, rulesAhead, result.outcome->text);
            return result;
        },
        [this, run](const DictationTranscriptionAttempt &result) {
            if (result.outcome)
                onTranscribed(run, *result.outcome, result.byRules);
            else
                onTranscriptionFailed(run, result.error,
                                      privateFolderAdvice(result.refusedFolder, m_settings->uiLanguage()));
        });
    // whisper-cli is on its way before the overlay changes: the state's
    // repaint and sound must not hold up its start. Its fallback
    // announcement and its result are posted, so they still follow this.
    updateState(DictationState::transcribing());
    // While it runs, the paste gets ready: what the clipboard holds is
    // read now, not between the transcript and the keystroke.
    m_pasteService->prepareAhead();
}

void DictationFlowManager::onTranscriptionFailed(quint64 run, const QString &message, const QString &shown)
{
    if (run != m_runSerial)
        return;
    if (m_shutDown) {
        // No text came of it; the recording stays in the audio cache.
        qCWarning(lcDictation).noquote()
            << QStringLiteral("quitting: the dictation is dropped without a transcript: %1").arg(message.simplified());
        cleanUpRun();
        return;
    }
    failDictation(shown.isEmpty() ? message : shown, message);
    cleanUpRun();
}

void DictationFlowManager::failDictation(const QString &message, const QString &reason)
{
    // The reason only: a whisper-cli failure carries the tail of its own
    // log, which is cut to one line of bounded length here.
    QString line = (reason.isEmpty() ? message : reason).simplified();
    constexpr qsizetype maxLineLength = 600;
    if (line.size() > maxLineLength)
        line = QStringLiteral("...") + line.right(maxLineLength);
    qCWarning(lcDictation).noquote() << QStringLiteral("dictation failed: %1").arg(line);
    updateState(DictationState::error(message));
    scheduleResetAfterError();
}

bool DictationFlowManager::cancelDictation()
{
    if (m_startPending) {
        // The permission answer finds nothing to start.
        m_startPending = false;
        m_stopRequestedDuringStart = false;
        return true;
    }
    if (!m_state.is(DictationState::Kind::recording) || m_currentRecordingPath.isEmpty())
        return false;
    const QString recordingPath = m_currentRecordingPath;
    stopActiveCapture();
    m_currentRecordingPath.clear();
    m_inUse->set(QString());
    m_peakRecordingLevel = 0.0;
    m_activeCaptureBackend.reset();
    // The audio was someone typing, not speaking: nothing of it is kept.
    QFile::remove(recordingPath);
    updateState(DictationState::idle());
    return true;
}

void DictationFlowManager::onTranscribed(quint64 run, const AdaptiveTranscriptionOutcome &outcome,
                                         const std::optional<std::optional<QString>> &byRules)
{
    if (run != m_runSerial)
        return;
    setFirstPassScore(outcome.firstPassScore);
    setUsedFallback(outcome.usedFallback);

    const QString text = outcome.text;
    if (!m_settings->refinementEnabled() || text.isEmpty()) {
        finishWithText(run, outcome, text);
        return;
    }

    updateState(DictationState::refining());
    if (m_refinerConfigurationPending)
        configureRefiner();
    if (!m_refiner && !m_endpointRefusal.isEmpty())
        qCWarning(lcDictation).noquote()
            << QStringLiteral("refinement skipped, using the filler rules: the Ollama endpoint %1").arg(m_endpointRefusal);
    // Quitting: the language model is not asked; the rules refine right here.
    if (m_shutDown || (!m_refiner && byRules)) {
        const std::optional<QString> refined = byRules ? *byRules : refineText(nullptr, m_fallbackRefiner, text);
        onRefined(run, outcome, TranscriptionSanitizer::sanitize(refined.value_or(text), m_peakRecordingLevel));
        return;
    }
    auto refiner = m_refiner;
    auto fallback = m_fallbackRefiner;
    Workers::run(&m_processingPool, this, [refiner, fallback, text] {
        return refineText(refiner, fallback, text);
    }, [this, run, outcome](const std::optional<QString> &refined) {
        if (run != m_runSerial)
            return;
        onRefined(run, outcome, TranscriptionSanitizer::sanitize(refined.value_or(outcome.text), m_peakRecordingLevel));
    });
}

void DictationFlowManager::onRefined(quint64 run, const AdaptiveTranscriptionOutcome &outcome, const QString &refined)
{
    finishWithText(run, outcome, refined);
}

void DictationFlowManager::finishWithText(quint64 run, const AdaptiveTranscriptionOutcome &outcome,
                                          const QString &finalText)
{
    setLastTranscript(finalText);
    const double durationSeconds = double(m_clock->nowMs() - m_processingStartedMs) / 1000.0;

    if (finalText.isEmpty()) {
        qCInfo(lcDictation, "dictation ended without text: the transcript was empty; nothing pasted");
        updateState(doneState());
        cleanUpRun();
        scheduleResetAfterDone();
        return;
    }

    const QString recordingPath = m_currentRecordingPath;
    if (m_shutDown) {
        keepWithoutPasting(outcome, finalText, durationSeconds, recordingPath);
        return;
    }
    m_pasteInFlight = PasteInFlight{outcome, finalText, durationSeconds, recordingPath};
    // The entry is added as soon as the keystroke is out; history.json is
    // rewritten once the paste is over. The paste answers on a later turn,
    // so the state below is "pasting" by then; it is set once the paste is
    // on its way, so that its repaint and sound do not hold up the keystroke.
    m_pasteService->paste(
        finalText, m_settings->uiLanguage(), this,
        [this, run, outcome, finalText, durationSeconds, recordingPath](const DictationPasteTarget &target) {
            if (run != m_runSerial || !m_state.is(DictationState::Kind::pasting) || !m_pasteInFlight)
                return;
            m_pasteInFlight.reset();
            // Text that never reached an application is kept, but not as pasted.
            m_history->add(outcome.text, finalText, m_settings->language(), durationSeconds,
                           target.pasted ? std::optional(target.appName) : std::nullopt,
                           target.pasted ? target.bundleID : std::nullopt,
                           target.pasted ? std::optional(target.timestamp) : std::nullopt,
                           m_audioCacheStore->relativePath(recordingPath), outcome.qualityPass);
            if (target.pasted) {
                updateState(doneState());
                cleanUpRun();
                scheduleResetAfterDone();
                return;
            }
            // The paste service has logged why; the user learns where the text is.
            updateState(DictationState::error(L10n::text(target.textOnClipboard
                                                             ? L10n::Key::dictationNotPastedOnClipboard
                                                             : L10n::Key::dictationNotPastedClipboardTaken,
                                                         m_settings->uiLanguage())));
            scheduleResetAfterError();
            cleanUpRun();
        },
        [hold = std::exchange(m_saveHold, nullptr)]() mutable { hold.reset(); });
    updateState(DictationState::pasting());
}

// Quitting: the text goes nowhere now, but what was said is not lost.
void DictationFlowManager::keepWithoutPasting(const AdaptiveTranscriptionOutcome &outcome, const QString &finalText,
                                              double durationSeconds, const QString &recordingPath)
{
    m_history->add(outcome.text, finalText, m_settings->language(), durationSeconds, std::nullopt, std::nullopt,
                   std::nullopt, m_audioCacheStore->relativePath(recordingPath), outcome.qualityPass);
    qCInfo(lcDictation, "quitting: the dictation is kept in the history without being pasted");
    updateState(DictationState::done());
    cleanUpRun();
}

void DictationFlowManager::cleanUpRun()
{
    m_saveHold.reset();
    m_pasteInFlight.reset();
    const QString recordingPath = m_currentRecordingPath;
    m_currentRecordingPath.clear();
    m_inUse->set(QString());
    m_peakRecordingLevel = 0.0;
    m_activeCaptureBackend.reset();
    if (!m_shutDown)
        runAudioRetentionSweep();
    emit processingFinished(recordingPath);
}

DictationState DictationFlowManager::doneState() const
{
    // The text went where it was going; the user still learns that part of
    // what was said may be missing from it.
    return m_recordingCut ? DictationState::done(L10n::text(L10n::Key::stateRecordingCut, m_settings->uiLanguage()))
                          : DictationState::done();
}

void DictationFlowManager::scheduleResetAfterDone()
{
    const quint64 serial = m_stateSerial;
    // A notice stays up as long as an error does: it is there to be read.
    m_clock->singleShot(m_state.message().isEmpty() ? doneResetMs : errorResetMs, this, [this, serial] {
        if (serial == m_stateSerial && m_state.is(DictationState::Kind::done))
            updateState(DictationState::idle());
    });
}

// ---- presentation, metering, timed resets ----------------------------------

void DictationFlowManager::updateState(const DictationState &state)
{
    ++m_stateSerial;
    if (state != m_state) {
        emit objectWillChange();
        m_state = state;
        emit stateChanged(m_state);
    }
    // Quitting: nothing more is shown or heard.
    if (m_shutDown)
        return;

    const AppLanguage language = m_settings->uiLanguage();
    switch (state.kind()) {
    case DictationState::Kind::idle:
        stopMetering(true);
        overlay()->hide();
        break;
    case DictationState::Kind::recording:
        overlay()->show(state, language);
        startMetering();
        break;
    default:
        stopMetering(false);
        overlay()->show(state, language);
        break;
    }
    syncProcessingTransitionSound();
}

DictationOverlay *DictationFlowManager::overlay()
{
    if (!m_overlayPanel)
        m_overlayPanel = m_overlayFactory();
    return m_overlayPanel.get();
}

void DictationFlowManager::startMetering()
{
    stopMetering(false);
    m_meteringActive = true;
    const quint64 loop = ++m_meteringLoop;
    // The first reading comes on the next turn of the event loop, without a wait.
    QMetaObject::invokeMethod(this, [this, loop] { meteringTick(loop); }, Qt::QueuedConnection);
}

void DictationFlowManager::meteringTick(quint64 loop)
{
    if (!m_meteringActive || loop != m_meteringLoop || !m_state.is(DictationState::Kind::recording))
        return;

    double level = 0.0;
    if (m_activeCaptureBackend == ActiveCaptureBackend::livePreRoll) {
        const DictationLiveCapture::Meter meter = m_liveCapture->currentMeter();
        level = meter.level;
        setCurrentPreRollPeak(meter.preRollPeak);
    } else if (m_activeCaptureBackend == ActiveCaptureBackend::legacyRecorder) {
        level = m_recorder->currentLevel();
    }
    m_peakRecordingLevel = std::max(m_peakRecordingLevel, level);
    setAudioLevel(AudioMeterMath::smoothedLevel(m_audioLevel, level));

    m_clock->singleShot(meteringIntervalMs, this, [this, loop] { meteringTick(loop); });
}

void DictationFlowManager::stopMetering(bool resetPeak)
{
    m_meteringActive = false;
    ++m_meteringLoop;
    setAudioLevel(0.0);
    if (resetPeak) {
        m_peakRecordingLevel = 0.0;
        setCurrentPreRollPeak(0.0);
    }
}

void DictationFlowManager::setAudioLevel(double level)
{
    const double clamped = AudioMeterMath::clamp(level);
    if (clamped != m_audioLevel) {
        emit objectWillChange();
        m_audioLevel = clamped;
        emit audioLevelChanged(clamped);
    }
    overlay()->updateAudioLevel(clamped);
}

void DictationFlowManager::scheduleResetAfterError()
{
    const quint64 serial = m_stateSerial;
    m_clock->singleShot(errorResetMs, this, [this, serial] {
        if (serial == m_stateSerial && m_state.isError())
            updateState(DictationState::idle());
    });
}

void DictationFlowManager::runAudioRetentionSweep()
{
    const QString root = m_audioCacheStore->rootDirectory();
    const int hours = int(qMin<qint64>(m_settings->audioRetentionHours(), INT_MAX));
    const int megabytes = int(qMin<qint64>(m_settings->audioRetentionMaxMB(), INT_MAX));
    DictationAudioCache *cache = m_audioCacheStore.get();
    const std::shared_ptr<const InUseRecordings> inUse = m_inUse;
    Workers::run(&m_maintenanceQueue, [cache, root, hours, megabytes, inUse] {
        try {
            cache->sweep(root, hours, megabytes, [inUse](const QString &path) { return inUse->contains(path); });
        } catch (...) {
            qCWarning(lcDictation).noquote() << QStringLiteral("audio retention sweep failed: %1")
                                        .arg(describeCurrentException());
        }
    });
}

// ---- published properties --------------------------------------------------
// Each announces itself only when its value really changes.

void DictationFlowManager::setLastTranscript(const QString &text)
{
    if (text == m_lastTranscript)
        return;
    emit objectWillChange();
    m_lastTranscript = text;
    emit lastTranscriptChanged(text);
}

void DictationFlowManager::setAccessibilityGranted(bool granted)
{
    if (granted == m_accessibilityGranted)
        return;
    emit objectWillChange();
    m_accessibilityGranted = granted;
    emit accessibilityGrantedChanged(granted);
}

void DictationFlowManager::setCurrentPreRollPeak(double peak)
{
    if (peak == m_currentPreRollPeak)
        return;
    emit objectWillChange();
    m_currentPreRollPeak = peak;
    emit currentPreRollPeakChanged(peak);
}

void DictationFlowManager::setFirstPassScore(double score)
{
    if (score == m_firstPassScore)
        return;
    emit objectWillChange();
    m_firstPassScore = score;
    emit firstPassScoreChanged(score);
}

void DictationFlowManager::setUsedFallback(bool used)
{
    if (used == m_usedFallback)
        return;
    emit objectWillChange();
    m_usedFallback = used;
    emit usedFallbackChanged(used);
}
