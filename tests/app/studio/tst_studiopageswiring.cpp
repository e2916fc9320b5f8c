// The pages as the Studio window builds them, on the real dictation
// controller: only the microphone, the desktop and the transcription are
// doubles, so a whole dictation runs from the page's button through the
// controller's own states and timers.

#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "design/murmotextview.h"
#include "design/themedlabel.h"
#include "design/voiceorbview.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/dictationflowservices.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "studio/studiocommandcenterview.h"
#include "studio/studiodictationliveview.h"

#include "dictationdoubles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

class StudioPagesWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void wholeDictationFromTheLivePage()
    {
        // Holds the history, the audio cache and the transcripts, and is removed when the test
        // ends.
        QTemporaryDir dir;
        SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
        settings.setUiLanguage(AppLanguage::en);
        // With refinement off, the page shows the transcription double's text exactly as returned.
        settings.setRefinementEnabled(false);

        DictationFlowDependencies deps;
        deps.settings = &settings;
        deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        DictationDoubles::install<DictationDoubles::Microphone>(deps.microphone);
        auto *capture = DictationDoubles::install<DictationDoubles::LiveCapture>(deps.liveCapture);
        // A constant non-zero level, which the orb check after the first click relies on.
        capture->level = 0.6;
        // Each recording writes 64 zero bytes to the requested path, so an audio file exists where
        // the controller expects one.
        capture->record = [](const QString &path) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(64, '\0'));
        };
        DictationDoubles::install<DictationDoubles::Paster>(deps.paster);
        DictationDoubles::install<DictationDoubles::SoundPlayer>(deps.soundPlayer);
        auto *keys = DictationDoubles::install<DictationDoubles::Hotkey>(deps.hotkey);
        // Untrusted at first, so accessibility counts as not granted and the onboarding progress
        // starts at 0/3.
        keys->trusted = false;
        deps.overlayFactory = DictationDoubles::overlays();
        DictationDoubles::install<DictationDoubles::AudioCache>(deps.audioCache)->root =
            dir.filePath(QStringLiteral("audio"));
        // Ignores the request and its callback and returns a fixed outcome at once.
        deps.transcribe = [](const AdaptiveTranscriptionRequest &, const std::function<void()> &) {
            return AdaptiveTranscriptionOutcome{QStringLiteral("Salut din Studio."), 0.9, false, QualityPass::single};
        };
        deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
        // After the move, deps is not touched again; the test reaches the doubles through the
        // pointers install returned.
        DictationFlowManager flow(std::move(deps));

        // Both pages are built on the same controller, so state changes reach both.
        StudioDictationLiveView live(&flow, &settings);
        StudioCommandCenterView::Sources sources;
        sources.microphoneGranted = [] { return true; };
        StudioCommandCenterView commandCenter(&flow, flow.history(), &settings, [](StudioDestination) {}, [] {},
                                              sources);
        live.show();
        auto *button = live.findChild<StudioButton *>(QStringLiteral("dictationButton"));
        auto *commandButton = commandCenter.findChild<StudioButton *>(QStringLiteral("dictationButton"));
        auto *progress = commandCenter.findChild<ThemedLabel *>(QStringLiteral("onboardingProgress"));
        QCOMPARE(progress->text(), QStringLiteral("Progress: 0/3"));

        // The first click starts recording. QTRY gives the controller's state change time to
        // arrive through the event loop.
        button->click();
        QTRY_COMPARE(flow.state(), DictationState::recording());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Stop + Transcribe"));
        // The other page follows the same controller.
        QCOMPARE(commandCenter.findChild<StatusPill *>(QStringLiteral("statusPill"))->text(), QStringLiteral("Recording"));
        QVERIFY(commandButton->isEnabled());
        // The metering reaches the orb, and only while recording.
        QTRY_VERIFY(live.orb()->level() > 0.0);
        QVERIFY(live.orb()->isActive());

        // The second click on the same button stops and transcribes, and the flow goes on to done.
        button->click();
        QTRY_COMPARE(flow.state(), DictationState::done());
        // In done, the live page's button stays disabled until the controller is back in idle.
        QVERIFY(!button->isEnabled());
        // The command center did not stop it: its own button is free in done.
        QVERIFY(commandButton->isEnabled());
        QCOMPARE(live.findChild<MurmoTextView *>(QStringLiteral("transcript"))->text(),
                 QStringLiteral("Salut din Studio."));
        QVERIFY(!live.orb()->isActive());
        QCOMPARE(commandCenter.findChild<MurmoTextView *>(QStringLiteral("lastDestination"))->text(),
                 QStringLiteral("Editor"));
        // One finished dictation moves the progress from 0/3 to 1/3.
        QCOMPARE(progress->text(), QStringLiteral("Progress: 1/3"));

        // The controller's own return to idle two seconds later frees the button.
        QTRY_VERIFY_WITH_TIMEOUT(flow.state() == DictationState::idle(), 10000);
        QVERIFY(button->isEnabled());

        // Accessibility read again reaches the progress.
        keys->trusted = true;
        // With the double now trusted, asking again lets the controller see accessibility as
        // granted, which moves the progress to 2/3.
        flow.requestAccessibility();
        QTRY_VERIFY_WITH_TIMEOUT(flow.accessibilityGranted(), 10000);
        QTRY_COMPARE(progress->text(), QStringLiteral("Progress: 2/3"));
    }
};

QTEST_MAIN(StudioPagesWiringTest)
#include "tst_studiopageswiring.moc"
