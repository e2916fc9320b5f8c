// The two-pass service against the stand-in whisper-cli, through the real
// engine: real child processes, real transcript files.
#include "core/transcriptionengineerror.h"
#include "transcription/adaptivetranscriptionservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Each test writes a JSON control file beside the model for the binary named by
// MURMO_FAKE_WHISPER_CLI and runs the service with its defaults. It then checks the outcome
// against the argument lines that binary logged for each run.
class AdaptiveTranscriptionWhisperTest : public QObject
{
    Q_OBJECT

private:
    // One temporary directory for the whole test object; init gives each test function its own
    // subdirectory inside it.
    QTemporaryDir m_dir;
    QString m_model;
    QString m_recording;
    QString m_output;
    QString m_argsLog;

    // Copies the control and adds argsLog, so every run appends its arguments to this test's log;
    // each call replaces the whole file.
    void writeControl(const QJsonObject &control)
    {
        QJsonObject withLog = control;
        withLog.insert(QStringLiteral("argsLog"), m_argsLog);
        QFile file(m_model + QStringLiteral(".fake.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(withLog).toJson());
    }

    // Each non-blank line holds one run's arguments as a JSON array. A log that does not exist
    // means no run happened and yields an empty list.
    QList<QStringList> loggedRuns() const
    {
        QList<QStringList> runs;
        QFile file(m_argsLog);
        if (!file.open(QIODevice::ReadOnly))
            return runs;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            QStringList args;
            for (const QJsonValue &value : QJsonDocument::fromJson(line).array())
                args << value.toString();
            runs << args;
        }
        return runs;
    }

    // Language ro and the per-test paths; the binary path is fixed at build time by
    // MURMO_FAKE_WHISPER_CLI.
    AdaptiveTranscriptionRequest request(DictationPerformanceMode mode, double peak) const
    {
        AdaptiveTranscriptionRequest r;
        r.audioFileURL = m_recording;
        r.binaryURL = QStringLiteral(MURMO_FAKE_WHISPER_CLI);
        r.modelURL = m_model;
        r.language = QStringLiteral("ro");
        r.outputDirectoryURL = m_output;
        r.transcriptionEngine = TranscriptionEngineOption::whisperCLI;
        r.performanceMode = mode;
        r.peakLevel = peak;
        return r;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Named after the current test function, so control files, logs and transcripts of
        // different tests never mix.
        const QString case_ = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QVERIFY(QDir().mkpath(case_));
        m_model = case_ + QStringLiteral("/ggml-base.bin");
        m_recording = case_ + QStringLiteral("/dictation.wav");
        m_output = case_ + QStringLiteral("/murmo-transcripts");
        m_argsLog = case_ + QStringLiteral("/args.log");
        // Creates the model and recording so that both paths exist as files before any pass runs.
        for (const QString &path : {m_model, m_recording}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("stand-in");
        }
    }

    void weakFirstPassIsReplacedBySecond()
    {
        // The first pass returns um. The passes entry keyed 8 gives the second pass, the one run
        // with -bo 8, a full sentence instead.
        writeControl({{"mode", "transcript"},
                      {"text", "um"},
                      {"passes", QJsonObject{{"8", QJsonObject{{"text", "Bun\u0103 ziua, aceasta este o dictare."}}}}}});
        int callbacks = 0;
        const AdaptiveTranscriptionService service;
        const AdaptiveTranscriptionOutcome outcome =
            service.transcribe(request(DictationPerformanceMode::maxQuality, 0.2), [&] { ++callbacks; });

        QCOMPARE(outcome.text, QStringLiteral("Bun\u0103 ziua, aceasta este o dictare."));
        QCOMPARE(outcome.qualityPass, QualityPass::fallback);
        QVERIFY(outcome.usedFallback);
        // With the formula the scorer tests check, um at peak 0.2 gives 0.15 + 0.4/14 + 0.25·2/80
        // + 0.2·0.2/0.3 + 0.1 − 0.1 ≈ 0.318, below 0.58.
        QVERIFY(outcome.firstPassScore < 0.58);
        QCOMPARE(callbacks, 1);

        const QList<QStringList> runs = loggedRuns();
        QCOMPARE(runs.size(), 2);
        // The last argument is the output base given after -of; whisper-cli writes the text
        // transcript to that base plus .txt.
        const QString firstBase = runs.at(0).last();
        const QString secondBase = runs.at(1).last();
        QCOMPARE(runs.at(0), (QStringList{"-m", m_model, "-f", m_recording, "-l", "ro", "-bo", "2", "-bs", "2", "-tp", "0",
                                          "-otxt", "-of", firstBase}));
        QCOMPARE(runs.at(1), (QStringList{"-m", m_model, "-f", m_recording, "-l", "ro", "-bo", "8", "-bs", "8", "-tp", "0",
                                          "-otxt", "-of", secondBase}));
        // Distinct bases keep the transcript files of the two passes apart.
        QVERIFY(firstBase != secondBase);
        // Each pass wrote its own transcript file, and each was removed once read.
        QVERIFY(!QFile::exists(firstBase + QStringLiteral(".txt")));
        QVERIFY(!QFile::exists(secondBase + QStringLiteral(".txt")));
        // The base lies inside the request's output directory.
        QCOMPARE(QFileInfo(firstBase).absolutePath(), m_output);
    }

    void strongFirstPassRunsOnce()
    {
        // 15 words, 87 characters and peak 0.5 fill every capped term, so the sum passes 1 and
        // clamps to exactly 1.0, and no second pass runs.
        writeControl({{"mode", "transcript"},
                      {"text", "This is a long and clear dictation with more than fourteen words, spoken loudly enough."}});
        int callbacks = 0;
        const AdaptiveTranscriptionOutcome outcome =
            AdaptiveTranscriptionService().transcribe(request(DictationPerformanceMode::maxQuality, 0.5), [&] { ++callbacks; });
        QCOMPARE(outcome.firstPassScore, 1.0);
        QCOMPARE(outcome.usedFallback, false);
        QCOMPARE(outcome.qualityPass, QualityPass::single);
        QCOMPARE(callbacks, 0);
        QCOMPARE(loggedRuns().size(), 1);
    }

    void slowSecondPassKeepsFirstText()
    {
        writeControl({{"mode", "transcript"},
                      {"text", "um"},
                      {"passes", QJsonObject{{"8", QJsonObject{{"mode", "sleep"}, {"sleepSeconds", 30}}}}}});
        // A fallback limit of 1 second against a second pass told to sleep for 30.
        const AdaptiveTranscriptionService service(0.58, 1.0);
        QElapsedTimer timer;
        timer.start();
        const AdaptiveTranscriptionOutcome outcome = service.transcribe(request(DictationPerformanceMode::maxQuality, 0.2), {});
        // Well under the 30-second sleep, so the second child must have been stopped at its limit
        // rather than waited for.
        QVERIFY2(timer.elapsed() < 20000, "the second pass was not stopped at its limit");
        // The timed-out fallback leaves the first text in place: usedFallback is still true, while
        // the pass reported is single.
        QCOMPARE(outcome.text, QStringLiteral("um"));
        QCOMPARE(outcome.qualityPass, QualityPass::single);
        QVERIFY(outcome.usedFallback);
    }

    void blankFirstPassInFasterModeFails()
    {
        writeControl({{"mode", "blank"}});
        try {
            AdaptiveTranscriptionService().transcribe(request(DictationPerformanceMode::faster, 0.5), {});
            QFAIL("expected emptyTranscript");
        } catch (const TranscriptionEngineError &error) {
            QCOMPARE(error.kind(), TranscriptionEngineError::Kind::emptyTranscript);
            // The description names only the recording's file name, not its full path.
            QCOMPARE(error.description(), QStringLiteral("whisper-cli produced an empty transcript for dictation.wav."));
        }
        QCOMPARE(loggedRuns().size(), 1);
    }

    void blankFirstPassInMaxQualityRunsSecond()
    {
        writeControl({{"mode", "blank"},
                      {"passes", QJsonObject{{"8", QJsonObject{{"mode", "transcript"}, {"text", "Recovered text."}}}}}});
        const AdaptiveTranscriptionOutcome outcome =
            AdaptiveTranscriptionService().transcribe(request(DictationPerformanceMode::maxQuality, 0.5), {});
        QCOMPARE(outcome.text, QStringLiteral("Recovered text."));
        // A blank first pass scores 0.0, and in maxQuality mode that leads to the second pass.
        QCOMPARE(outcome.firstPassScore, 0.0);
        QCOMPARE(outcome.qualityPass, QualityPass::fallback);
    }
};

QTEST_GUILESS_MAIN(AdaptiveTranscriptionWhisperTest)
#include "tst_adaptivetranscriptionwhisper.moc"
