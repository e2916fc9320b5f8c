/*
 * Drives AdaptiveTranscriptionService with scripted transcribe and score operations, so every
 * branch of its two-pass decision can be checked without running whisper-cli. ScriptedPasses gives
 * the service a transcribe lambda that tells the two passes apart by their extra arguments and
 * plays a scripted outcome for each. It also logs every configuration, request, scored text and
 * peak under a mutex. decisionTable crosses performance mode, first outcome, first-pass score and
 * second outcome, and checks the returned text or error, the pass and score counts and the
 * callback timing. The remaining slots pin the pass arguments, the defaults, the error
 * descriptions and the thread the between-pass callback runs on.
 */
#include "core/transcriptionengineerror.h"
#include "transcription/adaptivetranscriptionservice.h"

#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Audio path of every request built by makeRequest. It also becomes the path of the
// emptyTranscript error the service raises itself when both texts are sanitised away.
const QString recordingPath = QStringLiteral("/recordings/dictation one.wav");

// How a scripted pass ends: "ok:<text>", "empty@<marker>" (emptyTranscript
// whose path names the pass), "timeout", "missingModel", "failed", "launch".
void playOutcome(const QString &outcome, const WhisperCLIConfiguration &configuration, TranscriptionResult &result)
{
    // The text after the prefix becomes the transcript untouched, so any trimming seen in a result
    // was done by the service.
    if (outcome.startsWith(QLatin1String("ok:"))) {
        result.text = outcome.mid(3);
        return;
    }
    // The marker is wrapped as /marker/<marker>.wav: empty@second gives /marker/second.wav, so the
    // expected error path shows which pass's error reached the caller.
    if (outcome.startsWith(QLatin1String("empty@")))
        throw TranscriptionEngineError::emptyTranscript(QStringLiteral("/marker/") + outcome.mid(6) + QStringLiteral(".wav"));
    // Carries the time limit of the pass being played, so a fallback time-out reports the
    // service's fallback limit; -1 only when the configuration holds no limit.
    if (outcome == QLatin1String("timeout"))
        throw TranscriptionEngineError::processTimedOut(configuration.executionTimeoutSeconds.value_or(-1));
    // The path comes from the configuration, so the table expects the request's model path after
    // the @.
    if (outcome == QLatin1String("missingModel"))
        throw TranscriptionEngineError::missingModel(configuration.modelURL);
    // The table expects this error, like processTimedOut, with an empty path after the @.
    if (outcome == QLatin1String("failed"))
        throw TranscriptionEngineError::processFailed(3, QStringLiteral("failed to initialize whisper context"));
    // Not a TranscriptionEngineError, so decisionTable catches it on its own and records it as
    // plain launch.
    if (outcome == QLatin1String("launch"))
        throw PlatformError(PlatformError::Kind::launchFailed, QStringLiteral("Permission denied"));
    // A pass the row did not expect: the pass counts of the test report it.
    throw TranscriptionEngineError::processFailed(99, QStringLiteral("unexpected pass"));
}

// A scripted pair of passes that records what the service asked for.
struct ScriptedPasses
{
    // Outcome strings for the first and fallback passes in playOutcome's format; an empty string
    // plays as the unexpected pass.
    QString first;
    QString second;

    // Guards the lists and the seen-count below, since the transcribe and score lambdas can run on
    // a worker thread.
    QMutex mutex;
    QList<WhisperCLIConfiguration> configurations;
    QList<TranscriptionRequest> requests;
    QList<QString> scoredTexts;
    QList<double> scoredPeaks;
    // Incremented by the tests' callbacks, which may run on a thread other than the one reading
    // the count.
    std::atomic<int> callbacks{0};
    // Value of callbacks at the moment the fallback pass began. It stays -1 if no fallback ran, so
    // a value of 1 proves the callback ran exactly once before that pass.
    int callbacksSeenBySecondPass = -1;

    // The second pass is recognised only by carrying the service's fallback arguments, which
    // passConfigurations pins as -bo 8 -bs 8 -tp 0; every other configuration counts as the first
    // pass.
    bool isFallback(const WhisperCLIConfiguration &configuration) const
    {
        return configuration.extraArguments == AdaptiveTranscriptionService::fallbackPassArguments();
    }

