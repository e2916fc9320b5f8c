// Scenario tests of the dictation controller: every service is a double, the
// clock is manual, so a whole dictation from key press to history entry runs
// in milliseconds and every timed step happens exactly when the test says.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <sndfile.h>

#include <atomic>
#include <vector>

#include "core/cancellation.h"
#include "core/ollamarefiner.h"
#include "core/rulebasedrefiner.h"
#include "core/textrefinererror.h"
#include "core/transcriptionengineerror.h"
#include "dictation/audiocachestore.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/dictationflowservices.h"
#include "dictation/transcriptionhistory.h"
#include "dictationdoubles.h"
#include "fakeollamaserver.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

namespace {

// Writes a 16 kHz mono WAV of `frames` samples at a constant value.
void writeWav(const QString &path, qint64 frames, qint16 value = 3000)
{
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY2(file, sf_strerror(nullptr));
    std::vector<short> samples(size_t(frames), value);
    sf_write_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
}

using DictationDoubles::AudioCache;
using DictationDoubles::Hotkey;
using DictationDoubles::ManualClock;
using DictationDoubles::Microphone;
using DictationDoubles::Overlay;
using DictationDoubles::Paster;
using DictationDoubles::SoundPlayer;

// Records real WAV files, as the controller reads its recordings back; like
// the real capture, a recording without a single sample is a failure.
struct WavCapture final : DictationDoubles::LiveCapture
{
    qint64 framesToWrite = 16000;

    WavCapture()
    {
        preRollPeak = 0.25;
        record = [this](const QString &path) { writeWav(path, framesToWrite); };
    }
    std::optional<QString> stopRecording() override
    {
        LiveCapture::stopRecording();
        if (framesToWrite == 0)
            return QStringLiteral("Nothing was recorded into %1.").arg(lastPath);
        return std::nullopt;
    }
};

struct ScriptedRefiner final : TextRefiner
{
    // waitForQuit: a server that has not answered by the time Murmo quits.
    enum class Mode { answer, fail, waitForQuit };
    Mode mode = Mode::answer;
    QString answer = QStringLiteral("So, hello there.");
    // When set, each text is answered as "<answer> <text>", so that texts
    // stay told apart; and the refinement of `held` waits for one release
    // of `gate`.
    bool echo = false;
    QString held;
    QSemaphore *gate = nullptr;
    std::shared_ptr<const Cancellation> quitting;
    mutable std::atomic<int> calls{0};
    QString refine(const QString &text) const override
    {
        ++calls;
        if (gate && text == held)
            gate->acquire();
        if (echo)
            return answer + QLatin1Char(' ') + text;
        if (mode == Mode::fail)
            throw TextRefinerError::serviceUnavailable(QStringLiteral("connection refused"));
        if (mode == Mode::waitForQuit) {
            while (!quitting->isCancelled())
                QThread::msleep(1);
            throw TextRefinerError::serviceUnavailable(CancelledError().description());
        }
        return answer;
    }
};

QString stateName(const DictationState &s)
{
    static const char *names[] = {"idle", "recording", "transcribing", "optimizingQuality",
                                  "refining", "pasting", "done", "error"};
    return QString::fromLatin1(names[int(s.kind())]);
}

} // namespace

class TestDictationFlow : public QObject
{
    Q_OBJECT

    // One controller with doubles, rebuilt for every test.
    struct Rig
    {
        QTemporaryDir dir;
        std::shared_ptr<InMemoryPreferencesBackend> prefs = std::make_shared<InMemoryPreferencesBackend>();
        std::unique_ptr<SettingsStore> settings;
        ManualClock *clock = nullptr;
        Microphone *mic = nullptr;
        WavCapture *live = nullptr;
        Paster *paster = nullptr;
        SoundPlayer *sound = nullptr;
        Hotkey *hotkey = nullptr;
        Overlay *overlay = nullptr;
        AudioCache *cache = nullptr;
        std::shared_ptr<ScriptedRefiner> ollama = std::make_shared<ScriptedRefiner>();
        // Every language-model client the controller built, in order.
        QList<OllamaConfiguration> refinerConfigurations;
        std::unique_ptr<DictationFlowManager> flow;
        QStringList stateNames;

        // What the transcription answers; `transcribeCalls` counts the runs.
        AdaptiveTranscriptionOutcome outcome{QStringLiteral("um so hello there"), 0.9, false, QualityPass::single};
        std::optional<TranscriptionEngineError> transcriptionError;
        bool announceFallback = false;
        std::atomic<int> transcribeCalls{0};
        // When set, the transcription waits for one release of it.
        QSemaphore *transcriptionGate = nullptr;
        // The transcription is still running when Murmo quits: then it
        // answers after all, or is stopped.
        bool transcriptionWaitsForQuit = false;
        bool quitStopsTranscription = false;
        std::shared_ptr<Cancellation> quitting = std::make_shared<Cancellation>();
        AdaptiveTranscriptionRequest lastRequest;
        // When not empty, each transcription answers the next of these in
        // place of `outcome`'s text; one that starts with "!" fails with
        // the rest as whisper-cli's words.
        QStringList transcripts;
        QMutex transcriptsMutex;

        // Off: the scripted transcription and language model above. On: the
        // real two-pass service runs the stand-in whisper-cli, and the real
        // Ollama client talks to the loopback double.
        bool realServices = false;

        // The controller goes first: its transcriptions, which it waits for,
        // read and write the fields above, and none of them waits any more.
        ~Rig()
        {
            heldTranscriptions.release(1000);
            flow.reset();
        }
        // Each transcription waits for one release of it.
        QSemaphore heldTranscriptions;
        void holdTranscriptions() { transcriptionGate = &heldTranscriptions; }

        // What history.json holds now; nothing when it is missing or unreadable.
        std::optional<QList<HistoryEntry>> savedHistory() const
        {
            QFile file(dir.filePath(QStringLiteral("history.json")));
            return file.open(QIODevice::ReadOnly) ? TranscriptionHistory::decode(file.readAll()) : std::nullopt;
        }

        void build(bool runSetup = true)
        {
            settings = std::make_unique<SettingsStore>(prefs);
            settings->setUiLanguage(AppLanguage::en);
            settings->setOllamaEndpoint(QStringLiteral("http://127.0.0.1:9"));
            settings->setProcessingTransitionSound(ProcessingTransitionSound::hero);

            DictationFlowDependencies deps;
            deps.settings = settings.get();
            deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
            clock = DictationDoubles::install<ManualClock>(deps.clock);
            mic = DictationDoubles::install<Microphone>(deps.microphone);
            mic->record = [](const QString &path) { writeWav(path, 8000); };
            live = DictationDoubles::install<WavCapture>(deps.liveCapture);
            paster = DictationDoubles::install<Paster>(deps.paster);
            paster->bundleID = QStringLiteral("org.example.Editor");
            paster->timestamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
            sound = DictationDoubles::install<SoundPlayer>(deps.soundPlayer);
            hotkey = DictationDoubles::install<Hotkey>(deps.hotkey);
            cache = DictationDoubles::install<AudioCache>(deps.audioCache);
            cache->root = dir.filePath(QStringLiteral("audio-cache"));
            overlay = nullptr;
            deps.overlayFactory = DictationDoubles::overlays(&overlay);
            if (!realServices) {
                deps.transcribe = [this](const AdaptiveTranscriptionRequest &request,
                                         const std::function<void()> &onFallbackStart) {
                    ++transcribeCalls;
                    if (transcriptionGate)
                        transcriptionGate->acquire();
                    while (transcriptionWaitsForQuit && !quitting->isCancelled())
                        QThread::msleep(1);
                    if (quitStopsTranscription)
                        throw CancelledError();
                    lastRequest = request;
                    if (announceFallback)
                        onFallbackStart();
                    if (transcriptionError)
                        throw *transcriptionError;
                    AdaptiveTranscriptionOutcome answer = outcome;
                    QMutexLocker lock(&transcriptsMutex);
                    if (!transcripts.isEmpty())
                        answer.text = transcripts.takeFirst();
                    if (answer.text.startsWith(QLatin1Char('!')))
                        throw TranscriptionEngineError::processFailed(1, answer.text.mid(1));
                    return answer;
                };
            }
            deps.makeRefiner = [this](const OllamaConfiguration &configuration) -> std::shared_ptr<TextRefiner> {
                refinerConfigurations << configuration;
                if (realServices)
                    return std::make_shared<OllamaRefiner>(configuration);
                return ollama;
            };
            deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
            deps.quitting = quitting;
            ollama->quitting = quitting;

            flow = std::make_unique<DictationFlowManager>(std::move(deps));
            QObject::connect(flow.get(), &DictationFlowManager::stateChanged, flow.get(),
                             [this](const DictationState &s) { stateNames << stateName(s); });
            if (runSetup)
                QTRY_COMPARE(hotkey->startCount, 1);
            QTRY_COMPARE(cache->sweeps.load(), runSetup ? 1 : 0);
        }

        // Press and release, then wait until the run has left processing.
        void dictate()
        {
            hotkey->press();
            QCoreApplication::processEvents();
            hotkey->release();
            QTRY_VERIFY(flow->state().is(DictationState::Kind::done) || flow->state().isError());
        }
    };

private slots:
    void initTestCase()
    {
        qRegisterMetaType<DictationState>();
    }

    void wholeDictation_data()
    {
        QTest::addColumn<bool>("refinementEnabled");
        QTest::addColumn<bool>("ollamaFails");
        QTest::addColumn<bool>("secondPass");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("expectedPaste");
        QTest::addColumn<QStringList>("expectedStates");

        const QString spoken = QStringLiteral("um so hello there");
        const QString rules = RuleBasedRefiner().refine(spoken);
        const QStringList refined = {"recording", "transcribing", "refining", "pasting", "done", "idle"};
        QTest::newRow("refinement off") << false << false << false << spoken << spoken
                                        << QStringList{"recording", "transcribing", "pasting", "done", "idle"};
        QTest::newRow("language model answers") << true << false << false << spoken << QStringLiteral("So, hello there.")
                                                << refined;
        QTest::newRow("language model fails, rules take over") << true << true << false << spoken << rules << refined;
        QTest::newRow("second pass shown") << true << false << true << spoken << QStringLiteral("So, hello there.")
                                           << QStringList{"recording", "transcribing", "optimizingQuality",
                                                          "refining", "pasting", "done", "idle"};
        QTest::newRow("empty transcript, nothing pasted") << true << false << false << QString() << QString()
                                                          << QStringList{"recording", "transcribing", "done", "idle"};
    }

    void wholeDictation()
    {
        QFETCH(bool, refinementEnabled);
        QFETCH(bool, ollamaFails);
        QFETCH(bool, secondPass);
        QFETCH(QString, transcript);
        QFETCH(QString, expectedPaste);
        QFETCH(QStringList, expectedStates);

        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(refinementEnabled);
        rig.outcome.text = transcript;
        rig.outcome.usedFallback = secondPass;
        rig.outcome.qualityPass = secondPass ? QualityPass::fallback : QualityPass::single;
        rig.announceFallback = secondPass;
        rig.ollama->mode = ollamaFails ? ScriptedRefiner::Mode::fail : ScriptedRefiner::Mode::answer;
        rig.ollama->answer = QStringLiteral("So, hello there.");
        // A failed language model leaves one line with its reason, never the text.
        if (refinementEnabled && ollamaFails)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^refinement failed, using the filler rules: (?!.*hello).+$")));

        rig.dictate();
        QCOMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.flow->lastTranscript(), expectedPaste);
        QCOMPARE(rig.flow->usedFallback(), secondPass);
        QCOMPARE(rig.flow->firstPassScore(), 0.9);
        QCOMPARE(rig.ollama->calls.load(), refinementEnabled && !transcript.isEmpty() ? 1 : 0);

