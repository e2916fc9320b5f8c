#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

#include "common/dictationstate.h"
#include "dictation/dictationflowservices.h"
#include "dictation/transcriptionhistory.h"
#include "transcription/adaptivetranscriptionservice.h"

class Cancellation;
class SettingsStore;
class TextRefiner;
class OllamaConfiguration;

// Everything the controller is built from. The desktop's services (paster,
// sound player, hot key, overlay) must be given: the application shell makes
// the real ones. Any other member left empty gets the pipeline's real
// service; tests fill in doubles.
struct DictationFlowDependencies
{
    // Not owned when given; created (and owned) by the controller when null.
    SettingsStore *settings = nullptr;
    // Owned by the controller; created on the default history file when null.
    std::unique_ptr<TranscriptionHistory> history;

    std::unique_ptr<DictationMicrophone> microphone;
    std::unique_ptr<DictationLiveCapture> liveCapture;
    std::unique_ptr<DictationPaster> paster;
    std::unique_ptr<DictationSoundPlayer> soundPlayer;
    std::unique_ptr<DictationHotkey> hotkey;
    std::unique_ptr<DictationAudioCache> audioCache;
    std::unique_ptr<DictationFlowClock> clock;
    // Made on first use: the overlay is a window and costs nothing until shown.
    std::function<std::unique_ptr<DictationOverlay>()> overlayFactory;

    // Blocking, throwing; run off the main thread. The callback announces the
    // second pass; the controller moves it to the main thread itself.
    std::function<AdaptiveTranscriptionOutcome(const AdaptiveTranscriptionRequest &,
                                               const std::function<void()> &onFallbackStart)>
        transcribe;
    // Builds the language-model refiner of configureRefiner().
    std::function<std::shared_ptr<TextRefiner>(const OllamaConfiguration &)> makeRefiner;
    // Used when there is no refiner or it fails; the rule-based one when null.
    std::shared_ptr<TextRefiner> fallbackRefiner;
    // The folder the transcripts of whisper-cli are written to.
    QString transcriptOutputDirectory;
    // Cancelled by shutDown(); the real transcription and language model
    // watch it, so that quitting never waits on whisper-cli or a server.
    std::shared_ptr<Cancellation> quitting;
};

// The controller of dictation: owns the pipeline's long-lived services,
// publishes the state every view shows and runs one dictation from the press
// of the key to the history entry. Lives on the main thread; the slow parts
// (transcription, refinement, the cache sweep) run on worker threads and
// report back here.
class DictationFlowManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DictationState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString lastTranscript READ lastTranscript NOTIFY lastTranscriptChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(double currentPreRollPeak READ currentPreRollPeak NOTIFY currentPreRollPeakChanged)
    Q_PROPERTY(double firstPassScore READ firstPassScore NOTIFY firstPassScoreChanged)
    Q_PROPERTY(bool usedFallback READ usedFallback NOTIFY usedFallbackChanged)