    // Captures this, so the ScriptedPasses object must outlive any service holding the lambda.
    AdaptiveTranscriptionService::TranscribeOperation transcribeOperation()
    {
        return [this](const WhisperCLIConfiguration &configuration, const TranscriptionRequest &request) {
            const bool fallback = isFallback(configuration);
            {
                // Recording happens before the outcome is played, so a pass that throws is still
                // counted.
                QMutexLocker lock(&mutex);
                configurations << configuration;
                requests << request;
                if (fallback)
                    callbacksSeenBySecondPass = callbacks.load();
            }
            // Starts from the request's id and audio path with empty text; playOutcome then either
            // fills in the text or throws.
            TranscriptionResult result(request.id, QString(), request.audioFileURL);
            playOutcome(fallback ? second : first, configuration, result);
            return result;
        };
    }

    // Returns the same fixed score for any text, so each row picks the first-pass score directly
    // while the text and peak the service supplies are logged.
    AdaptiveTranscriptionService::ScoreOperation scoreOperation(double score)
    {
        return [this, score](const QString &text, double peak) {
            QMutexLocker lock(&mutex);
            scoredTexts << text;
            scoredPeaks << peak;
            return score;
        };
    }
};

// Builds a whisper-cli request with fixed paths and language. The peak defaults to 0, the level at
// which the table expects Thank you. to be removed.
AdaptiveTranscriptionRequest makeRequest(DictationPerformanceMode mode, double peak = 0.0)
{
    AdaptiveTranscriptionRequest request;
    request.audioFileURL = recordingPath;
    request.binaryURL = QStringLiteral("/opt/whisper/whisper-cli");
    request.modelURL = QStringLiteral("/models/ggml-base.bin");
    request.language = QStringLiteral("en");
    request.outputDirectoryURL = QStringLiteral("/run/user/1000/murmo/murmo-transcripts");
    request.transcriptionEngine = TranscriptionEngineOption::whisperCLI;
    request.performanceMode = mode;
    request.peakLevel = peak;
    return request;
}

} // namespace

// Registers the enums so that QTest columns and QFETCH can carry them.
Q_DECLARE_METATYPE(DictationPerformanceMode)
Q_DECLARE_METATYPE(QualityPass)

