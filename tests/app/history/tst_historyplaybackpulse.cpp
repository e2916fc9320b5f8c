// Playback through Qt Multimedia on a private PulseAudio server (run by
// scripts/pulse-vmic): the real output plays our reader's samples and reports
// the end once the recording has been heard.
#include "dictation/wavfilewriter.h"
#include "history/historyaudioplaybackcontroller.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

class TestHistoryPlaybackPulse : public QObject
{
    Q_OBJECT

private slots:
    void playsPausesAndEnds()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs scripts/pulse-vmic");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("recording.wav"));
        {
            // 0.6 s of a 440 Hz tone, as a recording of ours is stored.
            QVector<qint16> tone(9600);
            for (int i = 0; i < tone.size(); ++i)
                tone[i] = qint16(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
            WavFileWriter writer(path, 16000, 1);
            QVERIFY(writer.write(tone.constData(), tone.size()));
            QVERIFY(writer.close());
        }
        const QUuid id = QUuid::createUuid();
        HistoryAudioPlaybackController controller;
        QSignalSpy ends(&controller, &HistoryAudioPlaybackController::playingEntryIDChanged);

        QElapsedTimer clock;
        clock.start();
        controller.togglePlayback(id, path);
        QCOMPARE(controller.playingEntryID(), id);
        QVERIFY(controller.isPlaying());

        controller.togglePlayback(id, path);
        QVERIFY(!controller.isPlaying());
        QCOMPARE(controller.playingEntryID(), id);
        controller.togglePlayback(id, path);
        QVERIFY(controller.isPlaying());

        QTRY_VERIFY_WITH_TIMEOUT(controller.playingEntryID().isNull(), 15000);
        QVERIFY(!controller.isPlaying());
        // The end is not announced before the sound could have been heard.
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(ends.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHistoryPlaybackPulse)
#include "tst_historyplaybackpulse.moc"
