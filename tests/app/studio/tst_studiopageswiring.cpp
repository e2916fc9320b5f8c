// The pages as the Studio window builds them, on the real dictation
// controller: only the microphone, the desktop and the transcription are
// doubles, so a whole dictation runs from the page's button through the
// controller's own states and timers.

#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "design/themedlabel.h"
#include "design/voiceorbview.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/dictationflowservices.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "studio/studiocommandcenterview.h"
#include "studio/studiodictationliveview.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

struct Microphone final : DictationMicrophone
{
    void requestPermission(QObject *, std::function<void(bool)> answer) override { answer(true); }
    void startRecording(const QString &) override {}
    std::optional<QString> stopRecording() override { return std::nullopt; }
    double currentLevel() override { return 0.0; }
};

struct LiveCapture final : DictationLiveCapture
{
    void warmupIfAuthorized() override {}
    void startRecording(const QString &path) override
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(64, '\0'));
    }
    std::optional<QString> stopRecording() override { return std::nullopt; }
    double currentLevel() override { return 0.6; }
    double currentPreRollPeak() override { return 0.0; }
};

struct Paster final : DictationPaster
{
    void paste(const QString &, AppLanguage, QObject *context,
               std::function<void(const DictationPasteTarget &)> done) override
    {
        QTimer::singleShot(0, context, [done] { done({QStringLiteral("Editor"), std::nullopt, QDateTime::currentDateTimeUtc()}); });
    }
};

struct Sound final : DictationSoundPlayer
{
    void sync(const DictationState &, ProcessingTransitionSound, double) override {}
};

struct Hotkey final : DictationHotkey
{
    bool trusted = false;
    void setHandlers(std::function<void()>, std::function<void()>) override {}
    void start() override {}
    void stop() override {}
    bool checkAccessibility() override { return trusted; }
    void promptForAccessibility() override {}
    void openAccessibilitySettings() override {}
};

struct Overlay final : DictationOverlay
{
    void show(const DictationState &, AppLanguage) override {}
    void hide() override {}
    void updateAudioLevel(double) override {}
};

struct AudioCache final : DictationAudioCache
{
    QString root;
    QString rootDirectory() const override { return root; }
    QString makeRecordingPath() override
    {
        QDir().mkpath(root);
        return root + QStringLiteral("/recording-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + QStringLiteral(".wav");
    }
    std::optional<QString> relativePath(const QString &path) const override { return QDir(root).relativeFilePath(path); }
    void sweep(const QString &, int, int, const std::function<bool(const QString &)> &) override {}
};

} // namespace

class StudioPagesWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void wholeDictationFromTheLivePage()
    {
        QTemporaryDir dir;
        SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
        settings.setUiLanguage(AppLanguage::en);
        settings.setRefinementEnabled(false);

        DictationFlowDependencies deps;
        deps.settings = &settings;
        deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        deps.microphone = std::make_unique<Microphone>();
        deps.liveCapture = std::make_unique<LiveCapture>();
        deps.paster = std::make_unique<Paster>();
        deps.soundPlayer = std::make_unique<Sound>();
        auto hotkey = std::make_unique<Hotkey>();
        Hotkey *keys = hotkey.get();
        deps.hotkey = std::move(hotkey);
        deps.overlayFactory = [] { return std::make_unique<Overlay>(); };
        auto cache = std::make_unique<AudioCache>();
        cache->root = dir.filePath(QStringLiteral("audio"));
        deps.audioCache = std::move(cache);
        deps.transcribe = [](const AdaptiveTranscriptionRequest &, const std::function<void()> &) {
            return AdaptiveTranscriptionOutcome{QStringLiteral("Salut din Studio."), 0.9, false, QualityPass::single};
        };
        deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
        DictationFlowManager flow(std::move(deps));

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

        button->click();
        QTRY_COMPARE(flow.state(), DictationState::done());
        QVERIFY(!button->isEnabled());
        // The command center did not stop it: its own button is free in done.
        QVERIFY(commandButton->isEnabled());
        QCOMPARE(live.findChild<ThemedLabel *>(QStringLiteral("transcript"))->text(),
                 QStringLiteral("Salut din Studio."));
        QVERIFY(!live.orb()->isActive());
        QCOMPARE(commandCenter.findChild<ThemedLabel *>(QStringLiteral("lastDestination"))->text(),
                 QStringLiteral("Editor"));
        QCOMPARE(progress->text(), QStringLiteral("Progress: 1/3"));

        // The controller's own return to idle two seconds later frees the button.
        QTRY_VERIFY_WITH_TIMEOUT(flow.state() == DictationState::idle(), 10000);
        QVERIFY(button->isEnabled());

        // Accessibility read again reaches the progress.
        keys->trusted = true;
        flow.requestAccessibility();
        QTRY_VERIFY_WITH_TIMEOUT(flow.accessibilityGranted(), 10000);
        QTRY_COMPARE(progress->text(), QStringLiteral("Progress: 2/3"));
    }
};

QTEST_MAIN(StudioPagesWiringTest)
#include "tst_studiopageswiring.moc"
