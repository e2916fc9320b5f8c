#pragma once

#include "dictation/audiocachestore.h"
#include "design/stocktexttranslator.h"
#include "desktop/globalhotkeymanager.h"
#include "dictation/dictationflowmanager.h"
#include "settings/appupdater.h"
#include "shell/menubarpopupview.h"
#include "studio/studiopages.h"
#include "studio/studiorouter.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class MurmoStudioWindow;
class MurmoTrayIcon;
class QMessageBox;
class TrayHostWatch;

// What the application object is made from. Everything left empty is the
// real thing; tests fill in doubles.
struct MurmoAppDependencies
{
    // Completed with the real services where empty.
    DictationFlowDependencies flow;
    // Where `flow` has no key: the key source of the desktop's key watch
    // (default: the platform's).
    GlobalHotkeyManager::SourceFactory keySource;
    // The update configuration (default: this installation's) and backend.
    std::optional<QVariantMap> updateInfo;
    AppUpdater::BackendFactory updateBackend;
    StudioPageFactory pageFactory;
    OnboardingSheetFactory onboardingSheetFactory;
    // The custom avatar's thumbnail for the popup's chip (default: the one
    // the profile stores).
    AvatarThumbnailProvider avatarThumbnail;
    // Whether to have a tray icon at all; it is made once a tray host is
    // there, as `trayHosts` (default: the desktop's) tells.
    bool trayIcon = true;
    std::shared_ptr<TrayHostWatch> trayHosts;
    // The clean exit; default: ends the event loop.
    std::function<void()> quit;
};

// The application object: owns the three long-lived state objects of the
// process (the dictation controller with its settings and history, the
// Studio router, the updater) and hands the same instances to the Studio
// window and the tray popup. It also holds the commands "Settings..."
// (Ctrl+,), "Check for Updates..." and "Quit" (Ctrl+Q), titled in the
// interface language, which the Studio window answers to (Quit also in its
// onboarding sheet) and the tray menu lists.
//
// The Studio window and the popup are made on first use and then kept;
// neither runs anything while hidden.
class MurmoApp : public QObject
{
    Q_OBJECT

public:
    explicit MurmoApp(MurmoAppDependencies dependencies = {}, QObject *parent = nullptr);
    ~MurmoApp() override;

    DictationFlowManager &flowManager() const { return *m_flow; }
    SettingsStore &settings() const { return *m_flow->settings(); }
    StudioRouter &router() { return m_router; }
    AppUpdater &updater() const { return *m_updater; }
    const StockTextTranslator &stockTexts() const { return m_stockTexts; }

    // Null until first opened.
    MurmoStudioWindow *studioWindow() const { return m_studio.get(); }
    MenuBarPopupView *popup() const { return m_popup.get(); }
    // Null until a tray host is there.
    MurmoTrayIcon *trayIcon() const { return m_tray.get(); }
    // Null when there is to be no tray icon.
    TrayHostWatch *trayHosts() const { return m_trayHosts.get(); }
    // The watch of the desktop's global key, which tells when a press is
    // heard; null when the application was given another key.
    GlobalHotkeyManager *keyWatch() const { return m_keyWatch; }

    // What a start shows: the Studio (its onboarding sheet comes along by
    // its own rule) while the onboarding has been neither completed nor
    // skipped, and whenever there is no tray to reach Murmo from; otherwise
    // nothing, and Murmo waits in the tray.
    void showAtLaunch();

    QAction *openStudioCommand() { return &m_openStudio; }
    QAction *settingsCommand() { return &m_settingsCommand; }
    QAction *checkForUpdatesCommand() { return &m_checkForUpdates; }
    QAction *quitCommand() { return &m_quitCommand; }

    // Quitting, once the event loop has ended and before the application
    // object goes: the windows close (a Health probe still waiting is
    // cancelled with its page), the dictation controller shuts down (see
    // DictationFlowManager::shutDown()), and whatever else still runs on a
    // worker ends, while the application can still deliver the events it
    // waits on. Afterwards nothing runs on a worker.
    void shutDown();

    // The open-window action of the router: shows the window scene of the
    // id, making it when it does not exist yet.
    void openWindow(const QString &windowID);
    // A click on the tray icon: shows the popup there, or closes it when it
    // is open (or was closed by that very click).
    void togglePopup(const QRect &iconGeometry);

signals:
    // The Studio window has just been made.
    void studioWindowCreated(MurmoStudioWindow *window);
    // The tray icon has just been made, a tray host being there.
    void trayIconCreated(MurmoTrayIcon *icon);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MurmoStudioWindow *ensureStudio();
    void closeWindows();
    void makeTrayIconOnceAHostIsThere();
    void retitleCommands();
    void tellUpdateResult(const UpdateCheckResult &result);

    MurmoAppDependencies m_deps;
    GlobalHotkeyManager *m_keyWatch = nullptr;
    std::unique_ptr<DictationFlowManager> m_flow;
    StudioRouter m_router;
    std::unique_ptr<AppUpdater> m_updater;
    StockTextTranslator m_stockTexts;
    AudioCacheStore m_audioCache;
    QAction m_openStudio;
    QAction m_settingsCommand;
    QAction m_checkForUpdates;
    QAction m_quitCommand;
    std::unique_ptr<MurmoStudioWindow> m_studio;
    std::unique_ptr<MenuBarPopupView> m_popup;
    std::shared_ptr<TrayHostWatch> m_trayHosts;
    std::unique_ptr<MurmoTrayIcon> m_tray;
    QPointer<QMessageBox> m_updateNotice;
};

// The whole program: makes the application, the application object and the
// real services, runs the event loop and returns its exit status once every
// object of ours has been destroyed in order. `keySource` makes the key
// source of the global key's watch (default: the platform's).
int runMurmo(int argc, char *argv[], GlobalHotkeyManager::SourceFactory keySource = {});

// A write beyond the file-size limit (RLIMIT_FSIZE) fails with EFBIG instead
// of ending the process; runMurmo() sets this up first of all.
void surviveFileSizeLimits();
