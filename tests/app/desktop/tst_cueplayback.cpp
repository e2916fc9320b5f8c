// The synthesised cues through QSoundEffect on a real (private) PulseAudio
// server: scripts/with-test-desktop starts one.
#include <QDir>
#include <QFileInfo>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QTest>

#include "desktop/processingtransitionsoundplayer.h"
#include "quickexittestmain.h"

class TestCuePlayback : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The whole test case is skipped when no PulseAudio server is named or Qt finds no default
        // audio output.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || QMediaDevices::defaultAudioOutput().isNull())
            QSKIP("needs an audio server: run through scripts/with-test-desktop");
    }

    void everyCueLoadsAndLoops()
    {
        // Every case in the list is tried. none must load no sound. Each of the others must load,
        // reach the playing state within 5 s, and stop at once. rawValue names the failing cue in
        // the message.
        for (ProcessingTransitionSound s : processingTransitionSoundAllCases()) {
            std::unique_ptr<LoopingSound> sound = ProcessingTransitionSoundPlayer::loadSynthesisedCue(s);
            if (s == ProcessingTransitionSound::none) {
                QVERIFY(!sound);
                continue;
            }
            QVERIFY2(sound, qPrintable(rawValue(s)));
            sound->setVolume(0.45);
            sound->play();
            QTRY_VERIFY_WITH_TIMEOUT(sound->isPlaying(), 5000);
            // Only pop is held, for 1.5 s, which is longer than its 0.8 s pass, so it is checked
            // to loop instead of ending.
            if (s == ProcessingTransitionSound::pop) {
                // Still going after more than one pass of the cue (0.8 s).
                QTest::qWait(1500);
                QVERIFY(sound->isPlaying());
            }
            sound->stop();
            QVERIFY(!sound->isPlaying());
        }
        // The cue files live in our private runtime folder, not in the shared /tmp.
        const QFileInfo folder(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("murmo"));
        QVERIFY(folder.isDir());
        // Comparing the masked bits with an empty Permissions value requires that neither group
        // nor others may read the folder.
        QCOMPARE(folder.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    // What the speaker plays is heard on its monitor: the cue is really audible.
    void cueReachesTheSpeaker()
    {
        QProcess recorder;
        // parec records the virtual sink's monitor as raw 16-bit little-endian mono at 16 kHz. The
        // 300 ms wait lets recording begin before the cue starts.
        recorder.start("parec", {"-d", "vsink.monitor", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                                 "--latency-msec=20"});
        QVERIFY(recorder.waitForStarted(5000));
        QTest::qWait(300);
        ProcessingTransitionSoundPlayer player;
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::hero, 1.0);
        QByteArray audio;
        // peak appends whatever the recorder has written so far and returns the largest absolute
        // sample. size() / 2 counts whole samples, leaving out an odd trailing byte. A peak above
        // 3000 within 8 s counts as audible.
        auto peak = [&] {
            audio += recorder.readAllStandardOutput();
            int max = 0;
            const auto *samples = reinterpret_cast<const qint16 *>(audio.constData());
            for (qsizetype i = 0; i < audio.size() / 2; ++i)
                max = std::max(max, std::abs(int(samples[i])));
            return max;
        };
        QTRY_VERIFY_WITH_TIMEOUT(peak() > 3000, 8000);
        // Syncing to done ends the cue before the recorder is killed.
        player.sync(DictationState::done(), ProcessingTransitionSound::hero, 1.0);
        recorder.kill();
        recorder.waitForFinished(5000);
    }

    void playerFollowsTheStates()
    {
        ProcessingTransitionSoundPlayer player;
        // Transcribing with glass starts a sound. Refining keeps the same selection at a new
        // volume. Pasting leaves no sound.
        player.sync(DictationState::transcribing(), ProcessingTransitionSound::glass, 0.3);
        QVERIFY(player.hasSound());
        player.sync(DictationState::refining(), ProcessingTransitionSound::glass, 0.9);
        QCOMPARE(player.activeSelection(), ProcessingTransitionSound::glass);
        player.sync(DictationState::pasting(), ProcessingTransitionSound::glass, 0.9);
        QVERIFY(!player.hasSound());
    }
};

MURMO_QUICK_EXIT_TEST_MAIN(TestCuePlayback)
#include "tst_cueplayback.moc"
