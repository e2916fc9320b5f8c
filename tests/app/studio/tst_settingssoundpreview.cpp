// The Engine tab's preview through QSoundEffect on a real (private)
// PulseAudio server: scripts/with-test-desktop starts one.

#include "studio/settingssoundpreview.h"

#include "quickexittestmain.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QPointer>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTest>

// Plays cues through CueSoundPreview on a real audio output and checks the QSoundEffect it
// exposes.
class TestSettingsSoundPreview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Skips every test here when PULSE_SERVER is unset or empty, or when there is no default
        // output device.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || QMediaDevices::defaultAudioOutput().isNull())
            QSKIP("needs an audio server: run through scripts/with-test-desktop");
    }

    // Once, at the volume asked for, then silent by itself.
    void playsTheCueOnceAtTheVolume()
    {
        CueSoundPreview preview;
        preview.play(ProcessingTransitionSound::pop, 0.3);
        // current() exposes the effect being played, so its loop count, volume and playing state
        // can be read.
        QSoundEffect *effect = preview.current();
        QVERIFY(effect);
        QCOMPARE(effect->loopCount(), 1);
        QCOMPARE(effect->volume(), 0.3f);
        QTRY_VERIFY_WITH_TIMEOUT(effect->isPlaying(), 5000);
        // Waits up to 10 s for the effect to stop by itself, after which no loops remain.
        QTRY_VERIFY_WITH_TIMEOUT(!effect->isPlaying(), 10000);
        QCOMPARE(effect->loopsRemaining(), 0);
        QVERIFY(QFileInfo(CueSoundPreview::cueFile(ProcessingTransitionSound::pop)).isFile());
    }

    // A new press stops the last preview and starts from the beginning.
    void aNewPlayStopsTheLastOne()
    {
        CueSoundPreview preview;
        preview.play(ProcessingTransitionSound::submarine, 0.7);
        // Held in a QPointer because the preview may delete the earlier effect when a new play
        // starts; the check after the second play accepts either deleted or stopped.
        QPointer<QSoundEffect> first = preview.current();
        QTRY_VERIFY_WITH_TIMEOUT(first->isPlaying(), 5000);
        preview.play(ProcessingTransitionSound::submarine, 0.7);
        QVERIFY(first.isNull() || !first->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(preview.current()->isPlaying(), 5000);
        // stop() keeps current() non-null but halts it.
        preview.stop();
        QVERIFY(!preview.current()->isPlaying());
    }

    void noSoundPlaysNothing()
    {
        CueSoundPreview preview;
        // The none cue creates no effect and has no cue file.
        preview.play(ProcessingTransitionSound::none, 1.0);
        QVERIFY(!preview.current());
        QVERIFY(CueSoundPreview::cueFile(ProcessingTransitionSound::none).isEmpty());
    }
};

MURMO_QUICK_EXIT_TEST_MAIN(TestSettingsSoundPreview)
#include "tst_settingssoundpreview.moc"