        // The request carries the settings and the recording's peak.
        QCOMPARE(rig.lastRequest.audioFileURL, rig.live->lastPath);
        QCOMPARE(rig.lastRequest.language, rig.settings->language());
        QCOMPARE(rig.lastRequest.outputDirectoryURL, rig.dir.filePath(QStringLiteral("transcripts")));

        const auto entries = rig.flow->history()->entries();
        if (expectedPaste.isEmpty()) {
            QVERIFY(rig.paster->texts.isEmpty());
            QVERIFY(entries.isEmpty());
        } else {
            QCOMPARE(rig.paster->texts, QStringList{expectedPaste});
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.first().rawText, transcript);
            QCOMPARE(entries.first().refinedText, expectedPaste);
            QCOMPARE(entries.first().pasteTargetAppName, std::optional<QString>(QStringLiteral("Editor")));
            QCOMPARE(entries.first().qualityPass, rig.outcome.qualityPass);
            QCOMPARE(entries.first().audioFileRelativePath,
                     std::optional<QString>(QFileInfo(rig.live->lastPath).fileName()));
        }
        // The recording is released and swept once for the run.
        QVERIFY(rig.flow->currentRecordingPath().isEmpty());
        QTRY_COMPARE(rig.cache->sweeps.load(), 2);

        // Done shows for 2 s, then idle with the overlay hidden.
        rig.clock->advance(1999);
        QCOMPARE(rig.flow->state(), DictationState::done());
        rig.clock->advance(1);
        QCOMPARE(rig.stateNames, expectedStates);
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("hide"));
        QCOMPARE(rig.flow->audioLevel(), 0.0);
    }

    // Text that the application did not read is kept without a target, and
    // the dictation ends as a failure that says where the text is, in the
    // interface language: it is not done. Back to idle as errors go.
    void textThatWasNeverPastedIsKeptWithoutATarget_data()
    {
        using Outcome = PasteTargetCapture::Outcome;
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("leftOnClipboard");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("not sent, left on the clipboard")
            << int(Outcome::notSent) << true << int(AppLanguage::en)
            << "Not pasted. The text is on the clipboard and in History.";
        QTest::newRow("not sent, left on the clipboard, Romanian")
            << int(Outcome::notSent) << true << int(AppLanguage::ro)
            << "Nu a fost lipit. Textul este in clipboard si in Istoric.";
        QTest::newRow("not sent, another program kept the clipboard")
            << int(Outcome::notSent) << false << int(AppLanguage::en)
            << "Not pasted: another program took the clipboard. The text is in History.";
        QTest::newRow("taken after the keystroke, Romanian")
            << int(Outcome::taken) << false << int(AppLanguage::ro)
            << "Nu a fost lipit: alt program a preluat clipboardul. Textul este in Istoric.";
        QTest::newRow("never read")
            << int(Outcome::unread) << false << int(AppLanguage::en)
            << "The application did not ask Murmo for the text, so it may not have been pasted. The text is in "
               "History.";
        QTest::newRow("never read, Romanian")
            << int(Outcome::unread) << false << int(AppLanguage::ro)
            << "Aplicatia nu i-a cerut textul lui Murmo, asa ca este posibil sa nu fi fost lipit. Textul este in "
               "Istoric.";
    }
    void textThatWasNeverPastedIsKeptWithoutATarget()
    {
        QFETCH(int, outcome);
        QFETCH(bool, leftOnClipboard);
        QFETCH(int, language);
        QFETCH(QString, message);
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.settings->setUiLanguage(AppLanguage(language));
        rig.paster->outcome = PasteTargetCapture::Outcome(outcome);
        rig.paster->leftOnClipboard = leftOnClipboard;
        rig.dictate();
        QCOMPARE(rig.flow->state(), DictationState::error(message));
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("show:error:") + message);
        QCOMPARE(rig.flow->lastTranscript(), rig.outcome.text);
        const auto entries = rig.flow->history()->entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().refinedText, rig.outcome.text);
        QCOMPARE(entries.first().pasteTargetAppName, std::nullopt);
        QCOMPARE(entries.first().pasteTargetBundleID, std::nullopt);
        QCOMPARE(entries.first().pasteTimestamp, std::nullopt);
        QVERIFY(rig.flow->currentRecordingPath().isEmpty());

        rig.clock->advance(DictationFlowManager::errorResetMs - 1);
        QVERIFY(rig.flow->state().isError());
        rig.clock->advance(1);
        QCOMPARE(rig.flow->state(), DictationState::idle());
        QCOMPARE(rig.stateNames, (QStringList{"recording", "transcribing", "pasting", "error", "idle"}));
    }

    // The entry is kept as soon as the text is final, before the paste goes
    // out, and reaches history.json at once: Murmo ended while the paste is
    // on its way loses nothing. The paste's outcome then names the program.
    void pasteAnswersLaterAndTheEntryFollowsIt()
    {
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.settings->setUiLanguage(AppLanguage::ro);
        rig.paster->hold = true;
        rig.paster->holdHandBack = true;
        int entriesWhenPasting = -1;
        QObject::connect(rig.flow.get(), &DictationFlowManager::stateChanged, rig.flow.get(),
                         [&](const DictationState &s) {
                             if (s == DictationState::pasting())
                                 entriesWhenPasting = int(rig.flow->history()->entries().size());
                         });

        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_COMPARE(rig.flow->state(), DictationState::pasting());
        QCOMPARE(rig.paster->texts, QStringList{rig.outcome.text});
        QCOMPARE(rig.paster->languages, QList<AppLanguage>{AppLanguage::ro});
        QCOMPARE(entriesWhenPasting, 1);
        const QList<HistoryEntry> kept = rig.flow->history()->entries();
        QCOMPARE(kept.value(0).refinedText, rig.outcome.text);
        QCOMPARE(kept.value(0).pasteTargetAppName, std::nullopt);
        QCOMPARE(kept.value(0).pasteTimestamp, std::nullopt);
        QTRY_COMPARE(rig.savedHistory(), std::optional(kept));

        // While the paste is on its way the main thread keeps serving: the
        // overlay shows pasting, no timer ends the run, the entry names no
        // program and the recording is not swept yet. Its recording is over:
        // none is in progress.
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("show:%1").arg(int(DictationState::Kind::pasting)));
        rig.clock->advance(5000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.flow->state(), DictationState::pasting());
        QCOMPARE(rig.flow->history()->entries(), kept);
        QCOMPARE(rig.cache->sweeps.load(), 1);
        QVERIFY(rig.flow->currentRecordingPath().isEmpty());

        rig.paster->judge();
        QCOMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.flow->history()->entries().size(), 1);
        const HistoryEntry entry = rig.flow->history()->entries().value(0);
        QCOMPARE(entry.id, kept.value(0).id);
        QCOMPARE(entry.pasteTargetAppName, std::optional<QString>(QStringLiteral("Editor")));
        QCOMPARE(entry.pasteTargetBundleID, std::optional<QString>(QStringLiteral("org.example.Editor")));
        QCOMPARE(entry.pasteTimestamp, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)));
        // On disk before the clipboard is handed back.
        QTRY_COMPARE(rig.savedHistory(), std::optional(rig.flow->history()->entries()));
        rig.paster->handBack();
        QVERIFY(rig.flow->currentRecordingPath().isEmpty());
        QTRY_COMPARE(rig.cache->sweeps.load(), 2);
        // The 2 s of done count from the paste's answer, not from its start.
        rig.clock->advance(1999);
        QCOMPARE(rig.flow->state(), DictationState::done());
        rig.clock->advance(1);
        QCOMPARE(rig.stateNames, (QStringList{"recording", "transcribing", "pasting", "done", "idle"}));
    }

    // The release starts whisper-cli first: by the time the overlay is told
    // "transcribing" the transcription is already running, and the paste
    // gets ready while it runs, not after it. Likewise the paste of the
    // text is on its way when "pasting" is announced, refined or not.
    void transcriptionStartsBeforeTheStateChanges_data()
    {
        QTest::addColumn<bool>("refinementEnabled");
        QTest::newRow("refinement off") << false;
        QTest::newRow("refined") << true;
    }
    void transcriptionStartsBeforeTheStateChanges()
    {
        QFETCH(bool, refinementEnabled);
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(refinementEnabled);
        QSemaphore gate;
        rig.transcriptionGate = &gate;
        bool runningWhenShown = false;
        QStringList pastedWhenPastingShown{QStringLiteral("not shown")};
        QObject::connect(rig.flow.get(), &DictationFlowManager::stateChanged, rig.flow.get(),
                         [&](const DictationState &s) {
                             if (s.is(DictationState::Kind::pasting))
                                 pastedWhenPastingShown = rig.paster->texts;
                             if (!s.is(DictationState::Kind::transcribing))
                                 return;
                             // The worker needs nothing of this thread to begin.
                             QDeadlineTimer deadline(10000);
                             while (rig.transcribeCalls.load() == 0 && !deadline.hasExpired())
                                 QThread::msleep(1);
                             runningWhenShown = rig.transcribeCalls.load() == 1;
                         });

        rig.hotkey->press();
        rig.hotkey->release();
        QCOMPARE(rig.flow->state(), DictationState::transcribing());
        QVERIFY(runningWhenShown);
        QCOMPARE(rig.paster->aheads, 1);
        QVERIFY(rig.paster->texts.isEmpty());

        gate.release();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.paster->aheadsAtPaste, QList<int>{1});
        QCOMPARE(pastedWhenPastingShown, rig.paster->texts);
        QCOMPARE(rig.paster->texts.size(), 1);
    }

    void processingSoundFollowsTheState()
    {
        Rig rig;
        rig.build();
        QSemaphore gate;
        rig.transcriptionGate = &gate;
        rig.hotkey->press();
        rig.hotkey->release();
        QCOMPARE(rig.flow->state(), DictationState::transcribing());

        // While processing: a new sound or volume is handed over at once, with the state.
        rig.settings->setProcessingTransitionSound(ProcessingTransitionSound::glass);
        QCOMPARE(rig.sound->states.last(), DictationState::transcribing());
        QCOMPARE(rig.sound->selections.last(), ProcessingTransitionSound::glass);
        // A second stop is ignored while processing.
        rig.flow->stopAndProcess();
        QCOMPARE(rig.live->stops, 1);
        gate.release();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        rig.clock->advance(2000);

        // Two syncs at creation with idle; then one per state change.
        QStringList seen;
        for (const auto &s : rig.sound->states)
            seen << stateName(s);
        QCOMPARE(seen, (QStringList{"idle", "idle", "recording", "transcribing", "transcribing", "refining",
                                    "pasting", "done", "idle"}));
        QCOMPARE(rig.transcribeCalls.load(), 1);
    }

    void settingsChangesReachTheControllersObservers()
    {
        Rig rig;
        rig.build();
        QSignalSpy willChange(rig.flow.get(), &DictationFlowManager::objectWillChange);
        rig.settings->setUiLanguage(AppLanguage::ro);
        QVERIFY(willChange.size() >= 1);
    }

    void activationRereadsTrustAndWarmsTheMicrophone()
    {
        Rig rig;
        rig.build();
        QSignalSpy granted(rig.flow.get(), &DictationFlowManager::accessibilityGrantedChanged);
        const int warmups = rig.live->warmups;
        rig.hotkey->trusted = false;
        QVERIFY(QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                          Q_ARG(Qt::ApplicationState, Qt::ApplicationActive)));
        QCOMPARE(granted.size(), 1);
        QVERIFY(!rig.flow->accessibilityGranted());
        QCOMPARE(rig.hotkey->stopCount, 1);
        QCOMPARE(rig.live->warmups, warmups + 1);
        // Trusted again: notified once; reading the same trust again is no change.
        rig.hotkey->trusted = true;
        QVERIFY(QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                          Q_ARG(Qt::ApplicationState, Qt::ApplicationActive)));
        QVERIFY(QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                          Q_ARG(Qt::ApplicationState, Qt::ApplicationActive)));
        QCOMPARE(granted.size(), 2);
        QCOMPARE(rig.hotkey->startCount, 3);
    }

    void transcriptionErrorReturnsToIdleAfterThreeSeconds()
    {
        Rig rig;
        rig.build();
        rig.transcriptionError = TranscriptionEngineError::processFailed(3, QStringLiteral("failed to initialize whisper context"));
        rig.dictate();
        const QString message = rig.transcriptionError->description();
        QCOMPARE(rig.flow->state(), DictationState::error(message));
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("show:error:") + message);
        QVERIFY(rig.paster->texts.isEmpty());
        QVERIFY(rig.flow->history()->entries().isEmpty());
        QTRY_COMPARE(rig.cache->sweeps.load(), 2);
        // A release does nothing in error.
        rig.hotkey->release();
        QCOMPARE(rig.live->stops, 1);
        rig.clock->advance(2999);
        QVERIFY(rig.flow->state().isError());
        rig.clock->advance(1);
        QCOMPARE(rig.flow->state(), DictationState::idle());
    }

    // A private folder that others can write to, or that another user owns,
    // stops every dictation: the user is told which folder, why, and the
    // command that mends it, in the interface language; the log keeps the
    // English reason.
    void aRefusedPrivateFolderSaysWhyAndWhatToDo_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        using Kind = MurmoDefaultPaths::PrivateFolderRefusal::Kind;
        const QString runtime = QStringLiteral("/run/user/1000/murmo");
        QTest::newRow("writable by others, en")
            << int(Kind::writableByOthers) << AppLanguage::en << runtime
            << "Other users can change Murmo's private folder, so Murmo does not use it: /run/user/1000/murmo. "
               "Make it yours alone with this command, then dictate again: chmod 700 /run/user/1000/murmo";
        QTest::newRow("writable by others, ro")
            << int(Kind::writableByOthers) << AppLanguage::ro << runtime
            << "Alti utilizatori pot modifica dosarul privat al lui Murmo, asa ca Murmo nu il foloseste: "
               "/run/user/1000/murmo. Fa-l doar al tau cu aceasta comanda, apoi dicteaza din nou: "
               "chmod 700 /run/user/1000/murmo";
        QTest::newRow("another user's, en")
            << int(Kind::ownedByAnotherUser) << AppLanguage::en << runtime
            << "Murmo's private folder belongs to another user, so Murmo does not use it: /run/user/1000/murmo. "
               "Make it yours alone with this command, then dictate again: "
               "sudo chown -R \"$USER\" /run/user/1000/murmo && chmod 700 /run/user/1000/murmo";
        QTest::newRow("another user's, ro, a folder with a blank and a quote")
            << int(Kind::ownedByAnotherUser) << AppLanguage::ro << "/home/ana/My Cache/o'murmo"
            << "Dosarul privat al lui Murmo apartine altui utilizator, asa ca Murmo nu il foloseste: "
               "/home/ana/My Cache/o'murmo. Fa-l doar al tau cu aceasta comanda, apoi dicteaza din nou: "
               "sudo chown -R \"$USER\" '/home/ana/My Cache/o'\\''murmo' && chmod 700 '/home/ana/My Cache/o'\\''murmo'";
    }

    void aRefusedPrivateFolderSaysWhyAndWhatToDo()
    {
        QFETCH(int, kind);
        QFETCH(AppLanguage, language);
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        using Kind = MurmoDefaultPaths::PrivateFolderRefusal::Kind;
        const MurmoDefaultPaths::PrivateFolderRefusal refusal{
            Kind(kind), folder,
            folder + (Kind(kind) == Kind::writableByOthers ? QStringLiteral(" is writable by other users")
                                                           : QStringLiteral(" is owned by another user"))};
        Rig rig;
        rig.build();
        rig.settings->setUiLanguage(language);
        rig.transcriptionError =
            TranscriptionEngineError::couldNotCreateOutputDirectory(folder + QStringLiteral("/murmo-transcripts"), refusal);
        static QStringList lines;
        lines.clear();
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
            if (QByteArray(context.category) == "murmo.dictation")
                lines << msg;
        });
        rig.dictate();
        qInstallMessageHandler(previous);

        QCOMPARE(rig.flow->state(), DictationState::error(shown));
        // The log keeps the reason in English, once.
        QCOMPARE(lines, QStringList{QStringLiteral("dictation failed: ") + rig.transcriptionError->description()});
        QVERIFY(lines.first().endsWith(refusal.reason + QStringLiteral(".")));
    }

    void microphoneDenied_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::newRow("en") << AppLanguage::en;
        QTest::newRow("ro") << AppLanguage::ro;
    }

    void microphoneDenied()
    {
        QFETCH(AppLanguage, language);
        Rig rig;
        rig.build();
        rig.settings->setUiLanguage(language);
        rig.mic->permission = Microphone::Permission::deny;
        rig.hotkey->press();
        const QString text = L10n::text(L10n::Key::stateMicDenied, language);
        QCOMPARE(rig.flow->state(), DictationState::error(text));
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("show:error:") + text);
        rig.hotkey->release();
        QCOMPARE(rig.live->starts, 0);
        QVERIFY(!QDir(rig.cache->root).exists() || QDir(rig.cache->root).isEmpty());
        rig.clock->advance(3000);
        QCOMPARE(rig.flow->state(), DictationState::idle());
        QCOMPARE(rig.cache->sweeps.load(), 1);
    }

    void liveCaptureFailureFallsBackToTheFileRecorder()
    {
        Rig rig;
        rig.build();
        rig.live->failStart = true;
        int fallbackLines = 0;
        static int *counter = nullptr;
        counter = &fallbackLines;
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            if (msg == QStringLiteral("Live pre-roll capture failed, falling back to the file recorder. "
                                      "Error: device busy"))
                ++*counter;
        });
        rig.hotkey->press();
        qInstallMessageHandler(previous);
        QCOMPARE(fallbackLines, 1);
        QCOMPARE(rig.flow->state(), DictationState::recording());
        QCOMPARE(rig.mic->starts, 1);
        rig.mic->level = 0.5;
        rig.clock->advance(100);
        QCoreApplication::processEvents();
        rig.hotkey->release();
        QCOMPARE(rig.mic->stops, 1);
        QCOMPARE(rig.live->stops, 0);
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
    }

    void bothBackendsFailing_data()
    {
        microphoneDenied_data();
    }

    void bothBackendsFailing()
    {
        QFETCH(AppLanguage, language);
        Rig rig;
        rig.build();
        rig.settings->setUiLanguage(language);
        // The live capture made its file before it failed (a header, part of
        // the pre-roll); the file recorder fails before making one.
        rig.live->record = [](const QString &path) {
            writeWav(path, 0);
            throw DictationCaptureStartError(DictationCaptureStartError::Kind::other, QStringLiteral("server gone"));
        };
        rig.mic->failStart = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Live pre-roll capture failed")));
        rig.hotkey->press();
        QCOMPARE(rig.flow->state(),
                 DictationState::error(L10n::text(L10n::Key::stateRecordingStartFailed, language)));
        QVERIFY(rig.flow->currentRecordingPath().isEmpty());
        QVERIFY(!rig.live->lastPath.isEmpty());
        QCOMPARE(QDir(rig.cache->root).entryList(QDir::Files), QStringList());
        rig.clock->advance(3000);
        QCOMPARE(rig.flow->state(), DictationState::idle());
    }

    // The sound server went away during the hold: the text is still pasted
    // and kept, and the done state then tells that part of what was said
    // may be missing, for as long as an error shows. The next dictation,
    // whole, is done without it.
    void aCutRecordingIsDoneWithANotice_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("en") << AppLanguage::en << false;
        QTest::newRow("ro") << AppLanguage::ro << false;
        QTest::newRow("the file recorder") << AppLanguage::en << true;
    }
    void aCutRecordingIsDoneWithANotice()
    {
        QFETCH(AppLanguage, language);
        QFETCH(bool, fallback);
        Rig rig;
        rig.build();
        rig.settings->setUiLanguage(language);
        rig.settings->setRefinementEnabled(false);
        // The file recorder records when the live capture cannot start.
        rig.live->failStart = fallback;
        bool &used = fallback ? rig.mic->cut : rig.live->cut;
        used = true;
        if (fallback)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("falling back")));
        rig.dictate();
        const DictationState notice = DictationState::done(L10n::text(L10n::Key::stateRecordingCut, language));
        QTRY_COMPARE(rig.flow->state(), notice);
        QCOMPARE(rig.paster->texts, QStringList{rig.outcome.text});
        QCOMPARE(rig.flow->history()->entries().size(), 1);
        QCOMPARE(rig.stateNames, (QStringList{"recording", "transcribing", "pasting", "done"}));
        QVERIFY(rig.overlay->events.contains(QStringLiteral("show:%1").arg(int(DictationState::Kind::done))));
        rig.clock->advance(DictationFlowManager::doneResetMs);
        QCOMPARE(rig.flow->state(), notice);
        rig.clock->advance(DictationFlowManager::errorResetMs - DictationFlowManager::doneResetMs);
        QCOMPARE(rig.flow->state(), DictationState::idle());

        used = false;
        if (fallback)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("falling back")));
        rig.dictate();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QVERIFY(rig.flow->state().message().isEmpty());
        QCOMPARE(rig.mic->stops, fallback ? 2 : 0);
    }

    void captureThatWroteNothingIsAnError()
    {
        Rig rig;
        rig.build();
        rig.live->framesToWrite = 0;
        rig.dictate();
        QVERIFY(rig.flow->state().isError());
        QVERIFY(rig.flow->state().message().startsWith(QStringLiteral("Nothing was recorded")));
        QTRY_COMPARE(rig.cache->sweeps.load(), 2);
        QCOMPARE(rig.transcribeCalls.load(), 0);
        QVERIFY(rig.paster->texts.isEmpty());
        rig.clock->advance(3000);
        QCOMPARE(rig.flow->state(), DictationState::idle());
    }

    // Right Alt as AltGr: 108 down, Q down and up, 108 up types "@" and
    // must not dictate.
    void chordWhileRecordingDropsTheDictation()
    {
        Rig rig;
        rig.build();
        rig.hotkey->press();
        QCOMPARE(rig.flow->state(), DictationState::recording());
        const QString recording = rig.live->lastPath;
        QVERIFY(QFile::exists(recording));
        rig.hotkey->typeWhileHeld();
        QCOMPARE(rig.flow->state(), DictationState::idle());
        rig.hotkey->release();
        QCoreApplication::processEvents();
        rig.clock->advance(5000);

        QCOMPARE(rig.live->stops, 1);
        QVERIFY(!QFile::exists(recording));
        QVERIFY(rig.flow->currentRecordingPath().isEmpty());
        QCOMPARE(rig.transcribeCalls.load(), 0);
        QVERIFY(rig.paster->texts.isEmpty());
        QVERIFY(rig.flow->history()->entries().isEmpty());
        QCOMPARE(rig.stateNames, (QStringList{"recording", "idle"}));
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("hide"));
        for (const DictationState &state : std::as_const(rig.sound->states))
            QVERIFY(state == DictationState::idle() || state == DictationState::recording());

        // The next hold of Right Alt alone dictates as usual.
        rig.dictate();
        QCOMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.paster->texts.size(), 1);
    }

    // AltGr typed while an earlier dictation is transcribed: the recording
    // that the press began is dropped, and the earlier dictation shows again
    // as it stands, to its end.
    void chordDuringASecondRecordingShowsTheFirstAgain()
    {
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.holdTranscriptions();
        rig.hotkey->press();
        rig.hotkey->release();
        rig.hotkey->press();
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.hotkey->typeWhileHeld();
        rig.hotkey->release();
        QCOMPARE(rig.flow->state(), DictationState::transcribing());
        rig.heldTranscriptions.release();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.flow->history()->entries().size(), 1);
        QCOMPARE(rig.transcribeCalls.load(), 1);
        QCOMPARE(rig.stateNames,
                 (QStringList{"recording", "transcribing", "recording", "transcribing", "pasting", "done"}));
    }

    void chordWhileTheStartWaitsStartsNothing()
    {
        Rig rig;
        rig.build();
        rig.mic->permission = Microphone::Permission::wait;
        rig.hotkey->press();
        rig.hotkey->typeWhileHeld();
        rig.hotkey->release();
        rig.mic->pendingAnswer(true);
        QCOMPARE(rig.live->starts, 0);
        QCOMPARE(rig.flow->state(), DictationState::idle());
        QVERIFY(rig.stateNames.isEmpty());
    }

    void chordOutsideARecordingChangesNothing()
    {
        Rig rig;
        rig.build();
        rig.hotkey->typeWhileHeld();
        QCOMPARE(rig.flow->state(), DictationState::idle());
        QSemaphore gate;
        rig.transcriptionGate = &gate;
        rig.hotkey->press();
        rig.hotkey->release();
        rig.hotkey->typeWhileHeld(); // already processing: the run goes on
        QCOMPARE(rig.flow->state(), DictationState::transcribing());
        gate.release();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.paster->texts.size(), 1);
    }

    // What watches Right Alt lost the desktop (another client ended its X
    // connection). A recording the key holds open can never see its release:
    // it ends there, through the same stop, with one line, and is processed
    // and kept; the user learns why it ended, in their language. A start
    // still waiting for the microphone ends as soon as it records. A
    // recording no key holds (begun in the Studio) is not the watch's to end.
    void watchLostWithTheKey_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<bool>("ends");
        QTest::newRow("held while recording") << "recording" << AppLanguage::en << true;
        QTest::newRow("held while recording, Romanian") << "recording" << AppLanguage::ro << true;
        QTest::newRow("held while the start waits for the microphone") << "start" << AppLanguage::en << true;
        QTest::newRow("a recording begun in the Studio, no key held") << "studio" << AppLanguage::en << false;
    }
    void watchLostWithTheKey()
    {
        QFETCH(QString, how);
        QFETCH(AppLanguage, language);
        QFETCH(bool, ends);
        static QStringList lines;
        lines.clear();
        Rig rig;
        rig.build();
        rig.settings->setUiLanguage(language);
        rig.settings->setRefinementEnabled(false);
        if (how == "start")
            rig.mic->permission = Microphone::Permission::wait;
        if (how == "studio")
            rig.flow->startDictation();
        else
            rig.hotkey->press();

        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
            if (QByteArray(context.category) == "murmo.dictation")
                lines << msg;
        });
        rig.hotkey->loseWatch(how != "studio");
        if (how == "start")
            rig.mic->pendingAnswer(true);
        qInstallMessageHandler(previous);

        QCOMPARE(rig.live->starts, 1);
        if (!ends) {
            QVERIFY(lines.isEmpty());
            QCOMPARE(rig.flow->state(), DictationState::recording());
            QCOMPARE(rig.live->stops, 0);
            rig.flow->stopAndProcess();
            QTRY_COMPARE(rig.flow->state(), DictationState::done());
            return;
        }
        QCOMPARE(lines, QStringList{QStringLiteral("Right Alt was held when its watch lost the X server: the recording "
                                                   "ends here, as its release would end it")});
        QCOMPARE(rig.live->stops, 1);
        QVERIFY(rig.flow->currentRecordingPath().isEmpty());
        const QString notice = L10n::text(L10n::Key::stateKeyReleaseUnseen, language);
        QTRY_COMPARE(rig.flow->state(), DictationState::done(notice));
        QCOMPARE(rig.paster->texts, QStringList{rig.outcome.text});
        QCOMPARE(rig.flow->history()->entries().size(), 1);
        // A start still waiting shows idle, and so the key not heard, until it records.
        QCOMPARE(rig.stateNames, (how == "start" ? QStringList{"idle", "recording", "transcribing", "pasting", "done"}
                                                 : QStringList{"recording", "transcribing", "pasting", "done"}));

        // The release that came too late ends nothing more.
        rig.hotkey->release();
        QCoreApplication::processEvents();
        QCOMPARE(rig.live->stops, 1);
        QCOMPARE(rig.transcribeCalls.load(), 1);
        // The notice stays up as an error's message does; then the key,
        // still not heard, says so instead of "Ready".
        rig.clock->advance(DictationFlowManager::errorResetMs);
        QCOMPARE(rig.flow->state(),
                 DictationState::idle(L10n::text(L10n::Key::stateKeyNotHeardReconnecting, language)));
        // The next dictation ends without it.
        rig.hotkey->restoreWatch();
        rig.mic->permission = Microphone::Permission::grant;
        rig.dictate();
        QCOMPARE(rig.flow->state(), DictationState::done());
    }

    // While the watch is away, idle says the key is not heard instead of
    // "Ready" (the Studio's buttons still dictate, and each end returns to
    // it); once the watch is back it is ready again.
    void whileTheWatchIsAwayIdleSaysTheKeyIsNotHeard_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << AppLanguage::en << QStringLiteral("Key not heard")
                            << QStringLiteral("Murmo is connecting to the desktop to hear Right Alt. "
                                              "Until then, start and stop dictation in the Studio.");
        QTest::newRow("ro") << AppLanguage::ro << QStringLiteral("Tasta neauzita")
                            << QStringLiteral("Murmo se conecteaza la desktop ca sa auda Right Alt. "
                                              "Pana atunci, porneste si opreste dictarea din Studio.");
    }
    void whileTheWatchIsAwayIdleSaysTheKeyIsNotHeard()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, label);
        QFETCH(QString, message);
        Rig rig;
        rig.build();
        rig.settings->setUiLanguage(language);
        QSignalSpy changes(rig.flow.get(), &DictationFlowManager::stateChanged);
        rig.hotkey->loseWatch(false);
        QCOMPARE(rig.flow->state(), DictationState::idle(message));
        QCOMPARE(L10n::dictationStateLabel(rig.flow->state(), language), label);
        QCOMPARE(changes.size(), 1);
        // It can last: its words follow a change of the interface language.
        const AppLanguage other = language == AppLanguage::en ? AppLanguage::ro : AppLanguage::en;
        rig.settings->setUiLanguage(other);
        QCOMPARE(rig.flow->state(), DictationState::idle(L10n::text(L10n::Key::stateKeyNotHeardReconnecting, other)));
        rig.settings->setUiLanguage(language);
        QCOMPARE(rig.flow->state(), DictationState::idle(message));

        rig.flow->startDictation();
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.flow->stopAndProcess();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        rig.clock->advance(DictationFlowManager::doneResetMs);
        QCOMPARE(rig.flow->state(), DictationState::idle(message));

        rig.hotkey->restoreWatch();
        QCOMPARE(rig.flow->state(), DictationState::idle());
        QCOMPARE(L10n::dictationStateLabel(rig.flow->state(), language), L10n::text(L10n::Key::stateReady, language));
        // Lost and back while a dictation is shown: its display is left alone.
        rig.hotkey->press();
        rig.hotkey->loseWatch(false);
        rig.hotkey->restoreWatch();
        QCOMPARE(rig.flow->state(), DictationState::recording());
    }

    // A dictation another key cancels says so in one line of its own
    // category, and only when there was one to cancel.
    void aCancelledDictationLeavesOneLine_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("lineCount");
        QTest::newRow("while recording") << "recording" << 1;
        QTest::newRow("while the start waits for the microphone") << "start" << 1;
        QTest::newRow("with no dictation") << "idle" << 0;
        QTest::newRow("while processing") << "processing" << 0;
    }
    void aCancelledDictationLeavesOneLine()
    {
        QFETCH(QString, when);
        QFETCH(int, lineCount);
        static QStringList lines;
        lines.clear();
        Rig rig;
        rig.build();
        rig.outcome.text = QStringLiteral("a secret said aloud");
        QSemaphore gate;
        if (when == "start")
            rig.mic->permission = Microphone::Permission::wait;
        if (when == "processing")
            rig.transcriptionGate = &gate;
        if (when != "idle")
            rig.hotkey->press();
        if (when == "processing")
            rig.hotkey->release();

        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
            if (QByteArray(context.category) == "murmo.dictation")
                lines << msg;
        });
        rig.hotkey->typeWhileHeld();
        qInstallMessageHandler(previous);
        gate.release();

        const QStringList expected(lineCount, QStringLiteral("dictation cancelled: another key was pressed while "
                                                             "Right Alt was held"));
        QCOMPARE(lines, expected);
        if (when == "start")
            rig.mic->pendingAnswer(true);
        if (when == "processing")
            QTRY_COMPARE(rig.flow->state(), DictationState::done());
        else
            QCOMPARE(rig.flow->state(), DictationState::idle());
    }

    // Every failed dictation leaves one line with its reason.
    void failureLeavesOneLineWithItsReason_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("line");
        const auto engine = [](const TranscriptionEngineError &error) {
            return QStringLiteral("dictation failed: ") + error.description();
        };
        QTest::newRow("whisper-cli missing")
            << "binary" << engine(TranscriptionEngineError::missingBinary(QStringLiteral("/nowhere/whisper-cli")));
        QTest::newRow("model missing")
            << "model" << engine(TranscriptionEngineError::missingModel(QStringLiteral("/nowhere/model.bin")));
        QTest::newRow("time-out") << "timeout" << engine(TranscriptionEngineError::processTimedOut(120));
        QTest::newRow("empty transcript")
            << "empty" << engine(TranscriptionEngineError::emptyTranscript(QStringLiteral("/a/recording.wav")));
        QTest::newRow("whisper-cli log cut to one line")
            << "chatty" << QStringLiteral("dictation failed: ...") + QStringLiteral("x").repeated(596) + QStringLiteral(" end");
        QTest::newRow("capture recorded nothing") << "capture" << QStringLiteral("dictation failed: Nothing was recorded into ");
        QTest::newRow("capture cannot start")
            << "start" << QStringLiteral("dictation failed: could not start recording: recorder refused");
        QTest::newRow("microphone denied") << "denied" << QStringLiteral("dictation failed: microphone access denied");
    }

    void failureLeavesOneLineWithItsReason()
    {
        QFETCH(QString, failure);
        QFETCH(QString, line);
        static QStringList lines;
        lines.clear();
        Rig rig;
        rig.build();
        if (failure == "binary")
            rig.transcriptionError = TranscriptionEngineError::missingBinary(QStringLiteral("/nowhere/whisper-cli"));
        else if (failure == "model")
            rig.transcriptionError = TranscriptionEngineError::missingModel(QStringLiteral("/nowhere/model.bin"));
        else if (failure == "timeout")
            rig.transcriptionError = TranscriptionEngineError::processTimedOut(120);
        else if (failure == "empty")
            rig.transcriptionError = TranscriptionEngineError::emptyTranscript(QStringLiteral("/a/recording.wav"));
        else if (failure == "chatty")
            rig.transcriptionError = TranscriptionEngineError::processFailed(
                1, QStringLiteral("setup\n").repeated(400) + QStringLiteral("x").repeated(597) + QStringLiteral("\nend"));
        else if (failure == "capture")
            rig.live->framesToWrite = 0;
        else if (failure == "start")
            rig.live->failStart = rig.mic->failStart = true;
        else if (failure == "denied")
            rig.mic->permission = Microphone::Permission::deny;

        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
            if (QByteArray(context.category) == "murmo.dictation" && msg.startsWith(QStringLiteral("dictation")))
                lines << msg;
        });
        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_VERIFY(rig.flow->state().isError());
        qInstallMessageHandler(previous);
        QCOMPARE(lines.size(), 1);
        if (failure == "capture")
            QVERIFY2(lines.first().startsWith(line), qPrintable(lines.first()));
        else
            QCOMPARE(lines.first(), line);
    }

    void pressDuringDoneStartsANewDictationThatKeepsItsOwnDisplay()
    {
        Rig rig;
        rig.build();
        rig.dictate();
        rig.clock->advance(1500);
        rig.outcome.text = QStringLiteral("second");
        rig.dictate();
        QCOMPARE(rig.paster->texts.size(), 2);
        QCOMPARE(rig.flow->state(), DictationState::done());
        // The first run's 2 s end here; the second run's done must stay.
        rig.clock->advance(600);
        QCOMPARE(rig.flow->state(), DictationState::done());
        rig.clock->advance(1400);
        QCOMPARE(rig.flow->state(), DictationState::idle());
    }

    // Whatever an earlier dictation shows (an error, the "not pasted" ones
    // included, a paste on its way, a transcription), a press records at
    // once, the error's display ending: nothing said is dropped unheard. The
    // earlier one carries on in the background, and both end in History,
    // in the order said, with their texts; the newer one is what shows.
    void aPressRecordsWhateverTheEarlierDictationShows_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("earlierPasted");
        QTest::newRow("0.5 s into a not-pasted error") << "not pasted" << 500 << false;
        QTest::newRow("1.5 s into a not-pasted error") << "not pasted" << 1500 << false;
        QTest::newRow("into a failed transcription's error") << "failed" << 500 << false;
        QTest::newRow("while it is pasting") << "pasting" << 0 << true;
        QTest::newRow("while it is transcribing") << "transcribing" << 0 << true;
    }
    void aPressRecordsWhateverTheEarlierDictationShows()
    {
        QFETCH(QString, earlier);
        QFETCH(int, afterMs);
        QFETCH(bool, earlierPasted);
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.transcripts = QStringList{earlier == "failed" ? QStringLiteral("!no model") : QStringLiteral("first words"),
                                      QStringLiteral("second words")};
        rig.paster->outcome = earlier == "not pasted" ? PasteTargetCapture::Outcome::notSent
                                                      : PasteTargetCapture::Outcome::read;
        rig.paster->hold = earlier == "pasting";
        if (earlier == "transcribing")
            rig.holdTranscriptions();
        if (earlier == "failed")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^dictation failed: ")));

        rig.hotkey->press();
        rig.hotkey->release();
        if (earlier == "transcribing")
            QCOMPARE(rig.flow->state(), DictationState::transcribing());
        else if (earlier == "pasting")
            QTRY_COMPARE(rig.flow->state(), DictationState::pasting());
        else
            QTRY_VERIFY(rig.flow->state().isError());
        rig.clock->advance(afterMs);
        rig.paster->outcome = PasteTargetCapture::Outcome::read;

        rig.hotkey->press();
        QCOMPARE(rig.flow->state(), DictationState::recording());
        QCOMPARE(rig.live->starts, 2);
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("level:0"));
        // The earlier error's return to idle does not end the recording.
        rig.clock->advance(3000);
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.hotkey->release();

        if (earlier == "transcribing")
            rig.heldTranscriptions.release(2);
        if (earlier == "pasting") {
            // The earlier text goes first, then the newer one.
            QTRY_COMPARE(rig.paster->pending.size(), 1);
            rig.paster->judge();
            QTRY_COMPARE(rig.paster->pending.size(), 1);
            rig.paster->judge();
        }
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        const QList<HistoryEntry> entries = rig.flow->history()->entries();
        const QStringList expectedTexts = earlier == "failed" ? QStringList{"second words"}
                                                              : QStringList{"second words", "first words"};
        QStringList texts;
        for (const HistoryEntry &entry : entries)
            texts << entry.rawText;
        QCOMPARE(texts, expectedTexts);
        QCOMPARE(entries.first().pasteTargetAppName, std::optional<QString>(QStringLiteral("Editor")));
        if (earlier != "failed")
            QCOMPARE(entries.last().pasteTargetAppName.has_value(), earlierPasted);
        QCOMPARE(rig.paster->texts.last(), QStringLiteral("second words"));
        // Each recording went to its own run.
        QCOMPARE(QSet<QString>({entries.first().audioFileRelativePath.value_or(QString()),
                                entries.last().audioFileRelativePath.value_or(QString())})
                     .size(),
                 expectedTexts.size());
        QTRY_COMPARE(rig.cache->sweeps.load(), 3);
        rig.clock->advance(DictationFlowManager::doneResetMs);
        QCOMPARE(rig.flow->state(), DictationState::idle());
    }

    // An earlier dictation that fails while a newer one records or is
    // processed is told without ending it: its message comes with the
    // newer one's end, after "Earlier dictation:".
    void anEarlierFailureIsToldWithTheNewerOnesEnd()
    {
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.holdTranscriptions();
        rig.transcripts = QStringList{QStringLiteral("!no model"), QStringLiteral("second words")};
        rig.hotkey->press();
        rig.hotkey->release();
        rig.hotkey->press();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^dictation failed: ")));
        rig.heldTranscriptions.release();
        QTRY_VERIFY(rig.flow->history()->entries().isEmpty() && rig.transcribeCalls.load() == 1);
        QTest::qWait(50);
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.hotkey->release();
        rig.heldTranscriptions.release();
        const QString failure = TranscriptionEngineError::processFailed(1, QStringLiteral("no model")).description();
        const DictationState told = DictationState::done(QStringLiteral("Earlier dictation: ") + failure);
        QTRY_COMPARE(rig.flow->state(), told);
        QCOMPARE(rig.flow->history()->entries().size(), 1);
        QVERIFY(!rig.stateNames.contains(QStringLiteral("error")));
        // A notice stays up as long as an error does.
        rig.clock->advance(DictationFlowManager::errorResetMs - 1);
        QCOMPARE(rig.flow->state(), told);
        rig.clock->advance(1);
        QCOMPARE(rig.flow->state(), DictationState::idle());
    }

    // A press while the sound server is away: the user is told at once that
    // it is away and that Murmo reconnects by itself, in the interface
    // language. A press in that error, once it is back, records: a 3.3 s
    // hold is a whole dictation.
    void aPressWhileTheSoundServerIsAwaySaysSoAndTheNextTriesAgain_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en") << AppLanguage::en
                            << "The sound server is not running, so nothing can be recorded. Murmo reconnects by "
                               "itself as soon as it is back; then dictate again.";
        QTest::newRow("ro") << AppLanguage::ro
                            << "Serverul de sunet nu ruleaza, asa ca nu se poate inregistra nimic. Murmo se "
                               "reconecteaza singur imediat ce revine; apoi dicteaza din nou.";
    }
    void aPressWhileTheSoundServerIsAwaySaysSoAndTheNextTriesAgain()
    {
        QFETCH(AppLanguage, language);
        QFETCH(QString, shown);
        Rig rig;
        rig.build();
        rig.settings->setUiLanguage(language);
        rig.settings->setRefinementEnabled(false);
        // The live capture knows the server went away; the file recorder,
        // through the same server, cannot start either.
        rig.live->record = [](const QString &) {
            throw DictationCaptureStartError(DictationCaptureStartError::Kind::soundServerAway,
                                             QStringLiteral("The sound server is not running."));
        };
        rig.mic->failStart = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Live pre-roll capture failed")));
        QTest::ignoreMessage(QtWarningMsg, "dictation failed: could not start recording: The sound server is not running.");
        rig.hotkey->press();
        QCOMPARE(rig.flow->state(), DictationState::error(shown));
        QCOMPARE(rig.overlay->events.last(), QStringLiteral("show:error:") + shown);
        rig.hotkey->release();

        // The server is back 1 s later: the next press records.
        rig.clock->advance(1000);
        rig.live->record = [](const QString &path) { writeWav(path, 16000); };
        rig.mic->failStart = false;
        rig.hotkey->press();
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.clock->advance(3300);
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.hotkey->release();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.flow->history()->entries().size(), 1);
    }

    // A paste is claimed only once the application has read the text: until
    // the paste's outcome comes (a field slow to read waits for it) the
    // entry, on disk already, names no program and the dictation shows
    // pasting. Read, the entry names the application; not sent, taken by
    // another program first, or never read, it names none and the user is
    // told where the text is, also when a newer dictation records
    // meanwhile, which keeps recording and hears of it at its end. Either
    // way history.json holds the outcome before the clipboard is back.
    void aPasteIsClaimedOnlyOnceTheApplicationReadIt_data()
    {
        using Outcome = PasteTargetCapture::Outcome;
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("newerDictation");
        QTest::newRow("read") << int(Outcome::read) << false;
        QTest::newRow("not sent") << int(Outcome::notSent) << false;
        QTest::newRow("read while a newer dictation records") << int(Outcome::read) << true;
        QTest::newRow("taken") << int(Outcome::taken) << false;
        QTest::newRow("taken while a newer dictation records") << int(Outcome::taken) << true;
        QTest::newRow("never read") << int(Outcome::unread) << false;
        QTest::newRow("never read while a newer dictation records") << int(Outcome::unread) << true;
    }
    void aPasteIsClaimedOnlyOnceTheApplicationReadIt()
    {
        using Outcome = PasteTargetCapture::Outcome;
        QFETCH(int, outcome);
        QFETCH(bool, newerDictation);
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.paster->hold = true;
        rig.paster->holdHandBack = true;
        rig.transcripts = QStringList{QStringLiteral("first words"), QStringLiteral("second words")};
        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_COMPARE(rig.paster->pending.size(), 1);
        // However long the application takes to read, nothing claims it did.
        rig.clock->advance(4000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.flow->state(), DictationState::pasting());
        QCOMPARE(rig.flow->history()->entries().size(), 1);
        QCOMPARE(rig.flow->history()->entries().value(0).pasteTargetAppName, std::nullopt);
        QTRY_COMPARE(rig.savedHistory(), std::optional(rig.flow->history()->entries()));
        if (newerDictation) {
            rig.hotkey->press();
            QCOMPARE(rig.flow->state(), DictationState::recording());
        }

        rig.paster->judge(Outcome(outcome));
        const bool read = Outcome(outcome) == Outcome::read;
        const HistoryEntry first = rig.flow->history()->entries().value(0);
        QCOMPARE(first.rawText, QStringLiteral("first words"));
        QCOMPARE(first.pasteTargetAppName.has_value(), read);
        QCOMPARE(first.pasteTimestamp.has_value(), read);
        const QString told = read ? QString()
                                  : L10n::text(Outcome(outcome) == Outcome::unread
                                                   ? L10n::Key::dictationNotPastedUnread
                                                   : Outcome(outcome) == Outcome::taken
                                                   ? L10n::Key::dictationNotPastedClipboardTaken
                                                   : L10n::Key::dictationNotPastedOnClipboard,
                                               AppLanguage::en);
        // The clipboard is not back yet; the file holds the outcome already.
        QTRY_COMPARE(rig.savedHistory(), std::optional(rig.flow->history()->entries()));
        rig.paster->handBack();

        if (!newerDictation) {
            QCOMPARE(rig.flow->state(), read ? DictationState::done() : DictationState::error(told));
            return;
        }
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.hotkey->release();
        QTRY_COMPARE(rig.paster->pending.size(), 1);
        rig.paster->judge(Outcome::read);
        QCOMPARE(rig.flow->state(), read ? DictationState::done()
                                         : DictationState::done(QStringLiteral("Earlier dictation: ") + told));
        QCOMPARE(rig.flow->history()->entries().value(0).pasteTargetAppName,
                 std::optional<QString>(QStringLiteral("Editor")));
        rig.paster->handBack();
    }

    // The application asks for the text after the paste stopped waiting for
    // it (or after it was judged not pasted), before the clipboard is handed
    // back: the text went in after all. The entry names the program, on
    // disk too, and the user, told it may not have been pasted, learns
    // otherwise while that is still to be seen: the notice on screen turns
    // into done, a notice kept for a newer dictation's end is dropped. A
    // notice gone by is not shown again.
    void aLateReadIsClaimed_data()
    {
        using Outcome = PasteTargetCapture::Outcome;
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("when");
        QTest::newRow("never read, notice on screen") << int(Outcome::unread) << "on screen";
        QTest::newRow("not sent, notice on screen") << int(Outcome::notSent) << "on screen";
        QTest::newRow("never read, notice gone by") << int(Outcome::unread) << "gone by";
        QTest::newRow("never read, a newer dictation records") << int(Outcome::unread) << "newer records";
        QTest::newRow("taken, a newer dictation records") << int(Outcome::taken) << "newer records";
        QTest::newRow("never read, the key's release unseen") << int(Outcome::unread) << "release unseen";
    }
    void aLateReadIsClaimed()
    {
        using Outcome = PasteTargetCapture::Outcome;
        QFETCH(int, outcome);
        QFETCH(QString, when);
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.paster->hold = true;
        rig.paster->holdHandBack = true;
        rig.transcripts = QStringList{QStringLiteral("first words"), QStringLiteral("second words")};
        rig.hotkey->press();
        if (when == "release unseen") {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Right Alt was held when its watch")));
            rig.hotkey->loseWatch(true);
            rig.hotkey->restoreWatch();
        } else {
            rig.hotkey->release();
        }
        QTRY_COMPARE(rig.paster->pending.size(), 1);
        if (when == "newer records") {
            rig.hotkey->press();
            QCOMPARE(rig.flow->state(), DictationState::recording());
        }
        rig.paster->judge(Outcome(outcome));
        QCOMPARE(rig.flow->history()->entries().value(0).pasteTargetAppName, std::nullopt);
        const DictationState notice = rig.flow->state();
        if (when == "gone by") {
            rig.clock->advance(DictationFlowManager::errorResetMs);
            QCOMPARE(rig.flow->state(), DictationState::idle());
        }
        const qsizetype shownBefore = rig.overlay->events.size();

        rig.paster->readLate();
        const HistoryEntry entry = rig.flow->history()->entries().value(0);
        QCOMPARE(entry.rawText, QStringLiteral("first words"));
        QCOMPARE(entry.pasteTargetAppName, std::optional<QString>(QStringLiteral("Editor")));
        QCOMPARE(entry.pasteTargetBundleID, std::optional<QString>(QStringLiteral("org.example.Editor")));
        QCOMPARE(entry.pasteTimestamp, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)));
        QTRY_COMPARE(rig.savedHistory(), std::optional(rig.flow->history()->entries()));
        const QString releaseUnseen = L10n::text(L10n::Key::stateKeyReleaseUnseen, AppLanguage::en);

        if (when == "on screen" || when == "release unseen") {
            QVERIFY(notice.isError());
            const DictationState done =
                when == "on screen" ? DictationState::done() : DictationState::done(releaseUnseen);
            QCOMPARE(rig.flow->state(), done);
            // Done stays as long as done does, from now.
            rig.clock->advance(when == "on screen" ? DictationFlowManager::doneResetMs - 1
                                                   : DictationFlowManager::errorResetMs - 1);
            QCOMPARE(rig.flow->state(), done);
            rig.clock->advance(1);
            QCOMPARE(rig.flow->state(), DictationState::idle());
        } else if (when == "gone by") {
            QCOMPARE(rig.flow->state(), DictationState::idle());
            QCOMPARE(rig.overlay->events.size(), shownBefore);
        } else {
            // The newer dictation's end no longer tells of the earlier one.
            QCOMPARE(rig.flow->state(), DictationState::recording());
            rig.hotkey->release();
            QTRY_COMPARE(rig.paster->pending.size(), 1);
            rig.paster->judge(Outcome::read);
            QCOMPARE(rig.flow->state(), DictationState::done());
            QCOMPARE(rig.flow->history()->entries().value(0).rawText, QStringLiteral("second words"));
        }
    }

    // Refinements run side by side, and a later dictation's may finish
    // first: its text still waits for the earlier one's, which goes first
    // to the paste and to History, and what shows as the last transcript is
    // the newer dictation's.
    void refinementsThatFinishOutOfOrder()
    {
        // Outlives the controller, whose refinement may wait on it, and is
        // opened before the controller goes, whatever the outcome.
        QSemaphore gate;
        Rig rig;
        const auto openGate = qScopeGuard([&gate] { gate.release(); });
        rig.build();
        rig.settings->setRefinementEnabled(true);
        rig.ollama->echo = true;
        rig.ollama->answer = QStringLiteral("refined");
        rig.ollama->gate = &gate;
        rig.ollama->held = QStringLiteral("first words");
        rig.transcripts = QStringList{QStringLiteral("first words"), QStringLiteral("second words")};
        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_COMPARE(rig.flow->state(), DictationState::refining());
        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_COMPARE(rig.ollama->calls.load(), 2);
        QTRY_COMPARE(rig.flow->lastTranscript(), QStringLiteral("refined second words"));
        QTest::qWait(100);
        QVERIFY(rig.paster->texts.isEmpty());
        QVERIFY(rig.flow->history()->entries().isEmpty());

        gate.release();
        QTRY_COMPARE(rig.paster->texts, (QStringList{"refined first words", "refined second words"}));
        QTRY_COMPARE(rig.flow->history()->entries().size(), 2);
        QCOMPARE(rig.flow->lastTranscript(), QStringLiteral("refined second words"));
        QCOMPARE(rig.flow->history()->entries().value(0).refinedText, QStringLiteral("refined second words"));
    }

    // A recording released while an earlier one is still transcribed waits
    // for whisper-cli: its entry's processing time counts from when its own
    // transcription began, not from its release.
    void processingTimeLeavesOutTheWaitForAnEarlierTranscription()
    {
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.holdTranscriptions();
        rig.transcripts = QStringList{QStringLiteral("first words"), QStringLiteral("second words")};
        rig.hotkey->press();
        rig.hotkey->release();
        rig.hotkey->press();
        rig.hotkey->release();
        rig.clock->advance(4000);
        rig.heldTranscriptions.release();
        QTRY_COMPARE(rig.flow->history()->entries().size(), 1);
        rig.clock->advance(1500);
        rig.heldTranscriptions.release();
        QTRY_COMPARE(rig.flow->history()->entries().size(), 2);
        const QList<HistoryEntry> entries = rig.flow->history()->entries();
        QCOMPARE(entries.value(1).durationSeconds, std::optional<double>(4.0));
        QCOMPARE(entries.value(0).durationSeconds, std::optional<double>(1.5));
    }

    // Quitting with one dictation on its way to the paste and a newer one
    // transcribed meanwhile: both are kept, in the order said, with no target.
    void quittingKeepsEveryDictationInTheOrderSaid()
    {
        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        rig.paster->hold = true;
        rig.transcripts = QStringList{QStringLiteral("first words"), QStringLiteral("second words")};
        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_COMPARE(rig.flow->state(), DictationState::pasting());
        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_COMPARE(rig.transcribeCalls.load(), 2);
        rig.flow->shutDown();
        QStringList texts;
        for (const HistoryEntry &entry : rig.flow->history()->entries()) {
            texts << entry.rawText;
            QCOMPARE(entry.pasteTargetAppName, std::nullopt);
        }
        QCOMPARE(texts, (QStringList{"second words", "first words"}));
        QCOMPARE(rig.paster->texts, QStringList{"first words"});
    }

    void ignoredPressesAndStops()
    {
        Rig rig;
        rig.build();
        // A stop outside recording changes nothing and sweeps nothing.
        rig.flow->stopAndProcess();
        QCOMPARE(rig.flow->state(), DictationState::idle());
        QCOMPARE(rig.stateNames, QStringList{});
        rig.hotkey->press();
        rig.hotkey->press();
        QCOMPARE(rig.live->starts, 1);
        rig.hotkey->release();
        rig.flow->stopAndProcess();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.transcribeCalls.load(), 1);
        QTRY_COMPARE(rig.cache->sweeps.load(), 2);
    }

    void releaseWhileTheStartWaitsEndsTheRecording()
    {
        Rig rig;
        rig.build();
        rig.mic->permission = Microphone::Permission::wait;
        rig.hotkey->press();
        QCOMPARE(rig.flow->state(), DictationState::idle());
        rig.hotkey->release();
        QVERIFY(rig.mic->pendingAnswer);
        rig.mic->pendingAnswer(true);
        // The recording began and ended at once; no recording runs with no key held.
        QCOMPARE(rig.live->starts, 1);
        QCOMPARE(rig.live->stops, 1);
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.stateNames.first(), QStringLiteral("recording"));
    }

    void pressAgainWhileTheStartWaitsKeepsRecording()
    {
        Rig rig;
        rig.build();
        rig.mic->permission = Microphone::Permission::wait;
        rig.hotkey->press();
        rig.hotkey->release();
        rig.hotkey->press();
        rig.mic->pendingAnswer(true);
        QCOMPARE(rig.flow->state(), DictationState::recording());
        QCOMPARE(rig.live->stops, 0);
        rig.hotkey->release();
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
    }

    void startLatencyLine_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("logged");
        QTest::newRow("0.52 s") << 520 << true;
        QTest::newRow("0.30 s") << 300 << false;
        QTest::newRow("exactly 0.35 s") << 350 << false;
    }

    void startLatencyLine()
    {
        QFETCH(int, waitMs);
        QFETCH(bool, logged);
        Rig rig;
        rig.build();
        rig.mic->permission = Microphone::Permission::wait;
        rig.hotkey->press();
        rig.clock->now += waitMs;
        if (logged)
            QTest::ignoreMessage(QtInfoMsg, "recording start latency 0.52s");
        else
            QTest::failOnWarning(QRegularExpression(QStringLiteral("latency")));
        rig.mic->pendingAnswer(true);
        QCOMPARE(rig.flow->state(), DictationState::recording());
    }

    void meteringSmoothsAndKeepsThePeak()
    {
        Rig rig;
        rig.build();
        rig.live->level = 1.0;
        rig.live->preRollPeak = 0.4;
        rig.hotkey->press();
        QCOMPARE(rig.flow->currentPreRollPeak(), 0.4);
        QCOMPARE(rig.flow->audioLevel(), 0.0);
        // The overlay is shown first; then the loop starts and publishes 0.
        QCOMPARE(rig.overlay->events.mid(rig.overlay->events.size() - 2),
                 (QStringList{QStringLiteral("show:%1").arg(int(DictationState::Kind::recording)),
                              QStringLiteral("level:0")}));
        QCoreApplication::processEvents(); // first reading, without a wait
        QCOMPARE(rig.flow->audioLevel(), 0.34);
        rig.clock->advance(20);
        QVERIFY(qAbs(rig.flow->audioLevel() - 0.5644) < 1e-12);
        rig.live->level = 0.0;
        const double before = rig.flow->audioLevel();
        rig.clock->advance(20);
        QVERIFY(qAbs(rig.flow->audioLevel() - before * 0.86) < 1e-12);
        QCOMPARE(rig.overlay->levels.last(), rig.flow->audioLevel());

        rig.hotkey->release();
        // Leaving recording publishes 0 and the peak (1.0) goes to the transcription.
        QCOMPARE(rig.flow->audioLevel(), 0.0);
        QTRY_COMPARE(rig.flow->state(), DictationState::done());
        QCOMPARE(rig.lastRequest.peakLevel, 1.0);
        rig.clock->advance(2000);
        QCOMPARE(rig.flow->currentPreRollPeak(), 0.0);
    }

    void sweepSparesTheRecordingInProgress()
    {
        Rig rig;
        rig.build();
        rig.cache->holdNextSweep = true;
        rig.dictate(); // its clean-up sweep is held
        QVERIFY(rig.cache->entered.tryAcquire(1, 10000));
        rig.clock->advance(500);
        rig.hotkey->press(); // a second recording starts while the sweep waits
        const QString inProgress = QFileInfo(rig.live->lastPath).fileName();
        QCOMPARE(rig.flow->state(), DictationState::recording());
        rig.cache->release.release();
        QTRY_COMPARE(rig.cache->sweeps.load(), 2);
        QMutexLocker lock(&rig.cache->mutex);
        QCOMPARE(rig.cache->inUseSeen.size(), 2);
        QCOMPARE(rig.cache->inUseSeen.value(inProgress), true);
        for (auto it = rig.cache->inUseSeen.cbegin(); it != rig.cache->inUseSeen.cend(); ++it)
            if (it.key() != inProgress)
                QCOMPARE(it.value(), false);
    }

    void failedSweepLeavesOneLineAndTheNextTriesAgain()
    {
        static QMutex linesMutex;
        static QStringList lines;
        {
            QMutexLocker lock(&linesMutex);
            lines.clear();
        }
        Rig rig;
        rig.build();
        rig.cache->failSweeps = true;
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            QMutexLocker lock(&linesMutex);
            if (msg.startsWith(QStringLiteral("audio retention sweep")))
                lines << msg;
        });
        rig.dictate();
        const QString expected = QStringLiteral("audio retention sweep failed: ")
            + AudioCacheError(AudioCacheError::Kind::couldNotCreateFolder, rig.cache->root,
                              QStringLiteral("Permission denied"))
                  .description();
        QTRY_VERIFY([&] {
            QMutexLocker lock(&linesMutex);
            return !lines.isEmpty();
        }());
        qInstallMessageHandler(previous);
        {
            QMutexLocker lock(&linesMutex);
            QCOMPARE(lines, QStringList{expected});
        }
        // The run itself ended as usual, and the next run's sweep goes through.
        QCOMPARE(rig.flow->state(), DictationState::done());
        rig.clock->advance(2000);
        rig.cache->failSweeps = false;
        rig.dictate();
        QTRY_COMPARE(rig.cache->sweeps.load(), 2);
    }

    void setupRunsOnceAndKeyEventsBeforeItDoNothing()
    {
        Rig rig;
        rig.build(false);
        // Not set up yet: the key tap has no handlers.
        QVERIFY(!rig.hotkey->down);
        QCOMPARE(rig.hotkey->startCount, 0);
        QTRY_COMPARE(rig.hotkey->startCount, 1);
        QCOMPARE(rig.live->warmups, 1);
        QTRY_COMPARE(rig.cache->sweeps.load(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(rig.hotkey->startCount, 1);
    }

    void accessibilityPoll()
    {
        Rig rig;
        rig.build();
        rig.hotkey->trusted = false;
        QSignalSpy granted(rig.flow.get(), &DictationFlowManager::accessibilityGrantedChanged);
        rig.flow->requestAccessibility();
        QCOMPARE(rig.hotkey->prompts, 1);
        rig.clock->advance(2000);
        QCOMPARE(granted.size(), 1);
        QVERIFY(!rig.flow->accessibilityGranted());
        rig.hotkey->trusted = true;
        const int starts = rig.hotkey->startCount;
        rig.clock->advance(1000);
        QVERIFY(rig.flow->accessibilityGranted());
        QCOMPARE(rig.hotkey->startCount, starts + 1);
        // Trust found: the poll has ended.
        const int stops = rig.hotkey->stopCount;
        rig.clock->advance(30000);
        QCOMPARE(granted.size(), 2);
        QCOMPARE(rig.hotkey->stopCount, stops);

        // Without trust the poll gives up after 20 ticks; the trust lost is
        // announced once.
        rig.hotkey->trusted = false;
        granted.clear();
        rig.flow->requestAccessibility();
        rig.clock->advance(60000);
        QCOMPARE(rig.hotkey->stopCount, stops + 20);
        QCOMPARE(granted.size(), 1);
    }

    void refinerFollowsTheSettings()
    {
        Rig rig;
        rig.build();
        rig.ollama->answer = QStringLiteral("From the model.");
        // Refinement on with a usable endpoint: the language model refines.
        rig.dictate();
        QCOMPARE(rig.ollama->calls.load(), 1);
        rig.clock->advance(2000);

        // An endpoint that does not parse: the rules refine, no language model.
        rig.settings->setOllamaEndpoint(QStringLiteral("http://[::1"));
        rig.flow->configureRefiner();
        rig.dictate();
        QCOMPARE(rig.ollama->calls.load(), 1);
        QCOMPARE(rig.paster->texts.last(), RuleBasedRefiner().refine(rig.outcome.text));
        rig.clock->advance(2000);

        // Refinement off: no model is kept, and the text goes out as heard.
        rig.settings->setOllamaEndpoint(QStringLiteral("http://127.0.0.1:9"));
        rig.settings->setRefinementEnabled(false);
        rig.flow->configureRefiner();
        rig.dictate();
        QCOMPARE(rig.ollama->calls.load(), 1);
        QCOMPARE(rig.paster->texts.last(), rig.outcome.text);
    }

    // The refiner follows its five settings while the app runs: once they
    // have rested, with their new values, whoever changed them.
    void refinerIsRebuiltWhenItsSettingsRest_data()
    {
        using Change = std::function<void(SettingsStore &)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("expectClient");
        QTest::addColumn<QString>("expectedModel");
        QTest::newRow("model") << Change([](SettingsStore &s) { s.setOllamaModel(QStringLiteral("qwen2.5:7b")); })
                               << true << QStringLiteral("qwen2.5:7b");
        QTest::newRow("endpoint") << Change([](SettingsStore &s) { s.setOllamaEndpoint(QStringLiteral("http://localhost:9")); })
                                  << true << QStringLiteral("llama3.2:3b");
        QTest::newRow("time-out") << Change([](SettingsStore &s) { s.setOllamaTimeout(2.5); }) << true
                                  << QStringLiteral("llama3.2:3b");
        QTest::newRow("system prompt") << Change([](SettingsStore &s) { s.setOllamaSystemPrompt(QStringLiteral("Be brief.")); })
                                       << true << QStringLiteral("llama3.2:3b");
        QTest::newRow("endpoint with a password")
            << Change([](SettingsStore &s) { s.setOllamaEndpoint(QStringLiteral("http://me:secret@127.0.0.1:9")); })
            << false << QString();
        QTest::newRow("refinement switched off") << Change([](SettingsStore &s) { s.setRefinementEnabled(false); })
                                                 << false << QString();
    }

    void refinerIsRebuiltWhenItsSettingsRest()
    {
        using Change = std::function<void(SettingsStore &)>;
        QFETCH(Change, change);
        QFETCH(bool, expectClient);
        QFETCH(QString, expectedModel);

        Rig rig;
        rig.build();
        QCOMPARE(rig.refinerConfigurations.size(), 1); // the set-up's
        change(*rig.settings);
        rig.clock->advance(DictationFlowManager::refinerSettleMs - 1);
        QCOMPARE(rig.refinerConfigurations.size(), 1);
        rig.clock->advance(1);

        QCOMPARE(rig.refinerConfigurations.size(), expectClient ? 2 : 1);
        rig.dictate();
        QCOMPARE(rig.ollama->calls.load(), expectClient ? 1 : 0);
        if (!expectClient)
            return;
        const OllamaConfiguration used = rig.refinerConfigurations.last();
        QCOMPARE(used.model, expectedModel);
        QCOMPARE(used.endpoint.toString(), rig.settings->ollamaEndpoint());
        QCOMPARE(used.timeout, rig.settings->ollamaTimeout());
        QCOMPARE(used.systemPrompt, rig.settings->ollamaSystemPrompt());
    }

    // A name typed key by key is one reconfiguration, after the last key; a
    // dictation that refines before the settings rest uses them already.
    void typingIsOneReconfigurationAndADictationDoesNotWaitForIt()
    {
        Rig rig;
        rig.build();
        const QString typed = QStringLiteral("mistral:7b");
        QCOMPARE(typed.size(), 10);
        for (qsizetype i = 1; i <= typed.size(); ++i) {
            rig.settings->setOllamaModel(typed.left(i));
            rig.clock->advance(DictationFlowManager::refinerSettleMs / 2);
        }
        QCOMPARE(rig.refinerConfigurations.size(), 1);
        rig.clock->advance(DictationFlowManager::refinerSettleMs);
        QCOMPARE(rig.refinerConfigurations.size(), 2);
        QCOMPARE(rig.refinerConfigurations.last().model, typed);
        rig.clock->advance(10 * DictationFlowManager::refinerSettleMs);
        QCOMPARE(rig.refinerConfigurations.size(), 2);

        rig.settings->setOllamaModel(QStringLiteral("phi3"));
        rig.dictate();
        QCOMPARE(rig.refinerConfigurations.size(), 3);
        QCOMPARE(rig.refinerConfigurations.last().model, QStringLiteral("phi3"));
        rig.clock->advance(10 * DictationFlowManager::refinerSettleMs);
        QCOMPARE(rig.refinerConfigurations.size(), 3);
    }

    // Quitting in the middle of a dictation ends it at once and keeps what
    // was said as far as it had got: a transcript refined by the filler
    // rules, whether the language model was still at work or not yet
    // asked, and a text whose paste had not answered; a transcription cut
    // short keeps nothing. Once Murmo quits nothing is pasted or shown.
    void quittingKeepsWhatWasDictated_data()
    {
        QTest::addColumn<QString>("quitWhile");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("modelCalls");
        QTest::addColumn<QStringList>("pasted");
        QTest::addColumn<QString>("line");

        const QString rules = RuleBasedRefiner().refine(QStringLiteral("um so hello there"));
        QTest::newRow("the language model works")
            << "refining" << rules << 1 << QStringList()
            << "refinement failed, using the filler rules: Text refiner unavailable: Stopped before it was done.";
        QTest::newRow("the transcript has just come in")
            << "transcribed" << rules << 0 << QStringList()
            << "quitting: the dictation is kept in the history without being pasted";
        QTest::newRow("the paste has not answered")
            << "pasting" << "So, hello there." << 1 << QStringList{"So, hello there."}
            << "quitting: the dictation is kept in the history without being pasted";
        QTest::newRow("whisper-cli works")
            << "transcribing" << QString() << 0 << QStringList()
            << "quitting: the dictation is dropped without a transcript: Stopped before it was done.";
    }

    void quittingKeepsWhatWasDictated()
    {
        QFETCH(QString, quitWhile);
        QFETCH(QString, kept);
        QFETCH(int, modelCalls);
        QFETCH(QStringList, pasted);
        QFETCH(QString, line);

        Rig rig;
        rig.build();
        if (quitWhile == "refining")
            rig.ollama->mode = ScriptedRefiner::Mode::waitForQuit;
        rig.transcriptionWaitsForQuit = quitWhile == "transcribed" || quitWhile == "transcribing";
        rig.quitStopsTranscription = quitWhile == "transcribing";
        rig.paster->hold = quitWhile == "pasting";
        static QStringList lines;
        lines.clear();
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
            if (QByteArray(context.category) == "murmo.dictation")
                lines << msg;
        });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        rig.hotkey->press();
        QCoreApplication::processEvents();
        rig.hotkey->release();
        if (quitWhile == "refining")
            QTRY_VERIFY(rig.flow->state() == DictationState::refining() && rig.ollama->calls.load() == 1);
        else if (quitWhile == "pasting")
            QTRY_COMPARE(rig.flow->state(), DictationState::pasting());
        else
            QTRY_VERIFY(rig.transcribeCalls.load() == 1 && rig.flow->state() == DictationState::transcribing());
        const qsizetype shown = rig.overlay->events.size();
        const qsizetype sounds = rig.sound->states.size();

        rig.flow->shutDown();
        QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(rig.paster->texts, pasted);
        QCOMPARE(rig.ollama->calls.load(), modelCalls);
        QCOMPARE(rig.overlay->events.size(), shown);
        QCOMPARE(rig.sound->states.size(), sounds);
        const QList<HistoryEntry> entries = rig.flow->history()->entries();
        if (kept.isEmpty()) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().rawText, rig.outcome.text);
        QCOMPARE(entries.first().refinedText, kept);
        QCOMPARE(entries.first().pasteTargetAppName, std::nullopt);
        QCOMPARE(entries.first().audioFileRelativePath, rig.cache->relativePath(rig.live->lastPath));

        // Nothing starts after the quit.
        rig.hotkey->press();
        rig.hotkey->release();
        QCoreApplication::processEvents();
        QCOMPARE(rig.live->starts, 1);
    }

    // An endpoint that is never contacted says why, once in each dictation
    // that the filler rules refine instead, and never what the address
    // holds.
    void refusedEndpointSaysWhy_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("reason");
        const QString credentials = QStringLiteral("holds a user name or password, which Murmo never sends");
        QTest::newRow("user name and password") << "http://ana:s3cret-pass@127.0.0.1:11434" << credentials;
        QTest::newRow("user name") << "https://ana@ollama.example:11434" << credentials;
        QTest::newRow("file address") << "file:///home/ana/s3cret-pass/ollama" << "is not an http or https address";
        QTest::newRow("malformed address") << "http://ana:s3cret-pass@[::1:11434" << "is not a valid address";
        QTest::newRow("no host") << "http:///s3cret-pass" << "names no host";
    }

    void refusedEndpointSaysWhy()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, reason);
        Rig rig;
        rig.build();
        rig.settings->setOllamaEndpoint(endpoint);
        rig.flow->configureRefiner();
        static QStringList lines;
        lines.clear();
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            lines << msg;
        });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        for (int dictation = 1; dictation <= 2; ++dictation) {
            rig.dictate();
            QCOMPARE(rig.paster->texts.last(), RuleBasedRefiner().refine(rig.outcome.text));
            rig.clock->advance(DictationFlowManager::doneResetMs);
            QCOMPARE(lines.filter(QStringLiteral("refinement skipped")),
                     QStringList(dictation,
                                 QStringLiteral("refinement skipped, using the filler rules: the Ollama endpoint ")
                                     + reason));
        }
        QCOMPARE(rig.ollama->calls.load(), 0);
        QCOMPARE(rig.refinerConfigurations.size(), 1); // the set-up's, for the usable endpoint before
        for (const QString &l : std::as_const(lines))
            QVERIFY2(!l.contains(QStringLiteral("s3cret")) && !l.contains(QStringLiteral("ana")), qPrintable(l));
    }

    void withStandInWhisperAndLoopbackOllama_data()
    {
        QTest::addColumn<QJsonObject>("whisper");
        QTest::addColumn<bool>("maxQuality");
        QTest::addColumn<int>("ollamaStatus");
        QTest::addColumn<QString>("expectedPaste");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<QStringList>("expectedStates");

        const QString heard = QStringLiteral("um so the stand-in heard this");
        const QJsonObject says{{"mode", "transcript"}, {"text", heard}};
        const QStringList refined = {"recording", "transcribing", "refining", "pasting", "done"};
        QTest::newRow("model refines") << says << false << 200 << QStringLiteral("Refined by the model.") << QString()
                                       << refined;
        QTest::newRow("model fails, rules refine") << says << false << 500 << RuleBasedRefiner().refine(heard)
                                                   << QString() << refined;
        // Status 0 stands for a server that reads the request and never answers.
        QTest::newRow("model never answers, rules refine") << says << false << 0 << RuleBasedRefiner().refine(heard)
                                                           << QString() << refined;
        // Status -1 stands for an answer of 64 MB: well-formed, far too long.
        QTest::newRow("model answers without end, rules refine") << says << false << -1
                                                                 << RuleBasedRefiner().refine(heard) << QString()
                                                                 << refined;
        QTest::newRow("empty first pass, second pass kept")
            << QJsonObject{{"mode", "transcript"},
                           {"text", heard},
                           {"passes", QJsonObject{{"2", QJsonObject{{"mode", "blank"}}}}}}
            << true << 200 << QStringLiteral("Refined by the model.") << QString()
            << QStringList{"recording", "transcribing", "optimizingQuality", "refining", "pasting", "done"};
        QTest::newRow("whisper-cli fails")
            << QJsonObject{{"mode", "fail"}, {"exitCode", 3}, {"stderr", "failed to initialize whisper context"}}
            << false << 200 << QString() << QStringLiteral("whisper-cli failed with exit code 3.")
            << QStringList{"recording", "transcribing", "error"};
    }

    void withStandInWhisperAndLoopbackOllama()
    {
        QFETCH(QJsonObject, whisper);
        QFETCH(bool, maxQuality);
        QFETCH(int, ollamaStatus);
        QFETCH(QString, expectedPaste);
        QFETCH(QString, expectedError);
        QFETCH(QStringList, expectedStates);

        FakeOllamaServer ollama;
        QVERIFY(ollama.start());
        FakeOllamaServer::Reply reply = FakeOllamaServer::generateResponse(QStringLiteral("Refined by the model."));
        reply.status = ollamaStatus;
        reply.hang = ollamaStatus == 0;
        if (ollamaStatus < 0)
            reply = FakeOllamaServer::streamedReply("{\"response\":\"", qint64(64) << 20, "\"}");
        ollama.setGenerateReply(reply);

        Rig rig;
        rig.realServices = true;
        const QString model = rig.dir.filePath(QStringLiteral("model.bin"));
        QFile modelFile(model);
        QVERIFY(modelFile.open(QIODevice::WriteOnly));
        modelFile.write("ggml");
        modelFile.close();
        QFile control(model + QStringLiteral(".fake.json"));
        QVERIFY(control.open(QIODevice::WriteOnly));
        control.write(QJsonDocument(whisper).toJson());
        control.close();

        rig.build(false);
        rig.settings->setWhisperBinaryPath(QStringLiteral(MURMO_FAKE_WHISPER_CLI));
        rig.settings->setModelPath(model);
        rig.settings->setLanguage(QStringLiteral("en"));
        rig.settings->setPerformanceMode(maxQuality ? DictationPerformanceMode::maxQuality
                                                    : DictationPerformanceMode::faster);
        rig.settings->setOllamaEndpoint(ollama.url().toString());
        rig.settings->setOllamaTimeout(ollamaStatus == 0 ? 1 : 10);
        QTRY_COMPARE(rig.hotkey->startCount, 1); // set-up configured the refiner

        rig.hotkey->press();
        rig.hotkey->release();
        QTRY_VERIFY_WITH_TIMEOUT(rig.flow->state().is(DictationState::Kind::done) || rig.flow->state().isError(),
                                 30000);
        QCOMPARE(rig.stateNames, expectedStates);
        if (!expectedError.isEmpty()) {
            QVERIFY2(rig.flow->state().message().startsWith(expectedError), qPrintable(rig.flow->state().message()));
            QVERIFY(rig.paster->texts.isEmpty());
            QVERIFY(rig.flow->history()->entries().isEmpty());
            return;
        }
        QCOMPARE(rig.paster->texts, QStringList{expectedPaste});
        const HistoryEntry entry = rig.flow->history()->entries().value(0);
        QCOMPARE(entry.rawText, whisper.value("text").toString());
        QCOMPARE(entry.refinedText, expectedPaste);
        QCOMPARE(entry.qualityPass, maxQuality ? QualityPass::fallback : QualityPass::single);
        QCOMPARE(rig.flow->usedFallback(), maxQuality);
        QCOMPARE(ollama.requestCount(), 1);
    }

    // A published property announces a new value once and a value it already
    // holds not at all; objectWillChange() comes before each real change and
    // never without one.
    void publishedPropertiesAnnounceOnlyRealChanges_data()
    {
        using Script = std::function<void(Rig &)>;
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("announced");

        const Script activate = [](Rig &) {
            QVERIFY(QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                              Q_ARG(Qt::ApplicationState, Qt::ApplicationActive)));
        };
        const auto twice = [](Script script) {
            return Script([script](Rig &rig) {
                script(rig);
                script(rig);
            });
        };
        const Script dictateAndSettle = [](Rig &rig) {
            rig.dictate();
            rig.clock->advance(2000);
        };
        const Script recordInSilence = [](Rig &rig) {
            rig.hotkey->press();
            QCoreApplication::processEvents();
            rig.clock->advance(10 * DictationFlowManager::meteringIntervalMs);
        };

        QTest::newRow("trust read again unchanged") << QByteArray("accessibilityGranted") << twice(activate) << 0;
        QTest::newRow("trust lost, then read again")
            << QByteArray("accessibilityGranted")
            << Script([activate](Rig &rig) {
                   rig.hotkey->trusted = false;
                   activate(rig);
                   activate(rig);
               })
            << 1;
        QTest::newRow("silence while recording") << QByteArray("audioLevel") << recordInSilence << 0;
        QTest::newRow("one reading with sound")
            << QByteArray("audioLevel")
            << Script([](Rig &rig) {
                   rig.live->level = 0.5;
                   rig.hotkey->press();
                   QCoreApplication::processEvents();
               })
            << 1;
        QTest::newRow("pre-roll peak held while recording") << QByteArray("currentPreRollPeak") << recordInSilence << 1;
        QTest::newRow("the same transcript twice") << QByteArray("lastTranscript") << twice(dictateAndSettle) << 1;
        QTest::newRow("a score of zero twice")
            << QByteArray("firstPassScore")
            << Script([dictateAndSettle](Rig &rig) {
                   rig.outcome.firstPassScore = 0.0;
                   dictateAndSettle(rig);
                   dictateAndSettle(rig);
               })
            << 0;
        QTest::newRow("no second pass twice") << QByteArray("usedFallback") << twice(dictateAndSettle) << 0;
    }

    void publishedPropertiesAnnounceOnlyRealChanges()
    {
        using Script = std::function<void(Rig &)>;
        QFETCH(QByteArray, property);
        QFETCH(Script, script);
        QFETCH(int, announced);

        Rig rig;
        rig.build();
        rig.settings->setRefinementEnabled(false);
        const QMetaObject *meta = rig.flow->metaObject();
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        QSignalSpy *own = nullptr;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            spies.push_back(std::make_unique<QSignalSpy>(rig.flow.get(), meta->property(i).notifySignal()));
            if (meta->property(i).name() == property)
                own = spies.back().get();
        }
        QVERIFY(own);
        QSignalSpy will(rig.flow.get(), &DictationFlowManager::objectWillChange);

        script(rig);

        QCOMPARE(own->count(), announced);
        qsizetype changes = 0;
        for (const auto &spy : spies)
            changes += spy->count();
        QCOMPARE(will.count(), changes);
    }
};

QTEST_MAIN(TestDictationFlow)
#include "tst_dictationflow.moc"
