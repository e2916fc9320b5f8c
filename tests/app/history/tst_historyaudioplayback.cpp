/*
 * Tests the WAV reader that feeds playback and the controller that plays one history entry's
 * recording at a time. Fixture files are written once in initTestCase and picked by name through
 * pathFor. Each controller test builds its controller on FakeAudioOutput's factory, so a shared
 * Script decides whether outputs start or resume, and it records every call, the bytes each output
 * read and the format it got. The state table drives sequences of toggles, stops, removals and end
 * reports, then checks the loaded entry, the playing flag, the error kind and how many outputs
 * survive.
 */
#include "dictation/wavfilewriter.h"
#include "fakeaudiooutput.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/wavplaybacksource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QUuid idA = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
const QUuid idB = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));

QByteArray samplesAsBytes(const QVector<qint16> &samples)
{
    // Raw in-memory bytes, two per 16-bit sample, in the machine's own byte order; they are
    // compared with what outputs read at start.
    return QByteArray(reinterpret_cast<const char *>(samples.constData()), samples.size() * 2);
}

QVector<qint16> countingSamples(int count, int start)
{
    QVector<qint16> samples(count);
    // Values run start, start+1, and so on, so any range of bytes read shows by its first value
    // where in the file it began.
    for (int i = 0; i < count; ++i)
        samples[i] = qint16(start + i);
    return samples;
}

void writeWav(const QString &path, int rate, int channels, const QVector<qint16> &samples)
{
    WavFileWriter writer(path, rate, channels);
    // The frame count is the sample count divided by the channel count, so stereo data must hold
    // whole frames.
    QVERIFY(writer.write(samples.constData(), samples.size() / channels));
    QVERIFY(writer.close());
}

} // namespace

