// Renders the command center, the live dictation page and the Health page in
// the idle (with the key heard and not), recording and error states, in the four looks, into
// <build>/screenshots/studio/, and checks the pictures for text that cannot
// be read.

#include "design/studiobuttonstyle.h"
#include "fakedictationcontrol.h"

#include "design/animatedbackdropview.h"
#include "dictation/transcriptionhistory.h"
#include "screenshotsupport.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/studiocommandcenterview.h"
#include "studio/studiodictationliveview.h"
#include "studio/studiohealthview.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The Studio window's detail column at its default size.
const QSize kPageSize(860, 700);

// Every animated backdrop on the page is pinned to the same elapsed time, so each scene and look
// renders the same frame instead of one that depends on when the grab happens.
void pinBackdrops(QWidget *page)
{
    for (AnimatedBackdropView *backdrop : page->findChildren<AnimatedBackdropView *>())
        backdrop->setElapsedOverride(6.0);
}

// Relative luminance of an sRGB colour: each channel is linearised (a linear segment near black, a
// 2.4 power curve above it), then weighted with green heaviest. White gives 1.0 and black 0.0.
double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The lighter luminance over the darker, each plus 0.05, so the order of the arguments does not
// matter. Black on white gives (1.0 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The darkest against the lightest pixel of an area of the picture: for a
// strip of text on its fill, the glyphs against the fill.
double spreadContrast(const QImage &image, const QRect &area)
{
    // Seeded the wrong way round, so the first pixel replaces both.
    QColor darkest = Qt::white, lightest = Qt::black;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (luminance(c) < luminance(darkest))
                darkest = c;
            if (luminance(c) > luminance(lightest))
                lightest = c;
        }
    }
    return contrast(darkest, lightest);
}

// One scene's world: a temporary folder holding a two-entry history file, an in-memory settings
// store with filled-in paths, and a fake dictation control with accessibility off. Each render
// builds a fresh one, so nothing carries from one scene to the next.
struct Stage
{
    // Declared first, so it is destroyed last, after the history that reads the file inside it.
    QTemporaryDir dir;
    FakeDictationControl control;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<TranscriptionHistory> history;

