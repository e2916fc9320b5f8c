#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "dictation/dictationrun.h"
#include "settings/l10n/l10n.h"

class DictationAudioCache;
class DictationDisplay;
class DictationFlowClock;
class DictationPaster;
class DictationRefiners;
class SettingsStore;
class TranscriptionHistory;
struct PasteTargetCapture;

// The life of every dictation after its press, in one place: each recording
// becomes a run (dictation/dictationrun.h) that this moves through its
// stages in order, one transcription at a time and one paste after another
// in the order the recordings were made, refinements beside them. It shows
// each run's progress through the display, which decides what the user sees.
class DictationPipeline : public QObject
{
    Q_OBJECT
public:
    using Transcribe = std::function<AdaptiveTranscriptionOutcome(const AdaptiveTranscriptionRequest &,
                                                                  const std::function<void()> &onFallbackStart)>;

    // What the runs go through; every one outlives the pipeline.
    struct Services
    {
        SettingsStore &settings;
        TranscriptionHistory &history;
        DictationPaster &paster;
        DictationAudioCache &audioCache;
        DictationFlowClock &clock;
        DictationDisplay &display;
        DictationRefiners &refiners;
        // Blocking, throwing: run on the transcription worker.
        Transcribe transcribe;
        // On the main thread, as a recording begins; may be empty.
        std::function<void()> prepareTranscription;
        QString transcriptOutputDirectory;
    };

    explicit DictationPipeline(Services services, QObject *parent = nullptr);
    // Waits for its workers: what they still bring is dropped.
    ~DictationPipeline() override;

    // A recording began for the press numbered `dictation`: its run, in the
    // recording stage.
    DictationRun &beginRecording(quint64 dictation, const QString &recordingPath);
    // The run whose recording is in progress; null when none is.
    DictationRun *recordingRun();
    // Its recording is over: the run goes on to be transcribed, or ends in
    // an error when the capture says why its file holds no audio.
    void recorded(quint64 id, double peak, bool cut, bool releaseUnseen, const std::optional<QString> &captureProblem);
    // Its recording was thrown away: the run is forgotten.
    void discard(quint64 id);

    DictationRun *run(quint64 id);
    // The last run begun, null when there is none.
    const DictationRun *latest() const;
    // Some run waits on whisper-cli or the language model.
    bool working() const;

    // Quitting: nothing more is pasted or shown. Returns once the workers
    // are done; every text that is in is in the history by then, those not
    // pasted without a target. Call it once the event loop has ended;
    // `beforeWaiting` runs first (it cancels what the workers wait on).
    void shutDown(const std::function<void()> &beforeWaiting);

signals:
    // A transcript came in: its first pass's score and whether a second pass ran.
    void transcribed(double firstPassScore, bool usedFallback);
    // The final text of a dictation, also when it is empty; never an earlier
    // dictation's after a later one's.
    void finalText(const QString &text);
    // A run's processing is over (it failed, had no text, or its paste has
    // its outcome): its recording is left to the retention sweep.
    void processed(const QString &recordingPath);

private:
    void transcribe(DictationRun &run);
    // The transcription of run `finished` is over: the next recording's begins.
    void nextTranscriptionStarts(quint64 finished);
    void onTranscribed(quint64 id, const AdaptiveTranscriptionOutcome &outcome,
                       const std::optional<std::optional<QString>> &byRules);
    // `shown`, when given, is what the user is told instead of `message`,
    // which the log then keeps.
    void onTranscriptionFailed(quint64 id, const QString &message, const QString &shown = QString());
    void textFinal(DictationRun &run, const AdaptiveTranscriptionOutcome &outcome, const QString &finalText);
    // The runs go on in the order said, as far as the runs before them let
    // them: the first text not pasted yet is pasted once every paste before
    // it has its outcome, and each final text is kept in the history once
    // every run before it has kept its own or ended without one.
    void moveOn();
    void pumpPastes();
    void keepTexts();
    void keep(DictationRun &run);
    void paste(DictationRun &run);
    // The paste's outcome: the entry names the application when it read the
    // text, and the dictation ends saying so or saying where the text is. A
    // second outcome is a late read, claimed now.
    void onJudged(quint64 id, const PasteTargetCapture &target);
    void claim(DictationRun &run, const PasteTargetCapture &target);
    void onHandedBack(quint64 id);
    // Quitting: the text goes nowhere now, but what was said is not lost.
    void keepWithoutPasting(DictationRun &run);
    // Processing is over with nothing left to wait for: the run ends.
    void finish(DictationRun &run);
    // Done, with the notice of a recording cut short when it was.
    DictationState doneState(const DictationRun &run) const;
    // The failure a text that was not pasted ends in, saying where it is.
    DictationState notPasted(L10n::Key why) const;

    Services m_services;
    // Every run not ended, oldest first.
    std::map<quint64, DictationRun> m_runs;
    quint64 m_lastRun = 0;
    // The run whose final text was told last.
    quint64 m_lastFinalText = 0;
    bool m_shutDown = false;
    // One transcription at a time, in the order recorded; refinements beside
    // them.
    QThreadPool m_transcriptionQueue;
    QThreadPool m_refinementPool;
};
