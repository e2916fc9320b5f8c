// The tray entry against a real X server (scripts/with-test-desktop): a
// failed dictation shows its reason, in one line, with the error's tint, for
// as long as the error state lasts, and nothing longer.
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "core/transcriptionengineerror.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/transcriptionhistory.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "shell/murmotrayicon.h"

#include "dictationdoubles.h"

namespace {

QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(22, 22).toImage();
}

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void errorShowsWhileItLasts()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X11 display: run through scripts/with-test-desktop");
        QTemporaryDir dir;
        SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
        settings.setUiLanguage(AppLanguage::en);
        settings.setRefinementEnabled(false);
        settings.setProcessingTransitionSound(ProcessingTransitionSound::none);

        // whisper-cli's log tail, many lines long, ends in the reason.
        const QString log = QStringLiteral("whisper_init: loading model\n").repeated(300)
            + QStringLiteral("error: failed to initialize whisper context");
        DictationFlowDependencies deps;
        deps.settings = &settings;
        deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        DictationDoubles::install<DictationDoubles::Microphone>(deps.microphone);
        DictationDoubles::install<DictationDoubles::LiveCapture>(deps.liveCapture);
        DictationDoubles::install<DictationDoubles::Paster>(deps.paster);
        DictationDoubles::install<DictationDoubles::SoundPlayer>(deps.soundPlayer);
        DictationDoubles::install<DictationDoubles::Hotkey>(deps.hotkey);
        deps.overlayFactory = DictationDoubles::overlays();
        deps.transcribe = [log](const AdaptiveTranscriptionRequest &, const std::function<void()> &) -> AdaptiveTranscriptionOutcome {
            throw TranscriptionEngineError::processFailed(3, log);
        };
        deps.transcriptOutputDirectory = dir.filePath(QStringLiteral("transcripts"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        DictationFlowManager flow(std::move(deps));
        MurmoTrayIcon entry(&flow, {});
        QSystemTrayIcon *tray = entry.icon();
        QVERIFY(tray);
        const QImage idleIcon = iconImage(tray->icon());

        flow.startDictation();
        QTRY_COMPARE(flow.state(), DictationState::recording());
        flow.stopAndProcess();
        QTRY_VERIFY(flow.state().isError());
        QElapsedTimer since;
        since.start();

        auto showsTheError = [&] {
            const QString tip = tray->toolTip();
            return tip.startsWith(QStringLiteral("Murmo Flow — Error: whisper-cli failed with exit code 3."))
                && !tip.contains(QLatin1Char('\n')) && tip.size() < 200 && iconImage(tray->icon()) != idleIcon;
        };
        QVERIFY2(showsTheError(), qPrintable(tray->toolTip().left(300)));
        const QString stateLine = entry.menu()->actions().first()->text();
        QVERIFY2(stateLine.startsWith(QStringLiteral("Error: whisper-cli failed")) && stateLine.size() < 120,
                 qPrintable(stateLine.left(300)));

        // Other changes on the way redraw the entry; the error stays.
        settings.setUiLanguage(AppLanguage::ro);
        settings.setUiLanguage(AppLanguage::en);
        while (flow.state().isError() && since.elapsed() < 2500) {
            QVERIFY2(showsTheError(), qPrintable(tray->toolTip().left(300)));
            QTest::qWait(50);
        }
        // The error state ends after 3 s, and with it the warning.
        QTRY_COMPARE_WITH_TIMEOUT(flow.state(), DictationState::idle(), 30000);
        QCOMPARE(tray->toolTip(), QStringLiteral("Murmo Flow — Ready"));
        QCOMPARE(iconImage(tray->icon()), idleIcon);
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