class AdaptiveTranscriptionServiceTest : public QObject
{
    Q_OBJECT

private slots:
    // Every row runs with a callback, on the main thread, peak level 0 (so
    // "Thank you." is removed by the sanitiser). expected is "ok:<text>" or
    // the error: "<kind>@<path>" for engine errors, "launch" for a platform one.
    void decisionTable_data()
    {
        QTest::addColumn<DictationPerformanceMode>("mode");
        QTest::addColumn<QString>("first");
        QTest::addColumn<double>("score");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("usedFallback");
        QTest::addColumn<QualityPass>("pass");

        const auto faster = DictationPerformanceMode::faster;
        const auto maxQuality = DictationPerformanceMode::maxQuality;
        // NaN compares false against the threshold, so the row using it expects no fallback.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // An empty second outcome also makes decisionTable expect one pass, no callback and no
        // fallback log entry.
        const QString none; // second pass must not run
        const QString modelError = QStringLiteral("missingModel@/models/ggml-base.bin");
        const QString recordingEmpty = QStringLiteral("emptyTranscript@") + recordingPath;

        // A hard failure of the first pass propagates in both modes, before any scoring and
        // without a callback.
        QTest::newRow("faster: first fails") << faster << "missingModel" << 0.0 << none << modelError << false << QualityPass::single;
        QTest::newRow("maxQuality: first fails") << maxQuality << "missingModel" << 0.0 << none << modelError << false << QualityPass::single;
        QTest::newRow("maxQuality: child fails")
            << maxQuality << "failed" << 0.0 << none << "processFailed@" << false << QualityPass::single;
        QTest::newRow("maxQuality: launch fails") << maxQuality << "launch" << 0.0 << none << "launch" << false << QualityPass::single;
        // faster mode never falls back, so the first pass's emptyTranscript reaches the caller
        // unchanged.
        QTest::newRow("faster: empty transcript")
            << faster << "empty@first" << 0.0 << none << "emptyTranscript@/marker/first.wav" << false << QualityPass::single;
        // 0.1 is far below 0.58, but faster mode keeps the first text, trimmed of its surrounding
        // spaces and newline.
        QTest::newRow("faster: weak text kept") << faster << "ok:  Hello there \n" << 0.1 << none << "ok:Hello there" << false << QualityPass::single;
        QTest::newRow("faster: silence phrase removed") << faster << "ok:Thank you." << 0.0 << none << "ok:" << false << QualityPass::single;
        // Fallback needs a score strictly below the threshold: 0.58 against 0.58 keeps the first
        // text, while 0.5799999 two rows down runs the second pass.
        QTest::newRow("maxQuality: score at threshold") << maxQuality << "ok:Hello there" << 0.58 << none << "ok:Hello there" << false << QualityPass::single;
        QTest::newRow("maxQuality: strong text") << maxQuality << "ok:Hello there" << 0.9 << none << "ok:Hello there" << false << QualityPass::single;
        QTest::newRow("maxQuality: score not a number") << maxQuality << "ok:Hello there" << nan << none << "ok:Hello there" << false << QualityPass::single;
        // Just under 0.58 the second pass runs, and its trimmed text is returned marked as
        // fallback.
        QTest::newRow("maxQuality: just below threshold")
            << maxQuality << "ok:Hello there" << 0.5799999 << "ok: Hello there, friend. " << "ok:Hello there, friend." << true << QualityPass::fallback;
        QTest::newRow("maxQuality: empty transcript, second good")
            << maxQuality << "empty@first" << 0.0 << "ok:Found it" << "ok:Found it" << true << QualityPass::fallback;
        // Even a 0.9 score does not prevent the fallback once sanitising has left the first text
        // empty.
        QTest::newRow("maxQuality: removed phrase, second good")
            << maxQuality << "ok:Thank you." << 0.9 << "ok:Found it" << "ok:Found it" << true << QualityPass::fallback;
        // The second text is sanitised away, so the first is kept: usedFallback is true, but the
        // pass reported is single.
        QTest::newRow("maxQuality: second sanitised away, first kept")
            << maxQuality << "ok:Hello there" << 0.2 << "ok:Thank you." << "ok:Hello there" << true << QualityPass::single;
        // Neither text is usable and the second pass raised no error, so the first pass's
        // emptyTranscript is rethrown with path /marker/first.wav.
        QTest::newRow("maxQuality: both empty, first error remembered")
            << maxQuality << "empty@first" << 0.0 << "ok:thanks for watching" << "emptyTranscript@/marker/first.wav" << true << QualityPass::single;
        // Both texts are removed by sanitising and no engine error was raised, so the service
        // raises emptyTranscript for the recording path itself.
        QTest::newRow("maxQuality: both sanitised away")
            << maxQuality << "ok:Thank you." << 0.0 << "ok:Thank you!" << recordingEmpty << true << QualityPass::single;
        QTest::newRow("maxQuality: second times out, first kept")
            << maxQuality << "ok:Hello there" << 0.3 << "timeout" << "ok:Hello there" << true << QualityPass::single;
        // When the first pass left nothing and the second pass throws, the second pass's error
        // wins over the first's emptyTranscript.
        QTest::newRow("maxQuality: second times out, nothing to keep")
            << maxQuality << "empty@first" << 0.0 << "timeout" << "processTimedOut@" << true << QualityPass::single;
        QTest::newRow("maxQuality: second empty transcript, first kept")
            << maxQuality << "ok:Hello there" << 0.3 << "empty@second" << "ok:Hello there" << true << QualityPass::single;
        QTest::newRow("maxQuality: second empty transcript, nothing to keep")
            << maxQuality << "empty@first" << 0.0 << "empty@second" << "emptyTranscript@/marker/second.wav" << true << QualityPass::single;
        QTest::newRow("maxQuality: second launch fails, first kept")
            << maxQuality << "ok:Hello there" << 0.3 << "launch" << "ok:Hello there" << true << QualityPass::single;
        // The first text is sanitised away, so the second pass's failure is what reaches the
        // caller.
        QTest::newRow("maxQuality: second fails, nothing to keep")
            << maxQuality << "ok:Thank you." << 0.0 << "failed" << "processFailed@" << true << QualityPass::single;
    }