    Stage()
    {
        settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
        settings->setProfileDisplayName(QStringLiteral("Ana Popescu"));
        settings->setRefinementEnabled(true);
        settings->setOllamaEndpoint(QStringLiteral("http://127.0.0.1:11434"));
        settings->setWhisperBinaryPath(QStringLiteral("/usr/local/bin/whisper-cli"));
        settings->setModelPath(QStringLiteral("/home/ana/.local/share/Murmo/models/ggml-large-v3-turbo.bin"));
        control.setAccessibility(false);
        // An older pinned dictation and a newer one.
        QList<HistoryEntry> entries(2);
        entries[0].timestamp = QDateTime::currentDateTimeUtc();
        entries[0].pasteTargetAppName = QStringLiteral("gnome-terminal");
        // Stamped an hour before the first entry, so it is the older one.
        entries[1].timestamp = entries[0].timestamp.addSecs(-3600);
        entries[1].pasteTargetAppName = QStringLiteral("Firefox");
        entries[1].isPinned = true;
        for (HistoryEntry &entry : entries) {
            entry.rawText = entry.refinedText = QStringLiteral("text");
            entry.language = QStringLiteral("ro");
        }
        // The entries are written with the history's own encoder and then loaded back from that
        // file, so the pages read them as a stored history.
        const QString path = dir.filePath(QStringLiteral("history.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(TranscriptionHistory::encode(entries));
        file.close();
        history = std::make_unique<TranscriptionHistory>(path);
    }

    // Maps a scene name to the control's state. Any name not listed, such as "error", falls to the
    // last branch with the missing-binary message. Only "idle" gets a transcript; every other
    // scene clears it.
    void setScene(const QString &scene)
    {
        if (scene == QLatin1String("idle")) {
            control.setState(DictationState::idle());
        } else if (scene == QLatin1String("recording")) {
            control.setState(DictationState::recording());
            // A fixed level, so the meter shows the same reading in each recording render.
            control.setLevel(0.55);
        } else if (scene == QLatin1String("key-not-heard")) {
            control.setState(DictationState::idle(
                L10n::text(L10n::Key::stateKeyNotHeardReconnecting, settings->uiLanguage())));
        } else if (scene == QLatin1String("cut")) {
            // Done, and told that the sound server stopped during the hold.
            control.setState(DictationState::done(L10n::text(L10n::Key::stateRecordingCut, settings->uiLanguage())));
        } else {
            control.setState(DictationState::error(
                QStringLiteral("whisper-cli binary not found or not executable at /usr/local/bin/whisper-cli.")));
        }
        control.setTranscript(scene == QLatin1String("idle")
                                  ? QStringLiteral("Buna ziua, trimit raportul saptamanal pana vineri la pranz. "
                                                   "Multumesc pentru rabdare.")
                                  : QString());
    }
};

// "error" has no branch of its own in setScene and reaches the error state through the fallback.
const QStringList kScenes{"idle", "key-not-heard", "recording", "error", "cut"};

} // namespace

class StudioPageScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void dictationPages()
    {
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            // The look's appearance is applied before any page is built, so every render in this
            // loop uses it.
            look.applyAppearance();
            for (const QString &scene : kScenes) {
                Stage stage;
                // Set before setScene, because the key-not-heard and cut messages are looked up in
                // the UI language.
                stage.settings->setUiLanguage(look.language);
                stage.setScene(scene);

                StudioCommandCenterView::Sources sources;
                // The microphone is reported as granted, so the command center renders without a
                // missing-permission state.
                sources.microphoneGranted = [] { return true; };
                StudioCommandCenterView commandCenter(&stage.control, stage.history.get(), stage.settings.get(),
                                                      [](StudioDestination) {}, [] {}, sources);
                // Same width as the detail column but 1020 tall, instead of kPageSize's 700, so
                // more of the command center fits in the picture.
                commandCenter.resize(kPageSize.width(), 1020);
                pinBackdrops(&commandCenter);
                QImage image = Screenshots::save(&commandCenter, "studio", "commandcenter-" + scene, look);
                QVERIFY(!image.isNull());
                // The label check reads the very image that was saved.
                checkButtonLabel(&commandCenter, image, scene, look);

                StudioDictationLiveView live(&stage.control, stage.settings.get());
                live.resize(kPageSize);
                pinBackdrops(&live);
                image = Screenshots::save(&live, "studio", "dictationlive-" + scene, look);
                QVERIFY(!image.isNull());
                checkButtonLabel(&live, image, scene, look);
            }
        }
    }

    void healthPage()
    {
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            // "warnings": no microphone, and a server on another computer
            // over plain http that has the model.
            for (const QString &scene :
                 {QStringLiteral("checking"), QStringLiteral("results"), QStringLiteral("warnings")}) {
                Stage stage;
                stage.settings->setUiLanguage(look.language);
                // In "checking" the probe blocks until the gate is released, so the screenshot
                // catches the page mid-refresh.
                const bool hold = scene == QLatin1String("checking");
                const bool warnings = scene == QLatin1String("warnings");
                if (warnings) {
                    stage.settings->setOllamaEndpoint(QStringLiteral("http://192.0.2.7:11434"));
                    stage.settings->setOllamaModel(QStringLiteral("mistral:7b"));
                }
                // Shared, so the probe lambda's copy keeps the semaphore alive as long as the
                // service holds it.
                auto gate = std::make_shared<QSemaphore>();
                StudioHealthCheckService service(
                    [warnings] { return !warnings; }, [] { return false; }, [](const QString &) { return true; },
                    [](const QString &) { return false; },
                    [hold, gate](const QUrl &, double, const HealthRunCancellation &) {
                        if (hold)
                            gate->acquire();
                        return StudioHealthCheckService::ProbeResult{true, QStringList{"mistral:7b"}};
                    });
                ApplicationActivation activation(false, nullptr);
                StudioHealthView page(stage.settings.get(), service, &activation);
                page.resize(kPageSize.width(), 860);
                pinBackdrops(&page);
                page.show();
                // Every other scene waits for the check to finish before the grab.
                if (!hold)
                    QTRY_VERIFY(!page.isRefreshing());
                QVERIFY(!Screenshots::save(&page, "studio", "health-" + scene, look).isNull());
                // Released after the grab so the held probe returns; the wait below keeps the page
                // alive until its refresh ends, in every scene.
                gate->release();
                QTRY_VERIFY(!page.isRefreshing());
            }
        }
    }

private:
    // The start/stop button's label must stay readable on its own fill in
    // every tone (4.5:1); a disabled button is dimmed on purpose and left out.
    void checkButtonLabel(QWidget *page, const QImage &image, const QString &scene, const Screenshots::Look &look)
    {
        auto *button = page->findChild<StudioButton *>(QStringLiteral("dictationButton"));
        // Each page must name its start/stop button "dictationButton"; if it is missing, the test
        // fails.
        QVERIFY(button);
        if (!button->isEnabled())
            return;
        // Widget geometry is in logical pixels and the image in device pixels, so the box is
        // scaled by the ratio.
        const double dpr = image.devicePixelRatio();
        const QRect box(button->mapTo(page, QPoint(0, 0)) * dpr, button->size() * dpr);
        // The middle band of the label, across its whole width.
        const QRect label = box.adjusted(int(StudioButtonStyle::horizontalInset * dpr), box.height() * 2 / 5,
                                         -int(StudioButtonStyle::horizontalInset * dpr), -box.height() * 2 / 5);
        // Quarter by quarter: a gradient fill may darken one end only.
        for (int quarter = 0; quarter < 4; ++quarter) {
            // Quarter q starts at left + width * q / 4 and spans width / 4. For a 200-wide band,
            // the quarters start 0, 50, 100 and 150 in.
            const QRect part(label.left() + label.width() * quarter / 4, label.top(), label.width() / 4, label.height());
            // The darkest and lightest pixels stand for glyph and fill, so a quarter with no glyph
            // pixels measures only the fill's own spread.
            const double ratio = spreadContrast(image, part);
            // The message names the scene, the look, the quarter and the measured ratio.
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2, quarter %3: %4:1")
                                                  .arg(scene, look.name()).arg(quarter + 1).arg(ratio)));
        }
    }
};

QTEST_MAIN(StudioPageScreenshotsTest)
#include "tst_studiopagescreenshots.moc"