public:
    static constexpr int meteringIntervalMs = 20;
    static constexpr int errorResetMs = 3000;
    static constexpr int doneResetMs = 2000;
    static constexpr int accessibilityPollIntervalMs = 1000;
    static constexpr int accessibilityPollTicks = 20;
    // How long the refiner's settings must rest before it is rebuilt: typing
    // a model name is one reconfiguration, not one per key.
    static constexpr int refinerSettleMs = 500;

    explicit DictationFlowManager(DictationFlowDependencies dependencies = {}, QObject *parent = nullptr);
    ~DictationFlowManager() override;

    DictationState state() const { return m_state; }
    QString lastTranscript() const { return m_lastTranscript; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    double audioLevel() const { return m_audioLevel; }
    double currentPreRollPeak() const { return m_currentPreRollPeak; }
    double firstPassScore() const { return m_firstPassScore; }
    bool usedFallback() const { return m_usedFallback; }

    SettingsStore *settings() const { return m_settings; }
    TranscriptionHistory *history() const { return m_history.get(); }

    // The recording of the dictation in progress, empty when none.
    QString currentRecordingPath() const { return m_currentRecordingPath; }

    // Quitting: the key is let go, work still waiting on whisper-cli or the
    // language model gives up at once, and the dictation it was for ends
    // here. A transcript that is in is kept in the history, refined by the
    // filler rules and not pasted (by now the focus may be anywhere), as is
    // text whose paste had not answered yet; a transcription cut short
    // keeps nothing; a recording in progress is closed and stays in the
    // audio cache. Returns once no work of the controller runs. Call it on
    // the main thread once its event loop has ended (or will not be
    // returned to), with the application object still there (a worker's
    // event loop needs it); nothing starts afterwards.
    void shutDown();

public slots:
    // From idle or done only: asks for the microphone and starts recording.
    void startDictation();
    // From recording only: stops, transcribes, refines, pastes, stores.
    void stopAndProcess();
    // From recording, or a start still waiting for the microphone: ends the
    // dictation as if it had never begun. The capture stops and its
    // recording is deleted; nothing is transcribed, pasted, stored or played,
    // and the overlay goes back to idle. Anything else is left alone. True
    // when there was a dictation to cancel.
    bool cancelDictation();
    void requestAccessibility();
    void configureRefiner();

signals:
    // Sent before a published property or a setting really changes, the
    // audio level's 50 changes a second included: a view listens to the
    // signal of the property it shows, never to this one.
    void objectWillChange();
    void stateChanged(const DictationState &state);
    void lastTranscriptChanged(const QString &text);
    void accessibilityGrantedChanged(bool granted);
    void audioLevelChanged(double level);
    void currentPreRollPeakChanged(double peak);
    void firstPassScoreChanged(double score);
    void usedFallbackChanged(bool used);
    // One per processing run, after its clean-up; with the recording it handled.
    void processingFinished(const QString &recordingPath);

private:
    enum class ActiveCaptureBackend { livePreRoll, legacyRecorder };

    void setup();
    void refreshAccessibilityAndHotkeyState();
    void accessibilityPollTick(int tick);
    void watchRefinerSettings();
    void scheduleRefinerConfiguration();
    void syncProcessingTransitionSound();
    void syncProcessingTransitionSound(ProcessingTransitionSound selection, double volume);

    void continueStart(qint64 startedAtMs, bool granted);
    void startRecording(const QString &filePath);
    std::optional<QString> stopActiveCapture();
    void onTranscribed(quint64 run, const AdaptiveTranscriptionOutcome &outcome,
                       const std::optional<std::optional<QString>> &byRules = std::nullopt);
    // `shown`, when given, is what the user is told instead of `message`,
    // which the log then keeps.
    void onTranscriptionFailed(quint64 run, const QString &message, const QString &shown = QString());
    void onRefined(quint64 run, const AdaptiveTranscriptionOutcome &outcome, const QString &refined);
    void finishWithText(quint64 run, const AdaptiveTranscriptionOutcome &outcome, const QString &finalText);
    void keepWithoutPasting(const AdaptiveTranscriptionOutcome &outcome, const QString &finalText,
                            double durationSeconds, const QString &recordingPath);
    void cleanUpRun();
    // Done, with the notice of a recording cut short when it was.
    DictationState doneState() const;
    void scheduleResetAfterDone();
    // Shows `message` in the error state, with one log line giving `reason`
    // (the message itself when empty), and returns to idle 3 s later.
    void failDictation(const QString &message, const QString &reason = QString());

    void updateState(const DictationState &state);
    DictationOverlay *overlay();
    void startMetering();
    void stopMetering(bool resetPeak);
    void meteringTick(quint64 loop);
    void setAudioLevel(double level);
    void scheduleResetAfterError();
    void runAudioRetentionSweep();

    void setLastTranscript(const QString &text);
    void setAccessibilityGranted(bool granted);
    void setCurrentPreRollPeak(double peak);
    void setFirstPassScore(double score);
    void setUsedFallback(bool used);

    DictationState m_state;
    QString m_lastTranscript;
    bool m_accessibilityGranted = false;
    double m_audioLevel = 0.0;
    double m_currentPreRollPeak = 0.0;
    double m_firstPassScore = 0.0;
    bool m_usedFallback = false;

    std::unique_ptr<SettingsStore> m_ownedSettings;
    SettingsStore *m_settings = nullptr;
    std::unique_ptr<TranscriptionHistory> m_history;
    std::unique_ptr<DictationMicrophone> m_recorder;
    std::unique_ptr<DictationLiveCapture> m_liveCapture;
    std::unique_ptr<DictationPaster> m_pasteService;
    std::unique_ptr<DictationSoundPlayer> m_transitionSoundPlayer;
    std::unique_ptr<DictationHotkey> m_hotkeyManager;
    std::unique_ptr<DictationAudioCache> m_audioCacheStore;
    std::unique_ptr<DictationFlowClock> m_clock;
    std::function<std::unique_ptr<DictationOverlay>()> m_overlayFactory;
    std::unique_ptr<DictationOverlay> m_overlayPanel;
    std::function<AdaptiveTranscriptionOutcome(const AdaptiveTranscriptionRequest &, const std::function<void()> &)>
        m_transcribe;
    std::function<std::shared_ptr<TextRefiner>(const OllamaConfiguration &)> m_makeRefiner;
    QString m_transcriptOutputDirectory;
    // One worker: sweeps run one after another, never on the main thread.
    QThreadPool m_maintenanceQueue;
    // Transcriptions and refinements: waited for when quitting.
    QThreadPool m_processingPool;
    std::shared_ptr<Cancellation> m_quitting;
    bool m_shutDown = false;

    QString m_currentRecordingPath;
    double m_peakRecordingLevel = 0.0;
    std::optional<ActiveCaptureBackend> m_activeCaptureBackend;
    // The recording being processed lost its input part of the way.
    bool m_recordingCut = false;
    bool m_isSetUp = false;
    qint64 m_processingStartedMs = 0;

    // A start is between its guard and its recording (the permission answer
    // may come later); a release in that window is remembered and ends the
    // recording as soon as it runs.
    bool m_startPending = false;
    bool m_stopRequestedDuringStart = false;

    // Bumped by every state change: a timed return to idle acts only when no
    // other change came after the one that scheduled it.
    quint64 m_stateSerial = 0;
    // Identifies the processing run whose results are awaited.
    quint64 m_runSerial = 0;
    quint64 m_meteringLoop = 0;
    bool m_meteringActive = false;

    // From the release of the key until its text has been pasted and the
    // clipboard handed back, history.json is not rewritten: the paste's
    // traffic with the target application comes first.
    std::shared_ptr<TranscriptionHistory::SaveHold> m_saveHold;

    std::shared_ptr<TextRefiner> m_refiner;
    // Why the endpoint was refused, when refinement is on and it was; the
    // line a dictation refined by the rules instead logs.
    QString m_endpointRefusal;
    // A text on its way to the focused application: kept without a target
    // should Murmo quit before the paste answers.
    struct PasteInFlight
    {
        AdaptiveTranscriptionOutcome outcome;
        QString finalText;
        double durationSeconds = 0;
        QString recordingPath;
    };
    std::optional<PasteInFlight> m_pasteInFlight;
    // A change of the refiner's settings waits here for them to settle; a
    // dictation that refines before then applies it at once.
    bool m_refinerConfigurationPending = false;
    quint64 m_refinerSettingsSerial = 0;
    std::shared_ptr<TextRefiner> m_fallbackRefiner;

    // Recordings a sweep must leave alone; read from the maintenance thread.
    struct InUseRecordings;
    std::shared_ptr<InUseRecordings> m_inUse;
};