    void decisionTable()
    {
        QFETCH(DictationPerformanceMode, mode);
        QFETCH(QString, first);
        QFETCH(double, score);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        QFETCH(bool, usedFallback);
        QFETCH(QualityPass, pass);

        ScriptedPasses passes;
        passes.first = first;
        passes.second = second;
        // Threshold 0.58 and fallback limit 3.0 seconds; the score lambda returns the row's score
        // for whatever text it receives.
        const AdaptiveTranscriptionService service(0.58, 3.0, passes.scoreOperation(score), passes.transcribeOperation());
        // Counts calls to the between-pass callback, which the table expects only when a second
        // pass runs.
        auto callback = [&passes] { ++passes.callbacks; };

        QString got;
        std::optional<AdaptiveTranscriptionOutcome> outcome;
        // A result is encoded as ok:<text> and an error as <kind>@<path>, so one string comparison
        // covers both outcomes.
        try {
            outcome = service.transcribe(makeRequest(mode), callback);
            got = QStringLiteral("ok:") + outcome->text;
        } catch (const TranscriptionEngineError &error) {
            got = kindText(error.kind()) + QLatin1Char('@') + error.path();
        } catch (const PlatformError &) {
            got = QStringLiteral("launch");
        }
        QCOMPARE(got, expected);

        // A row expects the fallback exactly when its second outcome is non-empty. In that case
        // the callback must have run once, and before that pass started.
        const bool secondRan = !second.isEmpty();
        QCOMPARE(passes.requests.size(), secondRan ? 2 : 1);
        QCOMPARE(passes.callbacks.load(), secondRan ? 1 : 0);
        if (secondRan)
            QCOMPARE(passes.callbacksSeenBySecondPass, 1);

        // Only an engine or platform error from the first pass skips scoring. An empty first
        // transcript, or text sanitised to nothing, is still scored exactly once.
        const bool firstFailedHard = !first.startsWith(QLatin1String("ok:")) && !first.startsWith(QLatin1String("empty@"));
        QCOMPARE(passes.scoredTexts.size(), firstFailedHard ? 0 : 1);

        // Error rows leave outcome empty, so these checks apply only to rows that return a result.
        if (outcome) {
            QCOMPARE(outcome->usedFallback, usedFallback);
            QCOMPARE(outcome->qualityPass, pass);
            // The first pass's score, whichever text is returned.
            if (std::isnan(score))
                QVERIFY(std::isnan(outcome->firstPassScore));
            else
                QCOMPARE(outcome->firstPassScore, score);
            // Only faster mode may return empty text; maxQuality either has text or throws.
            QVERIFY(!outcome->text.isEmpty() || mode == DictationPerformanceMode::faster);
        }
    }

    void scoresTheSanitisedFirstText()
    {
        ScriptedPasses passes;
        // Surrounding newlines and spaces must be trimmed before scoring, and the request's peak
        // of 0.42 must reach the scorer unchanged.
        passes.first = QStringLiteral("ok:\n  Bun\u0103 ziua  \n");
        const AdaptiveTranscriptionService service(0.58, 3.0, passes.scoreOperation(0.9), passes.transcribeOperation());
        // A 0.9 score keeps the first text, so no second pass runs and the empty callback is never
        // needed.
        service.transcribe(makeRequest(DictationPerformanceMode::maxQuality, 0.42), {});
        QCOMPARE(passes.scoredTexts, QList<QString>{QStringLiteral("Bun\u0103 ziua")});
        QCOMPARE(passes.scoredPeaks, QList<double>{0.42});
    }

