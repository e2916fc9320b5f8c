#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <map>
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

    // The recording in progress, empty when none (a dictation being
    // transcribed or pasted has none: its recording is done).
    QString currentRecordingPath() const { return m_currentRecordingPath; }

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
    // One per processing run, after its clean-up; with the recording it handled.
    void processingFinished(const QString &recordingPath);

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
    void watchRefinerSettings();
    void scheduleRefinerConfiguration();
    void syncProcessingTransitionSound();
    void syncProcessingTransitionSound(ProcessingTransitionSound selection, double volume);

    // What one recording becomes once the key is let go: its own
    // transcription, refinement, paste and entry, carried on in the
    // background when a newer dictation starts meanwhile.
    enum class PasteStage {
        pending, // no final text yet
        ready,   // waiting for the earlier runs' pastes
        asked,   // the paste has not answered yet
        over,    // answered, kept without a paste, or nothing to paste
    };
    struct RunText
    {
        AdaptiveTranscriptionOutcome outcome;
        QString finalText;
        double durationSeconds = 0;
    };
    struct Run
    {
        // The press that began it; the newest dictation is the last press's.
        quint64 dictation = 0;
        QString recordingPath;
        double peak = 0.0;
        // The recording lost its input part of the way.
        bool recordingCut = false;
        // The key's watch was lost while the key held the recording open:
        // it ended there, not at a release.
        bool releaseUnseen = false;
        qint64 processingStartedMs = 0;
        // What it shows while it is the newest dictation.
        DictationState state;
        // From the release of the key until its text has been pasted and the
        // clipboard handed back, history.json is not rewritten: the paste's
        // traffic with the target application comes first.
        std::shared_ptr<TranscriptionHistory::SaveHold> saveHold;
        PasteStage paste = PasteStage::pending;
        // The text, from when it is final until it is stored: kept without a
        // target should Murmo quit before the paste answers.
        std::optional<RunText> text;
        // Stored as pasted, until the hand-back: should another program's
        // clipboard turn out to have been pasted in its place, the entry's
        // target comes off.
        std::optional<QUuid> entry;
        bool awaitingHandBack = false;
        // Until its clean-up.
        bool processing = true;
    };

    void continueStart(qint64 startedAtMs, bool granted);
    void startRecording(const QString &filePath);
    std::optional<QString> stopActiveCapture();
    void onTranscribed(quint64 id, const AdaptiveTranscriptionOutcome &outcome,
                       const std::optional<std::optional<QString>> &byRules = std::nullopt);
    // `shown`, when given, is what the user is told instead of `message`,
    // which the log then keeps.
    void onTranscriptionFailed(quint64 id, const QString &message, const QString &shown = QString());
    void finishWithText(quint64 id, const AdaptiveTranscriptionOutcome &outcome, const QString &finalText);
    void pumpPastes();
    void pasteRun(quint64 id);
    void onPasted(quint64 id, const DictationPasteTarget &target);
    void onPasteTaken(quint64 id);
    void onPasteOver(quint64 id);
    void keepWithoutPasting(quint64 id);
    void cleanUpRun(quint64 id);
    // Done, with the notice of a recording cut short when it was.
    DictationState doneState(const Run &run) const;
    void scheduleResetAfterDone();
    // One line giving why a dictation failed.
    void logFailure(const QString &reason);
    // A start that failed: shows `message` in the error state, with one log
    // line giving `reason` (the message itself when empty), and returns to
    // idle 3 s later.
    void failDictation(const QString &message, const QString &reason = QString());
    // After a cancelled press: shows the dictation before it, or what is
    // still to be told of it; false when there is nothing to show.
    bool returnToEarlierDictation();

    // The state shown is the newest dictation's: an earlier run changes it
    // only while it is the newest, and tells of its failures without ending
    // a newer dictation's recording or display.
    bool isNewest(const Run &run) const;
    // The newest dictation is still being recorded or processed.
    bool newestUnderWay() const;
    void present(quint64 id, const DictationState &state);
    // The run's last state: done or an error (with what else the user is
    // to learn of the run).
    void endRun(quint64 id, const DictationState &end);
    // Something learned of a run after its end (its paste was taken).
    void tell(quint64 id, const DictationState &state);
    void tellOfEarlier(const QString &message);
    // The newest dictation's end, with what is still to be told of earlier
    // ones, and its timed return to idle.
    void showEnd(DictationState state);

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
    // One transcription at a time, in the order recorded; refinements beside
    // them. Both are waited for when quitting.
    QThreadPool m_transcriptionQueue;
    QThreadPool m_processingPool;
    std::shared_ptr<Cancellation> m_quitting;
    bool m_shutDown = false;

    // The recording in progress.
    QString m_currentRecordingPath;
    double m_peakRecordingLevel = 0.0;
    std::optional<ActiveCaptureBackend> m_activeCaptureBackend;
    bool m_isSetUp = false;

    // A start is between its guard and its recording (the permission answer
    // may come later); a release in that window is remembered and ends the
    // recording as soon as it runs.
    bool m_startPending = false;
    bool m_stopRequestedDuringStart = false;
    // The stop to come is the loss of the key's watch, not a release.
    bool m_releaseUnseen = false;
    // Whether the key's watch is in place (it reconnects by itself).
    bool m_keyHeard = true;

    // Bumped by every state change: a timed return to idle acts only when no
    // other change came after the one that scheduled it.
    quint64 m_stateSerial = 0;
    // Bumped by every press that starts a dictation.
    quint64 m_dictationSerial = 0;
    // Every run not over yet (processing, or its clipboard not handed back),
    // oldest first.
    std::map<quint64, Run> m_runs;
    quint64 m_runSerial = 0;
    // What the user is still to learn of earlier dictations, told with the
    // newest one's end.
    QStringList m_earlierNotices;
    quint64 m_meteringLoop = 0;
    bool m_meteringActive = false;

    std::shared_ptr<TextRefiner> m_refiner;
    // Why the endpoint was refused, when refinement is on and it was; the
    // line a dictation refined by the rules instead logs.
    QString m_endpointRefusal;
    // A change of the refiner's settings waits here for them to settle; a
    // dictation that refines before then applies it at once.
    bool m_refinerConfigurationPending = false;
    quint64 m_refinerSettingsSerial = 0;
    std::shared_ptr<TextRefiner> m_fallbackRefiner;

    // Recordings a sweep must leave alone; read from the maintenance thread.
    struct InUseRecordings;
    std::shared_ptr<InUseRecordings> m_inUse;
};
