#pragma once

// The Studio window as the layout tests meet it: a dictation controller of
// doubles whose history, settings and last dictation hold either ordinary
// texts or a 200-character word without a break in every field that shows
// the user's own text, the window over it, and the pages in sidebar order
// with the folders their pictures go to.

#include "flowrig.h"
#include "layoutcheck.h"
#include "screenshotsupport.h"

#include "design/animatedbackdropview.h"
#include "studio/murmostudiowindow.h"
#include "studio/settingspage.h"
#include "studio/studiohealthview.h"
#include "studio/studiorouter.h"

#include <QScrollArea>
#include <QtTest>

namespace StudioLayoutRig {


// A word with no break opportunity in it, as long as a pasted URL or a run
// of whisper's dashes.
inline const QString kToken = [] {
    QString token;
    while (token.size() < 200)
        token += QStringLiteral("Nebrokenwordwithoutanyspace");
    return token.left(200);
}();

inline const QString kOrdinaryText = QStringLiteral(
    "Buna ziua, trimit raportul saptamanal pana vineri la pranz. Multumesc pentru rabdare.");

enum class Scene { ordinary, longToken };

inline QString sceneName(Scene scene)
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
    UpdateBackendDouble *updates = nullptr;
    std::unique_ptr<AppUpdater> updater;
    std::unique_ptr<MurmoStudioWindow> window;

    explicit Studio(Scene scene) : Stage(scene)
    {
        updater = std::make_unique<AppUpdater>(QVariantMap(), FlowRig::updates(updates));
        StudioWindowDependencies deps;
        deps.flowManager = flow.get();
        deps.settings = rig.settings.get();
        deps.router = &router;
        deps.updater = updater.get();
        window = std::make_unique<MurmoStudioWindow>(std::move(deps));
    }

    void show(StudioDestination destination)
    {
        router.setDestination(destination);
        // The entry picked on the History page; each opening starts without one.
        window->pageContext().historySelection->setSelectedEntryID(focused);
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

inline const Shot kShots[] = {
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

// The page of the shot as a user would see it: the Settings page on the
// shot's tab, the Health page's checks done, the Templates page's template
// applied. False when the page is missing or its checks did not end.
inline bool prepareShot(Studio &studio, const Shot &shot)
{
    QWidget *page = studio.window->page();
    if (!page)
        return false;
    if (auto *settings = qobject_cast<SettingsPage *>(page))
        settings->setCurrentTab(SettingsPage::Tab(shot.settingsTab));
    if (auto *health = qobject_cast<StudioHealthView *>(page)) {
        if (!QTest::qWaitFor([health] { return !health->isRefreshing(); }, 10000))
            return false;
    }
    if (auto *apply = page->findChild<QAbstractButton *>(QStringLiteral("applyButton")))
        apply->click();
    return true;
}

// Lets layouts and posted work run.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

inline QString where(const QString &what, Scene scene, const QSize &size, const Screenshots::Look &look)
{
    return QStringLiteral("%1 %2 at %3×%4, %5")
        .arg(what, sceneName(scene))
        .arg(size.width())
        .arg(size.height())
        .arg(look.name());
}

// Adds what a user could not reach in `root`, named with where it was seen.
inline void collectFaults(QStringList &faults, QWidget *root, const QString &what, Scene scene, const Screenshots::Look &look)
{
    for (const QString &fault : LayoutCheck::problems(root))
        faults << where(what, scene, root->size(), look) + QStringLiteral(": ") + fault;
}

inline void addScenes()
{
    QTest::addColumn<int>("scene");
    QTest::newRow("ordinary") << int(Scene::ordinary);
    QTest::newRow("long token") << int(Scene::longToken);
}

} // namespace StudioLayoutRig