    void passConfigurations()
    {
        ScriptedPasses passes;
        passes.first = QStringLiteral("ok:weak");
        passes.second = QStringLiteral("ok:strong text");
        // A fallback limit of 1.5, unlike the default, lets the second pass's timeout be traced to
        // the constructor; a score of 0.1 forces the fallback.
        const AdaptiveTranscriptionService service(0.58, 1.5, passes.scoreOperation(0.1), passes.transcribeOperation());
        const AdaptiveTranscriptionRequest request = makeRequest(DictationPerformanceMode::maxQuality);
        service.transcribe(request, {});

        QCOMPARE(passes.configurations.size(), 2);
        const WhisperCLIConfiguration &first = passes.configurations.at(0);
        const WhisperCLIConfiguration &second = passes.configurations.at(1);
        // The passes differ only in their beam arguments, 2 for the first and 8 for the fallback;
        // both add -tp 0.
        QCOMPARE(first.extraArguments, (QStringList{"-bo", "2", "-bs", "2", "-tp", "0"}));
        QCOMPARE(second.extraArguments, (QStringList{"-bo", "8", "-bs", "8", "-tp", "0"}));
        for (const WhisperCLIConfiguration &configuration : passes.configurations) {
            QCOMPARE(configuration.binaryURL, request.binaryURL);
            QCOMPARE(configuration.modelURL, request.modelURL);
            QCOMPARE(configuration.language, request.language);
            QCOMPARE(configuration.outputDirectoryURL, request.outputDirectoryURL);
        }
        QCOMPARE(second.executionTimeoutSeconds, std::optional<double>(1.5));
        // The first pass is bounded only by a generous limit of its own.
        QVERIFY(first.executionTimeoutSeconds.has_value());
        // The first pass's limit comes from generousTimeLimitSeconds for the audio path, not from
        // the fallback limit, and is at least a minute.
        QCOMPARE(*first.executionTimeoutSeconds, WhisperCLIConfiguration::generousTimeLimitSeconds(request.audioFileURL));
        QVERIFY(*first.executionTimeoutSeconds >= 60.0);

        QCOMPARE(passes.requests.size(), 2);
        // Each pass gets its own non-null request id, while both read the same audio file.
        QVERIFY(!passes.requests.at(0).id.isNull());
        QVERIFY(!passes.requests.at(1).id.isNull());
        QVERIFY(passes.requests.at(0).id != passes.requests.at(1).id);
        QCOMPARE(passes.requests.at(0).audioFileURL, request.audioFileURL);
        QCOMPARE(passes.requests.at(1).audioFileURL, request.audioFileURL);
    }

    void defaultsAreTheDocumentedOnes()
    {
        // Default construction gives threshold 0.58 and fallback limit 3.0 seconds, the values
        // used throughout these tests.
        const AdaptiveTranscriptionService service;
        QCOMPARE(service.fallbackThreshold(), 0.58);
        QCOMPARE(service.fallbackTimeoutSeconds(), 3.0);
    }

    void defaultScorerGivesZeroForRemovedText()
    {
        ScriptedPasses passes;
        passes.first = QStringLiteral("ok:Thank you.");
        // An empty score operation makes the service use its default scorer, which gives 0 for
        // text sanitised to nothing; at peak 0.01 the phrase is still removed.
        const AdaptiveTranscriptionService service(0.58, 3.0, {}, passes.transcribeOperation());
        const AdaptiveTranscriptionOutcome outcome = service.transcribe(makeRequest(DictationPerformanceMode::faster, 0.01), {});
        QCOMPARE(outcome.text, QString());
        QCOMPARE(outcome.firstPassScore, 0.0);
        QCOMPARE(outcome.usedFallback, false);
        QCOMPARE(outcome.qualityPass, QualityPass::single);
    }

    void timeoutDescriptionReachesTheCaller()
    {
        ScriptedPasses passes;
        passes.first = QStringLiteral("empty@first");
        passes.second = QStringLiteral("timeout");
        const AdaptiveTranscriptionService service(0.58, 3.0, {}, passes.transcribeOperation());
        try {
            service.transcribe(makeRequest(DictationPerformanceMode::maxQuality), {});
            QFAIL("expected a time-out");
        } catch (const TranscriptionEngineError &error) {
            QCOMPARE(error.kind(), TranscriptionEngineError::Kind::processTimedOut);
            // The message carries the fallback pass's 3.0-second limit, printed with one decimal,
            // because playOutcome reads it from that pass's configuration.
            QCOMPARE(error.description(), QStringLiteral("whisper-cli timed out after 3.0s."));
        }
    }

