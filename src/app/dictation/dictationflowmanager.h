#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

#include "common/dictationstate.h"
#include "dictation/dictationdisplay.h"
#include "dictation/dictationflowservices.h"
#include "dictation/dictationpipeline.h"
#include "dictation/dictationrefiners.h"
#include "dictation/dictationrun.h"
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
    // Called on the main thread as a recording begins, so that what the
    // transcription needs to start is ready by the release; may be empty.
    std::function<void()> prepareTranscription;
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
// publishes the state every view shows, and turns the key's presses and
// releases into recordings. What becomes of each recording, from its release
// to its history entry, is the pipeline's (dictation/dictationpipeline.h);
// which dictation the user sees is the display's (dictation/dictationdisplay.h).
// Lives on the main thread; the slow parts (transcription, refinement, the
// cache sweep) run on worker threads and report back here.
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
    static constexpr int errorResetMs = DictationDisplay::errorResetMs;
    static constexpr int doneResetMs = DictationDisplay::doneResetMs;
    static constexpr int accessibilityPollIntervalMs = 1000;
    static constexpr int accessibilityPollTicks = 20;
    static constexpr int refinerSettleMs = DictationRefiners::settleMs;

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

    // The recording in progress, empty when none (a dictation being
    // transcribed or pasted has none: its recording is done).
    QString currentRecordingPath() const;

    // Quitting: the key is let go, work still waiting on whisper-cli or the
    // language model gives up at once, and every dictation it was for ends
    // here. Each transcript that is in is kept in the history, in the order
    // said, refined by the filler rules and not pasted (by now the focus may
    // be anywhere), as is text whose paste had not answered yet or was
    // waiting for an earlier one; a transcription cut short keeps nothing; a
    // recording in progress is closed and stays in the audio cache. Returns once no work of the controller runs. Call it on
    // the main thread once its event loop has ended (or will not be
    // returned to), with the application object still there (a worker's
    // event loop needs it); nothing starts afterwards.
    void shutDown();

public slots:
    // Unless a recording is under way: asks for the microphone and starts
    // recording. Earlier dictations still being processed or pasted go on
    // in the background; what is shown is the newest dictation.
    void startDictation();
    // From recording only: stops, then transcribes, refines, pastes and
    // stores in the background, in the order the recordings were made.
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

private:
    enum class ActiveCaptureBackend { livePreRoll, legacyRecorder };

    void setup();
    void refreshAccessibilityAndHotkeyState();
    void accessibilityPollTick(int tick);
    // The key's watch lost the desktop, and came back.
    void keyWatchLost(bool heldWhenLost);
    void keyWatchBack();
    // Idle, with why the key starts nothing while it is not heard.
    DictationState idleState() const;
    void syncProcessingTransitionSound();
    void syncProcessingTransitionSound(ProcessingTransitionSound selection, double volume);

    void continueStart(bool granted);
    void startRecording(const QString &filePath);
    std::optional<QString> stopActiveCapture();
    // A start that failed: shows `message` in the error state, with one log
    // line giving `reason` (the message itself when empty), and returns to
    // idle 3 s later.
    void failDictation(const QString &message, const QString &reason = QString());
    // A run's processing is over: its recording is the sweep's again.
    void onProcessed(const QString &recordingPath);

    // What the display puts on screen: the state every view shows, with the
    // overlay, the metering and the processing sound that go with it.
    void updateState(const DictationState &state);
    DictationOverlay *overlay();
    void startMetering();
    void stopMetering(bool resetPeak);
    void meteringTick(quint64 loop);
    void setAudioLevel(double level);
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
    // One worker: sweeps run one after another, never on the main thread.
    QThreadPool m_maintenanceQueue;
    std::shared_ptr<Cancellation> m_quitting;
    bool m_shutDown = false;

    std::unique_ptr<DictationRefiners> m_refiners;
    std::unique_ptr<DictationDisplay> m_display;
    std::unique_ptr<DictationPipeline> m_pipeline;

    // A press whose recording has not begun yet (the permission answer may
    // come later). A release in that window is remembered and ends the
    // recording as soon as it runs.
    struct PendingStart
    {
        quint64 dictation = 0;
        qint64 startedAtMs = 0;
        bool stopRequested = false;
    };
    std::optional<PendingStart> m_pendingStart;
    // What records the run whose recording is in progress.
    std::optional<ActiveCaptureBackend> m_activeCaptureBackend;
    double m_peakRecordingLevel = 0.0;
    // The stop to come is the loss of the key's watch, not a release.
    bool m_releaseUnseen = false;
    // Whether the key's watch is in place (it reconnects by itself).
    bool m_keyHeard = true;
    bool m_isSetUp = false;

    quint64 m_meteringLoop = 0;
    bool m_meteringActive = false;

    // Recordings a sweep must leave alone; read from the maintenance thread.
    struct InUseRecordings;
    std::shared_ptr<InUseRecordings> m_inUse;
};
