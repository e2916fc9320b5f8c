#include "dictation/dictationflowmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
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

// Within a handler: the sound server being away, when that is what was thrown.
std::optional<DictationCaptureStartError> soundServerAway()
{
    try {
        throw;
    } catch (const DictationCaptureStartError &error) {
        if (error.kind() == DictationCaptureStartError::Kind::soundServerAway)
            return error;
    } catch (...) {
    }
    return std::nullopt;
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
    QSet<QString> paths;

    void add(const QString &p)
    {
        if (p.isEmpty())
            return;
        QMutexLocker lock(&mutex);
        paths.insert(QFileInfo(p).absoluteFilePath());
    }
    void remove(const QString &p)
    {
        if (p.isEmpty())
            return;
        QMutexLocker lock(&mutex);
        paths.remove(QFileInfo(p).absoluteFilePath());
    }
    bool contains(const QString &p) const
    {
        const QString path = QFileInfo(p).absoluteFilePath();
        QMutexLocker lock(&mutex);
        return paths.contains(path);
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
    m_transcriptionQueue.setMaxThreadCount(1);
    m_transcriptionQueue.setObjectName(QStringLiteral("Murmo.DictationFlowManager.transcription"));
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
    m_hotkeyManager->setWatchHandlers({}, {});
    m_hotkeyManager->stop();
    if (m_activeCaptureBackend)
        stopActiveCapture();
    // Without shutDown() first, what the workers still bring is dropped.
    m_quitting->cancel();
    m_transcriptionQueue.waitForDone();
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
    m_hotkeyManager->setWatchHandlers({}, {});
    m_hotkeyManager->stop();
    // A permission answer still to come finds nothing to start.
    m_startPending = false;
    // A recording in progress is closed now, whole, in the audio cache,
    // whatever ends the process next.
    if (m_activeCaptureBackend) {
        stopActiveCapture();
        m_activeCaptureBackend.reset();
    }

    bool working = false;
    for (const auto &[id, run] : m_runs)
        working = working || (run.processing && run.paste == PasteStage::pending);
    if (working)
        qCInfo(lcDictation, "quitting: the dictation in progress stops waiting on whisper-cli and the language model");
    // whisper-cli is ended and a language model's request aborted; what the
    // workers then bring is posted to this thread, whose event loop no
    // longer runs, so it is delivered here. They are waited for now rather
    // than by the application object's destructor: their network replies
    // and timers reach them only while that object is there.
    m_quitting->cancel();
    m_transcriptionQueue.waitForDone();
    m_processingPool.waitForDone();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);

    // Every text that is in and was not pasted yet is kept, in the order said.
    QList<quint64> unpasted;
    for (const auto &[id, run] : m_runs) {
        if (run.text)
            unpasted << id;
    }
    for (const quint64 id : std::as_const(unpasted))
        keepWithoutPasting(id);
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
    m_hotkeyManager->setWatchHandlers(
        [self](bool heldWhenLost) {
            if (self)
                self->keyWatchLost(heldWhenLost);
        },
        [self] {
            if (self)
                self->keyWatchBack();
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

void DictationFlowManager::keyWatchLost(bool heldWhenLost)
{
    m_keyHeard = false;
    // The release of a key held now can no longer be seen: the dictation it
    // holds open ends here, through the same stop as that release, and is
    // processed; the user learns why it ended with its end.
    if (heldWhenLost && (m_startPending || !m_currentRecordingPath.isEmpty())) {
        qCWarning(lcDictation, "Right Alt was held when its watch lost the X server: the recording ends here, as its "
                               "release would end it");
        m_releaseUnseen = true;
        stopAndProcess();
    }
    if (m_state.is(DictationState::Kind::idle))
        updateState(idleState());
}

void DictationFlowManager::keyWatchBack()
{
    m_keyHeard = true;
    if (m_state.is(DictationState::Kind::idle))
        updateState(idleState());
}

DictationState DictationFlowManager::idleState() const
{
    return m_keyHeard ? DictationState::idle()
                      : DictationState::idle(L10n::text(L10n::Key::stateKeyNotHeardReconnecting, m_settings->uiLanguage()));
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
    // Whatever is shown (an earlier dictation still transcribing, refining,
    // pasting, done, or failed), a press records while the microphone can:
    // what is said is never dropped unheard. Only a recording already under
    // way takes no second one.
    if (!m_currentRecordingPath.isEmpty())
        return;

    m_startPending = true;
    m_stopRequestedDuringStart = false;
    m_releaseUnseen = false;
    ++m_dictationSerial;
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
        m_inUse->add(path);
        startRecording(path);
    } catch (const DictationCaptureStartError &error) {
        m_inUse->remove(path);
        removeUnstartedRecording(path);
        QString shown = error.description();
        if (error.kind() == DictationCaptureStartError::Kind::recorderFailure)
            shown = L10n::text(L10n::Key::stateRecordingStartFailed, m_settings->uiLanguage());
        else if (error.kind() == DictationCaptureStartError::Kind::soundServerAway)
            shown = L10n::text(L10n::Key::stateSoundServerAway, m_settings->uiLanguage());
        failDictation(shown, QStringLiteral("could not start recording: %1").arg(error.description()));
        return;
    } catch (...) {
        m_inUse->remove(path);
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
    std::optional<DictationCaptureStartError> serverAway;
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
        serverAway = soundServerAway();
    }
    try {
        m_recorder->startRecording(filePath);
    } catch (const DictationCaptureStartError &error) {
        // The file recorder goes through the same sound server: when that is
        // away, its absence is what the user needs to hear, not a refusal.
        if (serverAway && error.isRecorderFailure())
            throw *serverAway;
        throw;
    }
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
    if (m_currentRecordingPath.isEmpty())
        return;

    // The recording becomes a run of its own, and the microphone is free for
    // the next press at once.
    const quint64 id = ++m_runSerial;
    Run &run = m_runs[id];
    run.dictation = m_dictationSerial;
    run.releaseUnseen = std::exchange(m_releaseUnseen, false);
    run.saveHold = m_history->holdSaves();
    run.recordingPath = std::exchange(m_currentRecordingPath, QString());
    const std::optional<QString> captureProblem = stopActiveCapture();
    run.recordingCut = m_activeCaptureBackend == ActiveCaptureBackend::livePreRoll
        ? m_liveCapture->lastRecordingWasCut()
        : m_recorder->lastRecordingWasCut();
    run.peak = std::exchange(m_peakRecordingLevel, 0.0);
    m_activeCaptureBackend.reset();
    if (captureProblem) {
        // A file with no audio would come back as an empty transcript and
        // pass for a quiet success; the user is told the microphone failed.
        onTranscriptionFailed(id, *captureProblem);
        return;
    }
    run.processingStartedMs = m_clock->nowMs();

    AdaptiveTranscriptionRequest request;
    request.audioFileURL = run.recordingPath;
    request.binaryURL = m_settings->whisperBinaryPath();
    request.modelURL = m_settings->modelPath();
    request.language = m_settings->language();
    request.outputDirectoryURL = m_transcriptOutputDirectory;
    request.transcriptionEngine = m_settings->transcriptionEngine();
    request.performanceMode = m_settings->performanceMode();
    request.peakLevel = run.peak;

    QPointer<DictationFlowManager> self(this);
    // Called on the worker just before the second pass; the state changes on
    // the main thread, ahead of the result, which is posted after it.
    std::function<void()> onFallbackStart = [self, id] {
        Workers::post(QCoreApplication::instance(), [self, id] {
            if (!self)
                return;
            const auto found = self->m_runs.find(id);
            if (found != self->m_runs.end() && found->second.state.is(DictationState::Kind::transcribing))
                self->present(id, DictationState::optimizingQuality());
        });
    };

    auto transcribe = m_transcribe;
    // Whether they are still the refiner to use is decided when the result is in.
    std::shared_ptr<TextRefiner> rulesAhead;
    if (m_settings->refinementEnabled() && !m_refiner && !m_refinerConfigurationPending)
        rulesAhead = m_fallbackRefiner;
    // One whisper-cli at a time: a recording made while an earlier one is
    // transcribed waits for it, and the transcripts come in the order said.
    Workers::run(
        &m_transcriptionQueue, this,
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
        [this, id](const DictationTranscriptionAttempt &result) {
            if (result.outcome)
                onTranscribed(id, *result.outcome, result.byRules);
            else
                onTranscriptionFailed(id, result.error,
                                      privateFolderAdvice(result.refusedFolder, m_settings->uiLanguage()));
        });
    // whisper-cli is on its way before the overlay changes: the state's
    // repaint and sound must not hold up its start. Its fallback
    // announcement and its result are posted, so they still follow this.
    present(id, DictationState::transcribing());
    // While it runs, the paste gets ready: what the clipboard holds is
    // read now, not between the transcript and the keystroke.
    m_pasteService->prepareAhead();
}

void DictationFlowManager::onTranscriptionFailed(quint64 id, const QString &message, const QString &shown)
{
    if (!m_runs.count(id))
        return;
    if (m_shutDown) {
        // No text came of it; the recording stays in the audio cache.
        qCWarning(lcDictation).noquote()
            << QStringLiteral("quitting: the dictation is dropped without a transcript: %1").arg(message.simplified());
        cleanUpRun(id);
        return;
    }
    logFailure(message);
    endRun(id, DictationState::error(shown.isEmpty() ? message : shown));
    cleanUpRun(id);
    pumpPastes();
}

void DictationFlowManager::logFailure(const QString &reason)
{
    // The reason only: a whisper-cli failure carries the tail of its own
    // log, which is cut to one line of bounded length here.
    QString line = reason.simplified();
    constexpr qsizetype maxLineLength = 600;
    if (line.size() > maxLineLength)
        line = QStringLiteral("...") + line.right(maxLineLength);
    qCWarning(lcDictation).noquote() << QStringLiteral("dictation failed: %1").arg(line);
}

void DictationFlowManager::failDictation(const QString &message, const QString &reason)
{
    logFailure(reason.isEmpty() ? message : reason);
    // A start that failed is the newest dictation: its message is what shows.
    showEnd(DictationState::error(message));
}

bool DictationFlowManager::cancelDictation()
{
    if (m_startPending) {
        // The permission answer finds nothing to start.
        m_startPending = false;
        m_stopRequestedDuringStart = false;
        returnToEarlierDictation();
        return true;
    }
    if (m_currentRecordingPath.isEmpty())
        return false;
    const QString recordingPath = std::exchange(m_currentRecordingPath, QString());
    stopActiveCapture();
    m_inUse->remove(recordingPath);
    m_peakRecordingLevel = 0.0;
    m_activeCaptureBackend.reset();
    // The audio was someone typing, not speaking: nothing of it is kept.
    QFile::remove(recordingPath);
    if (!returnToEarlierDictation())
        updateState(idleState());
    return true;
}

bool DictationFlowManager::returnToEarlierDictation()
{
    // The press that was cancelled began nothing: the dictation before it is
    // the newest again, and shows as it stands while it is under way.
    if (!m_runs.empty()) {
        const Run &run = m_runs.rbegin()->second;
        m_dictationSerial = run.dictation;
        if (newestUnderWay()) {
            if (m_state != run.state)
                updateState(run.state);
            return true;
        }
    }
    // What was kept for the cancelled dictation's end is told now.
    if (m_earlierNotices.isEmpty())
        return false;
    showEnd(DictationState::error(QString()));
    return true;
}

void DictationFlowManager::onTranscribed(quint64 id, const AdaptiveTranscriptionOutcome &outcome,
                                         const std::optional<std::optional<QString>> &byRules)
{
    const auto found = m_runs.find(id);
    if (found == m_runs.end())
        return;
    Run &run = found->second;
    setFirstPassScore(outcome.firstPassScore);
    setUsedFallback(outcome.usedFallback);

    const QString text = outcome.text;
    if (!m_settings->refinementEnabled() || text.isEmpty()) {
        finishWithText(id, outcome, text);
        return;
    }

    present(id, DictationState::refining());
    if (m_refinerConfigurationPending)
        configureRefiner();
    if (!m_refiner && !m_endpointRefusal.isEmpty())
        qCWarning(lcDictation).noquote()
            << QStringLiteral("refinement skipped, using the filler rules: the Ollama endpoint %1").arg(m_endpointRefusal);
    // Quitting: the language model is not asked; the rules refine right here.
    if (m_shutDown || (!m_refiner && byRules)) {
        const std::optional<QString> refined = byRules ? *byRules : refineText(nullptr, m_fallbackRefiner, text);
        finishWithText(id, outcome, TranscriptionSanitizer::sanitize(refined.value_or(text), run.peak));
        return;
    }
    auto refiner = m_refiner;
    auto fallback = m_fallbackRefiner;
    Workers::run(&m_processingPool, this, [refiner, fallback, text] {
        return refineText(refiner, fallback, text);
    }, [this, id, outcome](const std::optional<QString> &refined) {
        const auto run = m_runs.find(id);
        if (run == m_runs.end())
            return;
        finishWithText(id, outcome,
                       TranscriptionSanitizer::sanitize(refined.value_or(outcome.text), run->second.peak));
    });
}

void DictationFlowManager::finishWithText(quint64 id, const AdaptiveTranscriptionOutcome &outcome,
                                          const QString &finalText)
{
    Run &run = m_runs.at(id);
    setLastTranscript(finalText);
    const double durationSeconds = double(m_clock->nowMs() - run.processingStartedMs) / 1000.0;

    if (finalText.isEmpty()) {
        qCInfo(lcDictation, "dictation ended without text: the transcript was empty; nothing pasted");
        endRun(id, doneState(run));
        cleanUpRun(id);
        pumpPastes();
        return;
    }

    run.text = RunText{outcome, finalText, durationSeconds};
    run.paste = PasteStage::ready;
    // Quitting: kept below, in the order said, by shutDown().
    if (m_shutDown)
        return;
    // The entry is added as soon as the keystroke is out; history.json is
    // rewritten once the paste is over. The paste answers on a later turn,
    // so the state below is "pasting" by then; it is set once the paste is
    // on its way, so that its repaint and sound do not hold up the keystroke.
    pumpPastes();
    present(id, DictationState::pasting());
}

// Texts go out in the order they were said: a run whose text is ready waits
// for every earlier run to have had its paste answered (or to have ended
// without one).
void DictationFlowManager::pumpPastes()
{
    if (m_shutDown)
        return;
    for (auto &[id, run] : m_runs) {
        if (run.paste == PasteStage::over)
            continue;
        if (run.paste == PasteStage::ready)
            pasteRun(id);
        return;
    }
}

void DictationFlowManager::pasteRun(quint64 id)
{
    Run &run = m_runs.at(id);
    run.paste = PasteStage::asked;
    run.awaitingHandBack = true;
    m_pasteService->paste(
        run.text->finalText, m_settings->uiLanguage(), this,
        [this, id](const DictationPasteTarget &target) { onPasted(id, target); },
        [this, id] { onPasteTaken(id); },
        [this, id] { onPasteOver(id); });
}

void DictationFlowManager::onPasted(quint64 id, const DictationPasteTarget &target)
{
    const auto found = m_runs.find(id);
    if (found == m_runs.end() || found->second.paste != PasteStage::asked)
        return;
    Run &run = found->second;
    run.paste = PasteStage::over;
    const RunText text = *std::exchange(run.text, std::nullopt);
    // Text that never reached an application is kept, but not as pasted.
    const QUuid entry = m_history->add(text.outcome.text, text.finalText, m_settings->language(), text.durationSeconds,
                                       target.pasted ? std::optional(target.appName) : std::nullopt,
                                       target.pasted ? target.bundleID : std::nullopt,
                                       target.pasted ? std::optional(target.timestamp) : std::nullopt,
                                       m_audioCacheStore->relativePath(run.recordingPath), text.outcome.qualityPass);
    if (target.pasted) {
        // Until the clipboard is handed back, a program that takes it before
        // the target has read the text may still be found out.
        run.entry = entry;
        endRun(id, doneState(run));
    } else {
        // The paste service has logged why; the user learns where the text is.
        endRun(id, DictationState::error(L10n::text(target.textOnClipboard ? L10n::Key::dictationNotPastedOnClipboard
                                                                           : L10n::Key::dictationNotPastedClipboardTaken,
                                                    m_settings->uiLanguage())));
    }
    cleanUpRun(id);
    pumpPastes();
}

void DictationFlowManager::onPasteTaken(quint64 id)
{
    const auto found = m_runs.find(id);
    if (found == m_runs.end() || !found->second.entry)
        return;
    // The target pasted another program's clipboard: the entry no longer
    // claims it went there, and the user learns it as for a field that read
    // at once, without a newer dictation's recording or display being ended.
    m_history->clearPasteTarget(*std::exchange(found->second.entry, std::nullopt));
    tell(id, DictationState::error(
                 L10n::text(L10n::Key::dictationNotPastedClipboardTaken, m_settings->uiLanguage())));
}

void DictationFlowManager::onPasteOver(quint64 id)
{
    const auto found = m_runs.find(id);
    if (found == m_runs.end())
        return;
    found->second.awaitingHandBack = false;
    found->second.entry.reset();
    if (found->second.processing)
        return;
    // The clipboard is back: history.json may be written.
    m_runs.erase(found);
}

// Quitting: the text goes nowhere now, but what was said is not lost.
void DictationFlowManager::keepWithoutPasting(quint64 id)
{
    Run &run = m_runs.at(id);
    run.paste = PasteStage::over;
    const RunText text = *std::exchange(run.text, std::nullopt);
    m_history->add(text.outcome.text, text.finalText, m_settings->language(), text.durationSeconds, std::nullopt,
                   std::nullopt, std::nullopt, m_audioCacheStore->relativePath(run.recordingPath),
                   text.outcome.qualityPass);
    qCInfo(lcDictation, "quitting: the dictation is kept in the history without being pasted");
    present(id, DictationState::done());
    cleanUpRun(id);
}

void DictationFlowManager::cleanUpRun(quint64 id)
{
    const auto found = m_runs.find(id);
    if (found == m_runs.end())
        return;
    Run &run = found->second;
    run.processing = false;
    if (run.paste != PasteStage::asked && !run.text)
        run.paste = PasteStage::over;
    const QString recordingPath = run.recordingPath;
    m_inUse->remove(recordingPath);
    // With nothing to hand back, history.json may be written now.
    if (!run.awaitingHandBack)
        m_runs.erase(found);
    if (!m_shutDown)
        runAudioRetentionSweep();
    emit processingFinished(recordingPath);
}

DictationState DictationFlowManager::doneState(const Run &run) const
{
    // The text went where it was going; the user still learns that part of
    // what was said may be missing from it.
    return run.recordingCut
        ? DictationState::done(L10n::text(L10n::Key::stateRecordingCut, m_settings->uiLanguage()))
        : DictationState::done();
}

// ---- which dictation is shown ----------------------------------------------

bool DictationFlowManager::isNewest(const Run &run) const
{
    return run.dictation == m_dictationSerial;
}

bool DictationFlowManager::newestUnderWay() const
{
    if (m_startPending || !m_currentRecordingPath.isEmpty())
        return true;
    for (const auto &[id, run] : m_runs) {
        if (isNewest(run))
            return !run.state.is(DictationState::Kind::done) && !run.state.isError();
    }
    return false;
}

void DictationFlowManager::present(quint64 id, const DictationState &state)
{
    Run &run = m_runs.at(id);
    run.state = state;
    if (isNewest(run))
        updateState(state);
}

void DictationFlowManager::endRun(quint64 id, const DictationState &end)
{
    Run &run = m_runs.at(id);
    DictationState state = end;
    if (run.releaseUnseen) {
        // However it ended, the user learns why the recording stopped when
        // it did.
        const QString notice = L10n::text(L10n::Key::stateKeyReleaseUnseen, m_settings->uiLanguage());
        const QString message = end.message().isEmpty() ? notice : end.message() + QLatin1Char(' ') + notice;
        state = end.isError() ? DictationState::error(message) : DictationState::done(message);
    }
    run.state = state;
    if (isNewest(run)) {
        showEnd(state);
        return;
    }
    // An earlier dictation's end says nothing unless something went wrong
    // with it: then the user learns it without losing the newer one.
    if (!state.message().isEmpty())
        tellOfEarlier(state.message());
}

void DictationFlowManager::tell(quint64 id, const DictationState &state)
{
    const auto found = m_runs.find(id);
    if (found != m_runs.end() && isNewest(found->second) && !newestUnderWay()) {
        found->second.state = state;
        showEnd(state);
        return;
    }
    tellOfEarlier(state.message());
}

void DictationFlowManager::tellOfEarlier(const QString &message)
{
    const QString notice = L10n::text(L10n::Key::dictationEarlierOutcome, m_settings->uiLanguage())
        + QLatin1Char(' ') + message;
    m_earlierNotices << notice;
    // While the newer dictation is recorded or processed its display stays,
    // and the notice comes with its end; once it has ended, at once.
    if (newestUnderWay())
        return;
    const bool ended = m_state.is(DictationState::Kind::done) || m_state.isError();
    showEnd(ended ? m_state : DictationState::error(QString()));
}

void DictationFlowManager::showEnd(DictationState state)
{
    if (!m_earlierNotices.isEmpty()) {
        QStringList parts = m_earlierNotices;
        m_earlierNotices.clear();
        if (!state.message().isEmpty())
            parts.prepend(state.message());
        const QString message = parts.join(QLatin1Char(' '));
        state = state.isError() ? DictationState::error(message) : DictationState::done(message);
    }
    updateState(state);
    if (state.isError())
        scheduleResetAfterError();
    else
        scheduleResetAfterDone();
}

void DictationFlowManager::scheduleResetAfterDone()
{
    const quint64 serial = m_stateSerial;
    // A notice stays up as long as an error does: it is there to be read.
    m_clock->singleShot(m_state.message().isEmpty() ? doneResetMs : errorResetMs, this, [this, serial] {
        if (serial == m_stateSerial && m_state.is(DictationState::Kind::done))
            updateState(idleState());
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
            updateState(idleState());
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