    // On a worker, the callback runs there, and has returned, before the
    // second pass starts; the main thread is never waited for.
    void callbackRunsBeforeTheSecondPassOnTheCallingThread()
    {
        ScriptedPasses passes;
        passes.first = QStringLiteral("ok:weak");
        passes.second = QStringLiteral("ok:much better text");
        const AdaptiveTranscriptionService service(0.58, 3.0, passes.scoreOperation(0.2), passes.transcribeOperation());

        std::optional<AdaptiveTranscriptionOutcome> outcome;
        std::atomic<bool> ranOnWorker{false};
        // QThread::create runs the lambda on a new thread; outcome is written there and read only
        // after wait has returned.
        QScopedPointer<QThread> worker(QThread::create([&] {
            QThread *self = QThread::currentThread();
            outcome = service.transcribe(makeRequest(DictationPerformanceMode::maxQuality), [&] {
                // Compared against the thread that called transcribe, to show the callback is not
                // posted to another thread.
                ranOnWorker = QThread::currentThread() == self;
                QThread::msleep(50); // the second pass must wait for this
                ++passes.callbacks;
            });
        }));
        worker->start();
        // The main thread processes no events meanwhile.
        QVERIFY(worker->wait(30000));
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->text, QStringLiteral("much better text"));
        QCOMPARE(outcome->qualityPass, QualityPass::fallback);
        QVERIFY(ranOnWorker);
        QCOMPARE(passes.callbacks.load(), 1);
        // A value of 1, after the callback's 50 ms sleep, shows the second pass began only once
        // the callback had returned.
        QCOMPARE(passes.callbacksSeenBySecondPass, 1);
    }

    void errorOfTheDecidingPassReachesTheCallerWithoutACallback()
    {
        ScriptedPasses passes;
        passes.first = QStringLiteral("missingModel");
        const AdaptiveTranscriptionService service(0.58, 3.0, passes.scoreOperation(0.0), passes.transcribeOperation());
        int callbacks = 0;
        try {
            // The first pass fails before any scoring, so no fallback is considered and the
            // callback is never invoked.
            service.transcribe(makeRequest(DictationPerformanceMode::maxQuality), [&] { ++callbacks; });
            QFAIL("expected missingModel");
        } catch (const TranscriptionEngineError &error) {
            QCOMPARE(error.kind(), TranscriptionEngineError::Kind::missingModel);
            QCOMPARE(error.description(), QStringLiteral("Whisper model file not found at /models/ggml-base.bin."));
        }
        QCOMPARE(callbacks, 0);
    }

private:
    // Turns an error kind into the names used in the expected column; ? appears only for a value
    // outside the listed kinds.
    static QString kindText(TranscriptionEngineError::Kind kind)
    {
        switch (kind) {
        case TranscriptionEngineError::Kind::missingBinary: return QStringLiteral("missingBinary");
        case TranscriptionEngineError::Kind::missingModel: return QStringLiteral("missingModel");
        case TranscriptionEngineError::Kind::missingAudioFile: return QStringLiteral("missingAudioFile");
        case TranscriptionEngineError::Kind::couldNotCreateOutputDirectory: return QStringLiteral("couldNotCreateOutputDirectory");
        case TranscriptionEngineError::Kind::processFailed: return QStringLiteral("processFailed");
        case TranscriptionEngineError::Kind::processTimedOut: return QStringLiteral("processTimedOut");
        case TranscriptionEngineError::Kind::outputMissing: return QStringLiteral("outputMissing");
        case TranscriptionEngineError::Kind::emptyTranscript: return QStringLiteral("emptyTranscript");
        }
        return QStringLiteral("?");
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(AdaptiveTranscriptionServiceTest)
#include "tst_adaptivetranscriptionservice.moc"
