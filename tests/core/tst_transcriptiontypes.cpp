#include <QTest>

#include "core/murmoerror.h"
#include "core/textrefinererror.h"
#include "core/transcriptionengine.h"
#include "core/transcriptionengineerror.h"

#include <QRegularExpression>
#include <QtConcurrent>

#include <csignal>

using Kind = TranscriptionEngineError::Kind;

class TestTranscriptionTypes : public QObject
{
    Q_OBJECT
private slots:
    void descriptions_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        using E = TranscriptionEngineError;
        const QString spaced = QString::fromUtf8("/home/ana/Înregistrări noi/clip 1.wav");
        QTest::newRow("missingBinary") << E::missingBinary("/opt/w/whisper-cli").description()
                                       << "whisper-cli binary not found or not executable at /opt/w/whisper-cli.";
        QTest::newRow("missingModel") << E::missingModel("/m/ggml-base.bin").description()
                                      << "Whisper model file not found at /m/ggml-base.bin.";
        QTest::newRow("missingAudioFile, blanks and diacritics as such")
            << E::missingAudioFile(spaced).description() << QString("Audio recording not found at " + spaced + ".");
        QTest::newRow("output folder without trailing slash")
            << E::couldNotCreateOutputDirectory("/run/user/1000/murmo/murmo-transcripts/").description()
            << "Could not create transcript output directory at /run/user/1000/murmo/murmo-transcripts.";
        QTest::newRow("processFailed") << E::processFailed(1, "bad model").description()
                                       << "whisper-cli failed with exit code 1. bad model";
        QTest::newRow("processFailed negative") << E::processFailed(-9, "x").description()
                                                << "whisper-cli failed with exit code -9. x";
        QTest::newRow("processFailed empty message") << E::processFailed(3, QString()).description()
                                                     << "whisper-cli failed with exit code 3. ";
        // Ended by a signal: the signal, named, and never as an exit code.
        QTest::newRow("processKilled SIGSEGV") << E::processKilled(11, "bad model").description()
                                               << "whisper-cli was ended by signal 11 (SIGSEGV, Segmentation fault). "
                                                  "bad model";
        QTest::newRow("processKilled SIGKILL, nothing said") << E::processKilled(9, QString()).description()
                                                             << "whisper-cli was ended by signal 9 (SIGKILL, Killed).";
        QTest::newRow("processKilled SIGBUS") << E::processKilled(SIGBUS, "x").description()
                                              << "whisper-cli was ended by signal 7 (SIGBUS, Bus error). x";
        QTest::newRow("processKilled, a signal without a name") << E::processKilled(SIGRTMIN + 3, "x").description()
                                                                << QString("whisper-cli was ended by signal %1. x")
                                                                       .arg(SIGRTMIN + 3);
        // The launcher ended first: said of the launcher, not of whisper-cli.
        QTest::newRow("launcherKilled SIGKILL") << E::launcherKilled(9).description()
                                                << "murmo-launcher, which runs whisper-cli, was ended by signal 9 "
                                                   "(SIGKILL, Killed); whisper-cli ended with it.";
        QTest::newRow("launcherKilled SIGSEGV") << E::launcherKilled(11).description()
                                                << "murmo-launcher, which runs whisper-cli, was ended by signal 11 "
                                                   "(SIGSEGV, Segmentation fault); whisper-cli ended with it.";
        QTest::newRow("launcherFailed") << E::launcherFailed(2).description()
                                        << "murmo-launcher, which runs whisper-cli, failed with exit code 2; "
                                           "whisper-cli ended with it.";
        QTest::newRow("timed out 3") << E::processTimedOut(3).description() << "whisper-cli timed out after 3.0s.";
        QTest::newRow("timed out 2.5") << E::processTimedOut(2.5).description() << "whisper-cli timed out after 2.5s.";
        QTest::newRow("timed out 0.25") << E::processTimedOut(0.25).description()
                                        << "whisper-cli timed out after 0.25s.";
        QTest::newRow("timed out 0.1") << E::processTimedOut(0.1).description() << "whisper-cli timed out after 0.1s.";
        QTest::newRow("timed out 120") << E::processTimedOut(120).description()
                                       << "whisper-cli timed out after 120.0s.";
        QTest::newRow("outputMissing") << E::outputMissing("/t/ABC.txt").description()
                                       << "whisper-cli finished but output file is missing at /t/ABC.txt.";
        QTest::newRow("emptyTranscript names the file only") << E::emptyTranscript(spaced).description()
                                                             << "whisper-cli produced an empty transcript for clip 1.wav.";
        QTest::newRow("refiner unavailable") << TextRefinerError::serviceUnavailable("down").description()
                                             << "Text refiner unavailable: down";
        QTest::newRow("refinement failed") << TextRefinerError::refinementFailed("Could not parse Ollama response").description()
                                           << "Text refinement failed: Could not parse Ollama response";
        QTest::newRow("refiner timeout") << TextRefinerError::timeout().description() << "Text refinement timed out.";
    }

    void descriptions()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(description, expected);
    }

    void errorsCrossAFutureWithTheirPayload()
    {
        QFuture<int> future = QtConcurrent::run([]() -> int {
            throw TranscriptionEngineError::processFailed(7, "boom");
        });
        try {
            future.waitForFinished();
            QFAIL("no exception");
        } catch (const TranscriptionEngineError &error) {
            QCOMPARE(error.kind(), Kind::processFailed);
            QCOMPARE(error.code(), 7);
            QCOMPARE(error.message(), QString("boom"));
        }

        // Any failure of the core can be shown through the common base.
        QFuture<int> refiner = QtConcurrent::run([]() -> int { throw TextRefinerError::timeout(); });
        try {
            refiner.waitForFinished();
            QFAIL("no exception");
        } catch (const MurmoError &error) {
            QCOMPARE(error.description(), QString("Text refinement timed out."));
            QCOMPARE(QString::fromUtf8(error.what()), error.description());
        }
    }

    void requestsGetFreshUpperCaseIdentifiers()
    {
        const TranscriptionRequest a("/r/clip.wav");
        const TranscriptionRequest b("/r/clip.wav");
        QVERIFY(!a.id.isNull());
        QVERIFY(a.id != b.id);
        const QString text = uuidText(a.id);
        QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(text).hasMatch(),
                 qPrintable(text));

        const QUuid given = QUuid::createUuid();
        const TranscriptionRequest c(given, "/r/other.wav");
        QCOMPARE(c.id, given);
        QCOMPARE(c.audioFileURL, QString("/r/other.wav"));
    }

    void resultKeepsItsFields()
    {
        const QUuid id = QUuid::createUuid();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const TranscriptionResult result(id, "salut", "/r/clip.wav");
        QCOMPARE(result.id, id);
        QCOMPARE(result.text, QString("salut"));
        QVERIFY(result.createdAt >= before);
        const QDateTime fixed = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
        QCOMPARE(TranscriptionResult(id, "x", "/a.wav", fixed).createdAt, fixed);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionTypes)
#include "tst_transcriptiontypes.moc"