class TestHistoryAudioPlayback : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_wavA, m_wavB, m_stereo, m_garbage, m_folder, m_fifo, m_missing;

    QString pathFor(const QString &name) const
    {
        if (name == QLatin1String("A"))
            return m_wavA;
        if (name == QLatin1String("B"))
            return m_wavB;
        if (name == QLatin1String("garbage"))
            return m_garbage;
        if (name == QLatin1String("folder"))
            return m_folder;
        if (name == QLatin1String("fifo"))
            return m_fifo;
        // Any name not listed above, "missing" among them, maps to a path that is never created.
        return m_missing;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_wavA = m_dir.filePath(QStringLiteral("a.wav"));
        m_wavB = m_dir.filePath(QStringLiteral("b.wav"));
        m_stereo = m_dir.filePath(QStringLiteral("stereo.wav"));
        // A holds 1600 samples from 100 and B holds 800 from -400, so the bytes an output heard
        // show which file it read. The stereo file's 882 samples are 441 frames.
        writeWav(m_wavA, 16000, 1, countingSamples(1600, 100));
        writeWav(m_wavB, 16000, 1, countingSamples(800, -400));
        writeWav(m_stereo, 44100, 2, countingSamples(882, 7));
        m_garbage = m_dir.filePath(QStringLiteral("garbage.wav"));
        QFile garbage(m_garbage);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // The data begins with a RIFF tag but is not a valid WAV.
        garbage.write("RIFF not really a wave file at all");
        garbage.close();
        m_folder = m_dir.filePath(QStringLiteral("folder.wav"));
        QVERIFY(QDir().mkpath(m_folder));
        m_fifo = m_dir.filePath(QStringLiteral("fifo.wav"));
        // mkfifo is a POSIX call; a reader that opened the pipe would block waiting for a writer.
        QCOMPARE(mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
        m_missing = m_dir.filePath(QStringLiteral("gone.wav"));
    }

    // Our reader hands the output the file's own samples, rate and layout.
    void readsTheRecordingsSamples()
    {
        QString error;
        auto mono = WavPlaybackSource::open(m_wavA, &error);
        QVERIFY2(mono, qPrintable(error));
        QCOMPARE(mono->format().sampleRate(), 16000);
        QCOMPARE(mono->format().channelCount(), 1);
        QCOMPARE(mono->format().sampleFormat(), QAudioFormat::Int16);
        // 1600 mono 16-bit samples are 3200 bytes.
        QCOMPARE(mono->bytesAvailable(), qint64(3200));
        // Odd-sized reads never split a frame.
        QCOMPARE(mono->read(5).size(), 4);
        // After the first two samples (4 bytes) were read, the remaining 1598 begin at 102.
        QCOMPARE(mono->readAll(), samplesAsBytes(countingSamples(1598, 102)));
        QVERIFY(mono->atEnd());

        auto stereo = WavPlaybackSource::open(m_stereo);
        QVERIFY(stereo);
        QCOMPARE(stereo->format().sampleRate(), 44100);
        QCOMPARE(stereo->format().channelCount(), 2);
        // A stereo 16-bit frame is 4 bytes, so a read of 7 rounds down to one frame.
        QCOMPARE(stereo->read(7).size(), 4);
    }

    // A folder, a FIFO (opening it would block), garbage or nothing at all:
    // refused with a reason, without hanging.
    void refusesWhatIsNoReadableSound_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "garbage", "folder", "fifo", "missing" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void refusesWhatIsNoReadableSound()
    {
        QFETCH(QString, name);
        QString error;
        // The "missing" row goes through pathFor's fallback to the never-created file.
        QVERIFY(!WavPlaybackSource::open(pathFor(name), &error));
        QVERIFY(!error.isEmpty());
    }

    // Each row runs its steps on a fresh controller; the last step's outcome
    // and the state after it are checked. Steps: "A"/"B"/"garbage"/... toggle
    // that entry ("garbage" etc. as entry B's file), "refuse-start" and
    // "refuse-resume" script the next outputs, "stop", "removed-A", "kept-A"
    // (stopIfRemoved with a set without / with A), "finish" (the current
    // output reports the end).
    void followsTheStateTable_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("playing"); // "A", "B" or ""
        QTest::addColumn<bool>("isPlaying");
        QTest::addColumn<int>("error"); // -1 none, else the kind the last step threw

        const int none = -1;
        // Error kinds are carried as ints, so -1 can stand for "no exception".
        const int open = int(HistoryAudioPlaybackError::Kind::couldNotOpenFile);
        const int start = int(HistoryAudioPlaybackError::Kind::couldNotStartPlayback);
        QTest::newRow("stopped, toggle") << QStringList{ "A" } << "A" << true << none;
        QTest::newRow("stopped, unreadable file") << QStringList{ "garbage" } << "" << false << open;
        QTest::newRow("stopped, a folder") << QStringList{ "folder" } << "" << false << open;
        QTest::newRow("stopped, no file") << QStringList{ "missing" } << "" << false << open;
        QTest::newRow("stopped, output refuses") << QStringList{ "refuse-start", "A" } << "" << false << start;
        QTest::newRow("playing, toggle same") << QStringList{ "A", "A" } << "A" << false << none;
        QTest::newRow("paused, toggle same") << QStringList{ "A", "A", "A" } << "A" << true << none;
        // The resume is refused, so A stays loaded but is not playing, and the kind is
        // couldNotStartPlayback.
        QTest::newRow("paused, resume refused") << QStringList{ "A", "A", "refuse-resume", "A" } << "A" << false << start;
        QTest::newRow("playing, toggle other") << QStringList{ "A", "B" } << "B" << true << none;
        QTest::newRow("paused, toggle other") << QStringList{ "A", "A", "B" } << "B" << true << none;
        QTest::newRow("playing, other unreadable") << QStringList{ "A", "garbage" } << "" << false << open;
        // A is unloaded before B's start fails, so nothing stays loaded and no output survives.
        QTest::newRow("playing, other refused") << QStringList{ "A", "refuse-start", "B" } << "" << false << start;
        QTest::newRow("playing, stop") << QStringList{ "A", "stop" } << "" << false << none;
        QTest::newRow("paused, entry removed") << QStringList{ "A", "A", "removed-A" } << "" << false << none;
        QTest::newRow("playing, entry kept") << QStringList{ "A", "kept-A" } << "A" << true << none;
        QTest::newRow("stopped, removal") << QStringList{ "removed-A" } << "" << false << none;
        QTest::newRow("playing, reaches the end") << QStringList{ "A", "finish" } << "" << false << none;
        QTest::newRow("ended, toggle again") << QStringList{ "A", "finish", "A" } << "A" << true << none;
    }
    void followsTheStateTable()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, playing);
        QFETCH(bool, isPlaying);
        QFETCH(int, error);

        FakeAudioOutput::Script script;
        HistoryAudioPlaybackController controller(FakeAudioOutput::factory(&script));
        int thrown = -1;
        for (const QString &step : std::as_const(steps)) {
            // Reset on every step, so only an exception from the final step is compared.
            thrown = -1;
            if (step == QLatin1String("refuse-start")) {
                script.refuseStart = true;
            } else if (step == QLatin1String("refuse-resume")) {
                script.refuseResume = true;
            } else if (step == QLatin1String("stop")) {
                controller.stopPlayback();
            } else if (step == QLatin1String("removed-A")) {
                // The set passed holds the ids that still exist; this one lacks idA.
                controller.stopIfRemoved({ idB });
            } else if (step == QLatin1String("kept-A")) {
                controller.stopIfRemoved({ idA, idB });
            } else if (step == QLatin1String("finish")) {
                // The newest output must exist and still be alive for its end to be reported.
                QVERIFY(!script.made.isEmpty() && script.made.last());
                script.made.last()->finish();
                // QTRY_VERIFY spins the event loop until the entry clears, so a handling of
                // finished that runs later is still caught.
                QTRY_VERIFY(controller.playingEntryID().isNull());
            } else {
                try {
                    // Every other step is a toggle: "A" uses idA with a.wav, and any other name
                    // uses idB with the file pathFor gives for that name.
                    controller.togglePlayback(step == QLatin1String("A") ? idA : idB, pathFor(step));
                } catch (const HistoryAudioPlaybackError &e) {
                    thrown = int(e.kind());
                }
            }
        }
        QCOMPARE(thrown, error);
        // The expected id comes from the row's name; an empty name means a null QUuid.
        QCOMPARE(controller.playingEntryID(), playing == "A" ? idA : playing == "B" ? idB : QUuid());
        QCOMPARE(controller.isPlaying(), isPlaying);
        // Whatever is loaded is the one output still alive.
        int alive = 0;
        // QPointer entries become null as their outputs are destroyed, so the non-null ones are
        // the outputs still alive.
        for (const auto &output : std::as_const(script.made))
            alive += output ? 1 : 0;
        QCOMPARE(alive, playing.isEmpty() ? 0 : 1);
    }

    // Switching entries unloads the first before the second is made; a pause
    // holds the output and a second toggle resumes it rather than restarting.
    void switchesAndResumesInOrder()
    {
        FakeAudioOutput::Script script;
        HistoryAudioPlaybackController controller(FakeAudioOutput::factory(&script));
        QSignalSpy idChanges(&controller, &HistoryAudioPlaybackController::playingEntryIDChanged);
        QSignalSpy playingChanges(&controller, &HistoryAudioPlaybackController::isPlayingChanged);
        controller.togglePlayback(idA, m_wavA);
        controller.togglePlayback(idA, m_wavA);
        controller.togglePlayback(idA, m_wavA);
        controller.togglePlayback(idB, m_wavB);
        // Toggling the paused A logs resume, not a second start. Stop and destroyed come before
        // the last start, so A's output is gone before B's starts.
        QCOMPARE(script.log, (QStringList{ "start", "suspend", "resume", "stop", "destroyed", "start" }));
        // heard holds what each output read at start: the first entry is all of a.wav and the last
        // is all of b.wav.
        QCOMPARE(script.heard.first(), samplesAsBytes(countingSamples(1600, 100)));
        QCOMPARE(script.heard.last(), samplesAsBytes(countingSamples(800, -400)));
        QCOMPARE(script.formats.last().sampleRate(), 16000);
        // A → (stop) none → B; playing, paused, playing, (stop) off, playing.
        QCOMPARE(idChanges.count(), 3);
        QCOMPARE(playingChanges.count(), 5);
    }

    // The end reported by an output that is no longer the current one (its
    // report was still on its way when the user switched) stops nothing.
    void ignoresTheFinishOfAReplacedPlayback()
    {
        FakeAudioOutput::Script script;
        HistoryAudioPlaybackController controller(FakeAudioOutput::factory(&script));
        controller.togglePlayback(idA, m_wavA);
        // A's end is emitted while A is current, and B is toggled before any event has run.
        script.made.first()->finish();
        controller.togglePlayback(idB, m_wavB);
        // Two passes give any handling of A's end that was queued by that emit the chance to run
        // before the checks.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(controller.playingEntryID(), idB);
        QVERIFY(controller.isPlaying());

        // The current output's own end still stops it.
        script.made.last()->finish();
        QTRY_VERIFY(controller.playingEntryID().isNull());
    }

    // Without any sound server the real output refuses, as an alert expects.
    void theSystemOutputRefusesWithoutAServer()
    {
        // A default-built controller uses the system output; the test expects to run where no
        // sound server is available.
        HistoryAudioPlaybackController controller;
        QVERIFY_THROWS_EXCEPTION(HistoryAudioPlaybackError, controller.togglePlayback(idA, m_wavA));
        QVERIFY(controller.playingEntryID().isNull());
        QVERIFY(!controller.isPlaying());
    }
};

// Runs with a QCoreApplication only, without a GUI.
QTEST_GUILESS_MAIN(TestHistoryAudioPlayback)
#include "tst_historyaudioplayback.moc"
