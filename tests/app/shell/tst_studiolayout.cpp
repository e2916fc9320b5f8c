// Every page of the Studio as the user meets it in the real window, the
// onboarding wizard and the tray popup: at the smallest size and at the
// Studio's default size, with ordinary texts and with a 200-character word
// without a break in every field that shows the user's own text (a
// transcript, a path, an address, an app name, a name, an error). Nothing
// may be cut off out of reach and no page may need sideways scrolling.
// Pictures of the smallest window and of the long word, in the four looks,
// go to <build>/screenshots/<page>/.

#include "flowrig.h"
#include "layoutcheck.h"
#include "screenshotsupport.h"

#include "design/animatedbackdropview.h"
#include "history/historypage.h"
#include "history/historyselection.h"
#include "profile/onboardingwizard.h"
#include "shell/menubarpopupview.h"
#include "studio/murmostudiowindow.h"
#include "studio/settingspage.h"
#include "studio/studiohealthview.h"
#include "studio/studiorouter.h"

#include <QScrollArea>
#include <QtTest>

namespace {

// A word with no break opportunity in it, as long as a pasted URL or a run
// of whisper's dashes.
const QString kToken = [] {
    QString token;
    while (token.size() < 200)
        token += QStringLiteral("Nebrokenwordwithoutanyspace");
    return token.left(200);
}();

const QString kOrdinaryText = QStringLiteral(
    "Buna ziua, trimit raportul saptamanal pana vineri la pranz. Multumesc pentru rabdare.");

enum class Scene { ordinary, longToken };

QString sceneName(Scene scene)
{
    return scene == Scene::longToken ? QStringLiteral("long-token") : QStringLiteral("window-minimum");
}

// A dictation controller of doubles, its history and settings filled for the
// scene: with the long word, the focused entry holds it in every field, the
// tool and model files exist under long names (so their paths are shown),
// and the last dictation failed with it in its message after one that
// returned it as the transcript.
struct Stage
{
    FlowRig::Rig rig;
    std::unique_ptr<DictationFlowManager> flow;
    QUuid focused;

    explicit Stage(Scene scene)
    {
        const bool longText = scene == Scene::longToken;
        HistoryEntry entry;
        entry.rawText = longText ? kOrdinaryText + QLatin1Char(' ') + kToken : kOrdinaryText;
        entry.refinedText = longText ? kToken : kOrdinaryText;
        entry.language = QStringLiteral("ro");
        entry.pasteTargetAppName = longText ? kToken : QStringLiteral("Firefox");
        entry.pasteTargetBundleID = longText ? kToken : QStringLiteral("org.mozilla.firefox");
        entry.pasteTimestamp = entry.timestamp;
        entry.isPinned = true;
        focused = entry.id;
        QFile history(rig.dir.filePath(QStringLiteral("history.json")));
        history.open(QIODevice::WriteOnly);
        history.write(TranscriptionHistory::encode({entry}));
        history.close();

        SettingsStore *settings = rig.settings.get();
        settings->setHasCompletedOnboarding(true);
        settings->setProfileDisplayName(longText ? kToken : QStringLiteral("Ana Popescu"));
        settings->setRefinementEnabled(true);
        // Nothing answers there, at once: the Health page's check ends quickly.
        settings->setOllamaEndpoint(QStringLiteral("http://127.0.0.1:9/") + (longText ? kToken : QString()));
        settings->setOllamaModel(longText ? kToken : QStringLiteral("llama3.2:3b"));
        if (longText) {
            const QString binary = rig.dir.filePath(kToken);
            QFile tool(binary);
            tool.open(QIODevice::WriteOnly);
            tool.write("#!/bin/sh\n");
            tool.close();
            tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner);
            QFile model(rig.dir.filePath(kToken.left(190) + QStringLiteral(".bin")));
            model.open(QIODevice::WriteOnly);
            model.write("ggml");
            model.close();
            settings->setWhisperBinaryPath(binary);
            settings->setModelPath(model.fileName());
        } else {
            settings->setWhisperBinaryPath(QStringLiteral("/usr/bin/whisper-cli"));
            settings->setModelPath(QStringLiteral("/home/ana/models/ggml-base.bin"));
        }

        DictationFlowDependencies deps = rig.dependencies();
        // The newest dictation lands there: the command center names it.
        static_cast<DictationDoubles::Paster *>(deps.paster.get())->appName = longText ? kToken : QStringLiteral("Editor");
        flow = std::make_unique<DictationFlowManager>(std::move(deps));
    }

