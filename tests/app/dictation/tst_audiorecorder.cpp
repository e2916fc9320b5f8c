/*
 * Tests the audio recorder on the fake microphone. A RecorderRig gives the recorder a fixed
 * permission answer and a factory whose sources all share one FakeAudioInput, so a test pushes
 * samples as a device would and reads the WAV file back with the shared helpers. stopRecording
 * returns an optional error, so !stopRecording() means the recording ended without one. The cases
 * cover permission, the written format and samples, the flush at the stop, loss and return of the
 * input, a second start, failed starts, an empty recording and the level meter.
 */
#include <QFuture>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <sndfile.h>

#include "dictation/audiorecorder.h"
#include "fakeaudioinputsource.h"
#include "wavtestutil.h"

// A recorder on a fake microphone; the sources it makes all feed from `input`.
struct RecorderRig
{
    // input is declared before recorder, so it is built first and destroyed last; the factory
    // captures this and reads input only when the recorder asks for a source.
    explicit RecorderRig(bool granted = true)
        : recorder([granted] { return granted; }, [this] { return input.makeSource(); })
    {
    }
    FakeAudioInput input;
    AudioRecorder recorder;
};

class TestAudioRecorder : public QObject
{
    Q_OBJECT

private slots:
    void permissionFollowsTheCheck_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::newRow("granted") << true;
        QTest::newRow("denied") << false;
    }
    void permissionFollowsTheCheck()
    {
        QFETCH(bool, granted);
        RecorderRig rig(granted);
        // The future must already be finished when it comes back, so the answer is given at once.
        QFuture<bool> answer = rig.recorder.requestPermission();
        QVERIFY(answer.isFinished());
        QCOMPARE(answer.result(), granted);
    }

    // The test runs with PULSE_SERVER pointing nowhere: no default input.
    void withoutAnInputDeviceAccessIsDenied()
    {
        // Uses the real static check and a default recorder, with no fake, against a system that
        // has no input device.
        QVERIFY(!AudioRecorder::microphoneAccessGranted());
        AudioRecorder recorder;
        QCOMPARE(recorder.requestPermission().result(), false);
    }

    void recordsSixteenKilohertzMonoPcm()
    {
        QTemporaryDir dir;
        RecorderRig rig;
        const QString path = dir.filePath(QStringLiteral("fallback.wav"));
        rig.recorder.startRecording(path);
        QVERIFY(rig.recorder.isRecording());
        // push returns false when the source is not running, so this also checks that the start
        // opened the input.
        QVERIFY(rig.input.push(ramp(0, 1000)));
        QVERIFY(rig.input.push(ramp(1000, 600)));
        // 1000 + 600 frames are written, and the file must equal ramp(0, 1600): the two pushes
        // joined with nothing lost or doubled.
        QVERIFY(!rig.recorder.stopRecording());
        QVERIFY(!rig.recorder.isRecording());
        // The stop must also stop the source.
        QVERIFY(!rig.input.isRunning());

        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QCOMPARE(wav.sampleRate, 16000);
        QCOMPARE(wav.channels, 1);
        QCOMPARE(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        QCOMPARE(wav.samples, ramp(0, 1600));
    }

    void theStopTakesWhatTheInputStillHolds()
    {
        QTemporaryDir dir;
        RecorderRig rig;
        const QString path = dir.filePath(QStringLiteral("tail.wav"));
        rig.recorder.startRecording(path);
        QVERIFY(rig.input.push(ramp(0, 1000)));
        // This buffer stays in the fake device until flush, so it reaches the file only if the
        // stop flushes the input.
        rig.input.hold(ramp(1000, 300));
        QVERIFY(!rig.recorder.stopRecording());
        QCOMPARE(rig.input.heldBuffers(), 0);
        // Exactly one flush, and it asks to wait for the next period.
        QCOMPARE(rig.input.flushesWaitingForNext(), 1);
        // 1000 pushed frames plus the 300 flushed at the stop make 1300.
        QCOMPARE(readWav(path).samples, ramp(0, 1300));
    }

    // The input goes away during a recording (the sound server stopped):
    // what came before is kept, the recording goes on into the same file
    // once the input is back, and the loss is told once, at the stop.
    void aRecordingGoesOnWhenTheInputIsBack_data()
    {
        QTest::addColumn<bool>("back");
        QTest::newRow("back before the stop") << true;
        QTest::newRow("still away at the stop") << false;
    }
    void aRecordingGoesOnWhenTheInputIsBack()
    {
        QFETCH(bool, back);
        QTemporaryDir dir;
        RecorderRig rig;
        const QString path = dir.filePath(QStringLiteral("cut.wav"));
        rig.recorder.startRecording(path);
        QVERIFY(rig.input.push(ramp(0, 1000)));
        // The loss marks the fake as not running, so pushes would be refused until it is restored.
        rig.input.interrupt(AudioInputSource::Interruption::lost);
        if (back) {
            rig.input.interrupt(AudioInputSource::Interruption::restored);
            QVERIFY(rig.input.push(ramp(5000, 600)));
        }
        // Kept seconds at 16000 frames per second: 1000 frames are 0.0625 s, shown as "0.06"; with
        // the 600 frames after the return, 1600 frames are 0.10 s. The expectation must be set
        // before the stop that logs the line.
        expectCutLine(back, back ? QStringLiteral("0.10") : QStringLiteral("0.06"));
        QVERIFY(!rig.recorder.stopRecording());
        QVERIFY(rig.recorder.lastRecordingWasCut());
        // The samples after the return start at 5000, so a wrong join or lost samples would show
        // in the comparison.
        QCOMPARE(readWav(path).samples, back ? ramp(0, 1000) + ramp(5000, 600) : ramp(0, 1000));

        // The next recording, whole, is not.
        if (!back)
            rig.input.interrupt(AudioInputSource::Interruption::restored);
        // The cut flag belongs to the last recording only, so a whole recording after a cut one
        // clears it.
        rig.recorder.startRecording(dir.filePath(QStringLiteral("whole.wav")));
        QVERIFY(rig.input.push(ramp(0, 400)));
        QVERIFY(!rig.recorder.stopRecording());
        QVERIFY(!rig.recorder.lastRecordingWasCut());
    }

    void aSecondStartCompletesTheFirstFile()
    {
        QTemporaryDir dir;
        RecorderRig rig;
        const QString first = dir.filePath(QStringLiteral("first.wav"));
        const QString second = dir.filePath(QStringLiteral("second.wav"));
        rig.recorder.startRecording(first);
        rig.input.push(ramp(0, 800));
        // A second start without a stop must close the first file; later pushes must reach only
        // the second.
        rig.recorder.startRecording(second);
        rig.input.push(ramp(800, 400));
        QVERIFY(!rig.recorder.stopRecording());
        QCOMPARE(readWav(first).samples, ramp(0, 800));
        QCOMPARE(readWav(second).samples, ramp(800, 400));
    }

    void anInputThatCannotStartLeavesNoRecording()
    {
        QTemporaryDir dir;
        RecorderRig rig;
        // Every later start of the fake throws with this reason.
        rig.input.failStartsWith(QStringLiteral("no device"));
        try {
            rig.recorder.startRecording(dir.filePath(QStringLiteral("a.wav")));
            QFAIL("the start should have failed");
        } catch (const AudioRecorderError &error) {
            // The capture error from the source comes out as a recorder error with fixed text, not
            // with the source's reason.
            QCOMPARE(error.kind(), AudioRecorderError::Kind::couldNotStartRecording);
            QCOMPARE(error.description(), QStringLiteral("Could not start microphone recording."));
        }
        QVERIFY(!rig.recorder.isRecording());
        // A failed start leaves no level behind, and the stop after it reports no error.
        QCOMPARE(rig.recorder.currentLevel(), 0.0);
        QVERIFY(!rig.recorder.stopRecording());
    }

    // The recorder does not make folders: the cache has made it already.
    void aFileThatCannotBeCreatedIsNotARecorderError()
    {
        QTemporaryDir dir;
        RecorderRig rig;
        try {
            // The folder does not exist, so the file cannot be created.
            rig.recorder.startRecording(dir.filePath(QStringLiteral("missing/a.wav")));
            QFAIL("the start should have failed");
        } catch (const AudioCaptureError &error) {
            // This failure is reported as the capture error, not wrapped as a recorder error.
            QCOMPARE(error.kind(), AudioCaptureError::Kind::couldNotCreateFile);
        }
        QVERIFY(!rig.recorder.isRecording());
        // A failed file creation must leave the input stopped.
        QVERIFY(!rig.input.isRunning());
    }

    void aRecordingWithoutAudioIsAFailure()
    {
        QTemporaryDir dir;
        RecorderRig rig;
        rig.recorder.startRecording(dir.filePath(QStringLiteral("a.wav")));
        // Nothing is pushed between start and stop, so the stop reports the failure instead of
        // leaving an empty file as a success.
        const std::optional<AudioCaptureError> failure = rig.recorder.stopRecording();
        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind(), AudioCaptureError::Kind::nothingRecorded);
    }

    void levelIsTheAverageSinceTheLastReading()
    {
        QTemporaryDir dir;
        RecorderRig rig;
        QCOMPARE(rig.recorder.currentLevel(), 0.0);
        rig.recorder.startRecording(dir.filePath(QStringLiteral("a.wav")));
        // Right after the start, no buffers have come in yet.
        QCOMPARE(rig.recorder.currentLevel(), 0.0);

        rig.input.push(QVector<qint16>(512, 0));
        // Reading the silent buffer starts a new average, so it does not pull down the next
        // reading.
        QCOMPARE(rig.recorder.currentLevel(), 0.0);

        // 32768 times 10 to the power of -25/20 is about 32768 x 0.0562, which rounds to 1843; two
        // buffers at that amplitude must read as a level of 0.5, within 0.002.
        const qint16 at25dB = qint16(std::lround(32768.0 * std::pow(10.0, -25.0 / 20.0)));
        rig.input.push(QVector<qint16>(512, at25dB));
        rig.input.push(QVector<qint16>(512, at25dB));
        const double level = rig.recorder.currentLevel();
        QVERIFY2(std::fabs(level - 0.5) < 0.002, qPrintable(QString::number(level)));
        // Nothing new: the last reading stands.
        QCOMPARE(rig.recorder.currentLevel(), level);

        QVERIFY(!rig.recorder.stopRecording());
        // After the stop the level is back to zero.
        QCOMPARE(rig.recorder.currentLevel(), 0.0);
    }
};

QTEST_GUILESS_MAIN(TestAudioRecorder)
#include "tst_audiorecorder.moc"
