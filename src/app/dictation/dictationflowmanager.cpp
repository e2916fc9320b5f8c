#include "dictation/dictationflowmanager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>

#include <climits>
#include <stdexcept>
#include <utility>

#include "common/audiometermath.h"
#include "common/murmologging.h"
#include "common/workers.h"
#include "core/cancellation.h"
#include "dictation/dictationrealservices.h"
#include "dictation/transcriptionhistory.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

namespace {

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

// A backend that failed may have made the file (its header, or part of the
// pre-roll): a start that failed keeps nothing in the audio cache.
void removeUnstartedRecording(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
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
    m_quitting = deps.quitting;

    if (deps.settings) {
        m_settings = deps.settings;
    } else {
        m_ownedSettings = std::make_unique<SettingsStore>();
        m_settings = m_ownedSettings.get();
    }

    m_clock = std::move(deps.clock);
    m_overlayFactory = std::move(deps.overlayFactory);
    m_audioCacheStore = std::move(deps.audioCache);

    m_refiners = std::make_unique<DictationRefiners>(*m_settings, *m_clock, std::move(deps.makeRefiner),
                                                     deps.fallbackRefiner, this);
    m_display = std::make_unique<DictationDisplay>(
        DictationDisplay::Screen{
            [this] { return m_state; },
            [this](const DictationState &state) { updateState(state); },
            [this] { return idleState(); },
            [this] { return m_settings->uiLanguage(); },
        },
        *m_clock, this);
    m_pipeline = std::make_unique<DictationPipeline>(
        DictationPipeline::Services{*m_settings, *m_history, *m_pasteService, *m_audioCacheStore, *m_clock,
                                    *m_display, *m_refiners, std::move(deps.transcribe),
                                    std::move(deps.prepareTranscription),
                                    deps.transcriptOutputDirectory},
        this);
    // Idle while the key is not heard can last; its words follow the
    // interface language like the rest of the screen.
    connect(m_settings, &SettingsStore::uiLanguageChanged, this, [this] {
        if (!m_keyHeard && m_state.is(DictationState::Kind::idle))
            m_display->showIdle();
    });
    connect(m_pipeline.get(), &DictationPipeline::transcribed, this, [this](double score, bool usedFallback) {
        setFirstPassScore(score);
        setUsedFallback(usedFallback);
    });
    connect(m_pipeline.get(), &DictationPipeline::finalText, this, &DictationFlowManager::setLastTranscript);
    connect(m_pipeline.get(), &DictationPipeline::processed, this, &DictationFlowManager::onProcessed);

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
    m_pipeline.reset();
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
    m_pendingStart.reset();
    // A recording in progress is closed now, whole, in the audio cache,
    // whatever ends the process next.
    if (m_activeCaptureBackend) {
        stopActiveCapture();
        m_activeCaptureBackend.reset();
    }
    // whisper-cli is ended and a language model's request aborted.
    m_pipeline->shutDown([this] { m_quitting->cancel(); });
}

QString DictationFlowManager::currentRecordingPath() const
{
    const DictationRun *run = m_pipeline->recordingRun();
    return run ? run->recordingPath : QString();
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
    if (heldWhenLost && (m_pendingStart || m_pipeline->recordingRun())) {
        qCWarning(lcDictation, "Right Alt was held when its watch lost the X server: the recording ends here, as its "
                               "release would end it");
        m_releaseUnseen = true;
        stopAndProcess();
    }
    if (m_state.is(DictationState::Kind::idle))
        m_display->showIdle();
}

void DictationFlowManager::keyWatchBack()
{
    m_keyHeard = true;
    if (m_state.is(DictationState::Kind::idle))
        m_display->showIdle();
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
    m_refiners->configure();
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
    if (m_pendingStart) {
        // Pressed again before the first press's recording began: the key is
        // held once more, so a release seen in between no longer ends it.
        m_pendingStart->stopRequested = false;
        return;
    }
    // Whatever is shown (an earlier dictation still transcribing, refining,
    // pasting, done, or failed), a press records while the microphone can:
    // what is said is never dropped unheard. Only a recording already under
    // way takes no second one.
    if (m_pipeline->recordingRun())
        return;

    m_releaseUnseen = false;
    m_pendingStart = PendingStart{m_display->pressed(), m_clock->nowMs(), false};
    m_recorder->requestPermission(this, [this](bool granted) { continueStart(granted); });
}

void DictationFlowManager::continueStart(bool granted)
{
    if (!m_pendingStart)
        return;
    const PendingStart start = *std::exchange(m_pendingStart, std::nullopt);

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

    DictationRun &run = m_pipeline->beginRecording(start.dictation, path);
    m_peakRecordingLevel = 0.0;
    setCurrentPreRollPeak(m_liveCapture->currentPreRollPeak());
    setFirstPassScore(0.0);
    setUsedFallback(false);

    m_display->present(run, DictationState::recording());

    const double latency = double(m_clock->nowMs() - start.startedAtMs) / 1000.0;
    if (latency > 0.35)
        qCInfo(lcDictation).noquote() << QStringLiteral("recording start latency %1s").arg(latency, 0, 'f', 2);

    // The key went up while the start was still waiting: no recording may go
    // on with no key held.
    if (start.stopRequested)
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

void DictationFlowManager::failDictation(const QString &message, const QString &reason)
{
    logDictationFailure(reason.isEmpty() ? message : reason);
    // A start that failed is the newest dictation: its message is what shows.
    m_display->failStart(message);
}

// ---- stop ------------------------------------------------------------------

void DictationFlowManager::stopAndProcess()
{
    if (m_pendingStart) {
        m_pendingStart->stopRequested = true;
        return;
    }
    const DictationRun *run = m_pipeline->recordingRun();
    if (!run)
        return;

    // The recording goes on as a run of its own, and the microphone is free
    // for the next press at once.
    const quint64 id = run->id;
    const std::optional<QString> captureProblem = stopActiveCapture();
    const bool cut = m_activeCaptureBackend == ActiveCaptureBackend::livePreRoll ? m_liveCapture->lastRecordingWasCut()
                                                                                  : m_recorder->lastRecordingWasCut();
    m_activeCaptureBackend.reset();
    m_pipeline->recorded(id, std::exchange(m_peakRecordingLevel, 0.0), cut, std::exchange(m_releaseUnseen, false),
                         captureProblem);
}

bool DictationFlowManager::cancelDictation()
{
    if (m_pendingStart) {
        // The permission answer finds nothing to start.
        m_pendingStart.reset();
        m_display->returnTo(m_pipeline->latest());
        return true;
    }
    const DictationRun *run = m_pipeline->recordingRun();
    if (!run)
        return false;
    const QString recordingPath = run->recordingPath;
    m_pipeline->discard(run->id);
    stopActiveCapture();
    m_inUse->remove(recordingPath);
    m_peakRecordingLevel = 0.0;
    m_activeCaptureBackend.reset();
    // The audio was someone typing, not speaking: nothing of it is kept.
    QFile::remove(recordingPath);
    // The press that was cancelled began nothing: the dictation before it is
    // the newest again.
    if (!m_display->returnTo(m_pipeline->latest()))
        m_display->showIdle();
    return true;
}

void DictationFlowManager::onProcessed(const QString &recordingPath)
{
    m_inUse->remove(recordingPath);
    if (!m_shutDown)
        runAudioRetentionSweep();
}

// ---- presentation and metering ----------------------------------

void DictationFlowManager::updateState(const DictationState &state)
{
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