    bool dictate(Scene scene)
    {
        if (!FlowRig::dictateAndSettle(rig, *flow, scene == Scene::longToken ? kToken : kOrdinaryText))
            return false;
        return scene == Scene::ordinary
            || FlowRig::fail(rig, *flow, TranscriptionEngineError::missingModel(QStringLiteral("/models/") + kToken));
    }
};

// The Studio window over a stage.
struct Studio : Stage
{
    StudioRouter router;
    HistorySelection selection;
    UpdateBackendDouble *updates = nullptr;
    std::unique_ptr<AppUpdater> updater;
    std::unique_ptr<MurmoStudioWindow> window;

    explicit Studio(Scene scene) : Stage(scene)
    {
        updater = std::make_unique<AppUpdater>(QVariantMap(), FlowRig::updates(updates));
        selection.setSelectedEntryID(focused);
        StudioWindowDependencies deps;
        deps.flowManager = flow.get();
        deps.settings = rig.settings.get();
        deps.router = &router;
        deps.historySelection = &selection;
        deps.updater = updater.get();
        window = std::make_unique<MurmoStudioWindow>(std::move(deps));
    }

    void show(StudioDestination destination)
    {
        router.setDestination(destination);
        window->show();
        for (AnimatedBackdropView *backdrop : window->findChildren<AnimatedBackdropView *>())
            backdrop->setElapsedOverride(6.0);
    }

    QScrollArea *pageScrollArea() const { return window->page()->findChild<QScrollArea *>(); }
};

// The pages in the order of the sidebar, and the folder and name their
// pictures take; the Settings page once per tab.
struct Shot
{
    StudioDestination destination;
    int settingsTab;
    const char *folder;
    const char *name;
};

const Shot kShots[] = {
    {StudioDestination::commandCenter, 0, "studio", "commandcenter"},
    {StudioDestination::profile, 0, "profile", "page"},
    {StudioDestination::dictationLive, 0, "studio", "dictationlive"},
    {StudioDestination::history, 0, "history", "page"},
    {StudioDestination::templates, 0, "templates", "page"},
    {StudioDestination::health, 0, "studio", "health"},
    {StudioDestination::settings, 0, "settings", "general"},
    {StudioDestination::settings, 1, "settings", "engine"},
    {StudioDestination::settings, 2, "settings", "refinement"},
};

// Lets layouts and posted work run.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QString where(const QString &what, Scene scene, const QSize &size, const Screenshots::Look &look)
{
    return QStringLiteral("%1 %2 at %3×%4, %5")
        .arg(what, sceneName(scene))
        .arg(size.width())
        .arg(size.height())
        .arg(look.name());
}

// Adds what a user could not reach in `root`, named with where it was seen.
void collectFaults(QStringList &faults, QWidget *root, const QString &what, Scene scene, const Screenshots::Look &look)
{
    for (const QString &fault : LayoutCheck::problems(root))
        faults << where(what, scene, root->size(), look) + QStringLiteral(": ") + fault;
}

void addScenes()
{
    QTest::addColumn<int>("scene");
    QTest::newRow("ordinary") << int(Scene::ordinary);
    QTest::newRow("long token") << int(Scene::longToken);
}

} // namespace

class StudioLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    // The smallest window still gives the History page the room its two
    // panels and its action bar need, and the window opens larger.
    void minimumSizeHoldsTheHistoryPage()
    {
        Studio studio(Scene::ordinary);
        studio.show(StudioDestination::history);
        QVERIFY(studio.window->width() >= studio.window->minimumWidth());
        studio.window->resize(studio.window->minimumSize());
        settle();
        auto *page = qobject_cast<HistoryPage *>(studio.window->page());
        QVERIFY(page);
        QVERIFY2(page->width() >= 920 && page->height() >= 620,
                 qPrintable(QStringLiteral("%1×%2").arg(page->width()).arg(page->height())));
    }

    void everyPageIsReachable_data() { addScenes(); }

    void everyPageIsReachable()
    {
        QFETCH(int, scene);
        const Scene s = Scene(scene);
        Studio studio(s);
        QVERIFY(studio.dictate(s));
        const QSize defaultSize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
        QStringList faults;
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            studio.rig.settings->setUiLanguage(look.language);
            for (const Shot &shot : kShots) {
                studio.show(shot.destination);
                QWidget *page = studio.window->page();
                if (auto *settings = qobject_cast<SettingsPage *>(page))
                    settings->setCurrentTab(SettingsPage::Tab(shot.settingsTab));
                if (auto *health = qobject_cast<StudioHealthView *>(page))
                    QTRY_VERIFY_WITH_TIMEOUT(!health->isRefreshing(), 10000);
                if (auto *apply = page->findChild<QAbstractButton *>(QStringLiteral("applyButton")))
                    apply->click();
                // The layout does not depend on the colours: the second size
                // once per language.
                QList<QSize> sizes{studio.window->minimumSize()};
                if (look.scheme == AppColorScheme::light)
                    sizes << defaultSize;
                for (const QSize &size : sizes) {
                    studio.window->resize(size);
                    settle();
                    collectFaults(faults, studio.window.get(),
                                  QLatin1String(shot.folder) + QLatin1Char('/') + QLatin1String(shot.name), s, look);
                }
                studio.window->resize(studio.window->minimumSize());
                const QString name = QLatin1String(shot.name) + QLatin1Char('-') + sceneName(s);
                QVERIFY(!Screenshots::save(studio.window.get(), QLatin1String(shot.folder), name, look).isNull());
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
    }

    // Starting a recording with a long transcript on the page leaves the
    // page where it is: the Stop button stays in view.
    void startingARecordingKeepsThePageInPlace()
    {
        Studio studio(Scene::longToken);
        QVERIFY(FlowRig::dictateAndSettle(studio.rig, *studio.flow, kToken));
        studio.show(StudioDestination::dictationLive);
        studio.window->resize(studio.window->minimumSize());
        settle();
        auto *button = studio.window->page()->findChild<QAbstractButton *>(QStringLiteral("dictationButton"));
        QVERIFY(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(studio.flow->state().is(DictationState::Kind::recording));
        settle();
        QScrollArea *scroll = studio.pageScrollArea();
        QCOMPARE(scroll->horizontalScrollBar()->value(), 0);
        const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), qPrintable(LayoutCheck::rectText(shown)));
        QVERIFY2(LayoutCheck::problems(studio.window.get()).isEmpty(),
                 qPrintable(LayoutCheck::problems(studio.window.get()).join(QLatin1Char('\n'))));
    }

    void onboardingWizardIsReachable_data() { addScenes(); }

    void onboardingWizardIsReachable()
    {
        QFETCH(int, scene);
        const Scene s = Scene(scene);
        Stage stage(s);
        QVERIFY(stage.dictate(s));
        ProfileServices services;
        services.microphoneCheck = [] { return false; };
        services.accessibilityReason = [] { return AccessibilityUnavailableReason::waylandSession; };
        QStringList faults;
        for (OnboardingStep step : {OnboardingStep::profile, OnboardingStep::permissions, OnboardingStep::dictationTest}) {
            // The wizard opens at the step the user last reached.
            stage.rig.settings->setHasCompletedOnboarding(false);
            stage.rig.settings->setOnboardingLastStep(step);
            OnboardingWizard wizard(stage.flow.get(), stage.rig.settings.get(), [] {}, services);
            wizard.backdrop()->setElapsedOverride(6.0);
            wizard.resize(wizard.minimumSize());
            for (const Screenshots::Look &look : Screenshots::allLooks) {
                look.applyAppearance();
                stage.rig.settings->setUiLanguage(look.language);
                wizard.show();
                QTRY_VERIFY(wizard.microphone()->known());
                QCOMPARE(wizard.currentStep(), step);
                settle();
                const QString name = QStringLiteral("wizard-") + rawValue(step);
                collectFaults(faults, &wizard, name, s, look);
                if (s == Scene::longToken)
                    QVERIFY(!Screenshots::save(&wizard, QStringLiteral("profile"), name + QStringLiteral("-long-token"), look)
                                 .isNull());
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
    }

    void popupIsReachable_data() { addScenes(); }

    void popupIsReachable()
    {
        QFETCH(int, scene);
        const Scene s = Scene(scene);
        Stage stage(s);
        QVERIFY(stage.dictate(s));
        StudioRouter router;
        MenuBarPopupView::Dependencies deps;
        deps.flowManager = stage.flow.get();
        deps.settings = stage.rig.settings.get();
        deps.router = &router;
        deps.quit = [] {};
        MenuBarPopupView popup(deps);
        popup.move(0, 0);
        QStringList faults;
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            stage.rig.settings->setUiLanguage(look.language);
            popup.show();
            settle();
            QCOMPARE(popup.width(), MenuBarPopupView::popupWidth);
            collectFaults(faults, &popup, QStringLiteral("popup"), s, look);
            if (s == Scene::longToken)
                QVERIFY(!Screenshots::save(&popup, QStringLiteral("shell"), QStringLiteral("popup-long-token"), look).isNull());
            popup.hide();
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(StudioLayoutTest)
#include "tst_studiolayout.moc"
