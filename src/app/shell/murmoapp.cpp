#include "shell/murmoapp.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "common/murmologging.h"
#include "common/workers.h"
#include "desktop/globalhotkeymanager.h"
#include "design/murmoappstyle.h"
#include "history/historydates.h"
#include "platform/platformfactory.h"
#include "platform/trayhostwatch.h"
#include "profile/profileavatarimageloader.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "shell/appicon.h"
#include "shell/dictationservices.h"
#include "shell/murmotrayicon.h"
#include "shell/singleinstance.h"
#include "studio/murmostudiowindow.h"

MurmoApp::MurmoApp(MurmoAppDependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.quit)
        m_deps.quit = [] { QCoreApplication::quit(); };
    if (!m_deps.avatarThumbnail)
        m_deps.avatarThumbnail = [](SettingsStore &settings) { return ProfileAvatarImageLoader::thumbnailImage(settings); };

    if (!m_deps.flow.hotkey)
        m_deps.flow.hotkey = makeSystemDictationHotkey(&m_keyWatch, m_deps.keySource);
    completeDictationFlowDependencies(m_deps.flow);
    m_flow = std::make_unique<DictationFlowManager>(std::move(m_deps.flow));
    // Appearance is the application's, not the dictation's: the palette
    // follows the setting from the first paint on.
    followAppearance(*m_flow->settings());
    m_router.setOpenWindowAction([this](const QString &windowID) { openWindow(windowID); });
    m_updater = std::make_unique<AppUpdater>(m_deps.updateInfo ? *m_deps.updateInfo
                                                                : UpdateConfiguration::applicationInfo(),
                                             m_deps.updateBackend);

    // "Settings..." and "Check for Updates..." are the application's menu
    // commands; the Studio window answers to their keys and the tray menu
    // lists them. Ctrl+, is spelled out: the standard Preferences key is not
    // that on Linux.
    m_settingsCommand.setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    m_settingsCommand.setShortcutContext(Qt::WindowShortcut);
    m_quitCommand.setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_quitCommand.setShortcutContext(Qt::WindowShortcut);
    connect(&m_openStudio, &QAction::triggered, this, [this] { m_router.open(StudioDestination::commandCenter); });
    connect(&m_settingsCommand, &QAction::triggered, this, [this] { m_router.open(StudioDestination::settings); });
    connect(&m_checkForUpdates, &QAction::triggered, m_updater.get(), &AppUpdater::checkForUpdates);
    connect(&m_quitCommand, &QAction::triggered, this, [this] { m_deps.quit(); });
    m_checkForUpdates.setEnabled(m_updater->canCheckForUpdates());
    connect(m_updater.get(), &AppUpdater::canCheckForUpdatesChanged, &m_checkForUpdates, &QAction::setEnabled);
    connect(m_updater.get(), &AppUpdater::updateCheckFinished, this, &MurmoApp::tellUpdateResult);
    connect(m_flow->settings(), &SettingsStore::uiLanguageChanged, this, &MurmoApp::retitleCommands);
    retitleCommands();

    if (m_deps.trayIcon) {
        m_trayHosts = m_deps.trayHosts ? m_deps.trayHosts : std::shared_ptr<TrayHostWatch>(PlatformFactory::trayHostWatch());
        connect(m_trayHosts.get(), &TrayHostWatch::availableChanged, this, &MurmoApp::makeTrayIconOnceAHostIsThere);
        makeTrayIconOnceAHostIsThere();
    }
}

void MurmoApp::makeTrayIconOnceAHostIsThere()
{
    // Once made, the icon stays: Qt puts it back into a tray that restarts.
    if (m_tray || !m_trayHosts->isAvailable())
        return;
    m_tray = std::make_unique<MurmoTrayIcon>(
        m_flow.get(), QList<QAction *>{&m_openStudio, &m_settingsCommand, &m_checkForUpdates, nullptr, &m_quitCommand});
    connect(m_tray.get(), &MurmoTrayIcon::popupRequested, this, &MurmoApp::togglePopup);
    emit trayIconCreated(m_tray.get());
}

void MurmoApp::showAtLaunch()
{
    const SettingsStore &store = settings();
    const bool onboardingUntouched = !store.hasCompletedOnboarding() && !store.onboardingSkippedAt();
    if (onboardingUntouched || !m_tray)
        m_router.open(m_router.destination());
}

MurmoApp::~MurmoApp()
{
    closeWindows();
}

void MurmoApp::closeWindows()
{
    // What shows the objects goes before them.
    delete m_updateNotice;
    m_tray.reset();
    m_popup.reset();
    m_studio.reset();
}

void MurmoApp::shutDown()
{
    closeWindows();
    m_flow->shutDown();
    // Left to the application object's destructor, this wait would never
    // end for a worker in an event loop of its own: that loop no longer
    // receives anything once the object is being destroyed.
    QThreadPool::globalInstance()->waitForDone();
}

void MurmoApp::retitleCommands()
{
    const AppLanguage language = m_flow->settings()->uiLanguage();
    m_stockTexts.setLanguage(language);
    m_openStudio.setText(L10n::text(L10n::Key::menuBarOpenStudio, language));
    m_settingsCommand.setText(L10n::text(L10n::Key::menuBarSettings, language));
    m_checkForUpdates.setText(L10n::text(L10n::Key::menuBarCheckForUpdates, language));
    m_quitCommand.setText(L10n::text(L10n::Key::menuBarQuit, language));
}

MurmoStudioWindow *MurmoApp::ensureStudio()
{
    if (m_studio)
        return m_studio.get();
    StudioWindowDependencies deps;
    deps.flowManager = m_flow.get();
    deps.settings = m_flow->settings();
    deps.router = &m_router;
    deps.updater = m_updater.get();
    deps.audioCache = &m_audioCache;
    deps.pageFactory = m_deps.pageFactory;
    deps.onboardingSheetFactory = m_deps.onboardingSheetFactory;
    m_studio = std::make_unique<MurmoStudioWindow>(std::move(deps));
    m_studio->addAction(&m_settingsCommand);
    m_studio->addAction(&m_quitCommand);
    // The onboarding sheet is a window of its own that blocks the Studio's
    // keys while it is up, and without a tray it is all a first start shows:
    // Ctrl+Q quits from it too, the same command as in the Studio.
    connect(m_studio.get(), &MurmoStudioWindow::isShowingOnboardingChanged, this, [this](bool showing) {
        if (QDialog *sheet = showing ? m_studio->onboardingSheet() : nullptr)
            sheet->addAction(&m_quitCommand);
    });
    m_studio->installEventFilter(this);
    emit studioWindowCreated(m_studio.get());
    return m_studio.get();
}

bool MurmoApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_studio.get() && !event->spontaneous()) {
        // The History dates' formatters load their locale's data: made on a
        // worker while the Studio opens, not in the History page's first
        // frame, and let go with the pages once it closes.
        if (event->type() == QEvent::Show) {
            // Closed again before they were made: they go once made.
            Workers::run(QThreadPool::globalInstance(), this, [] { HistoryDates::prepare(); },
                         [this] {
                             if (!m_studio || !m_studio->isVisible())
                                 HistoryDates::release();
                         });
        } else if (event->type() == QEvent::Hide) {
            HistoryDates::release();
        }
    }
    return QObject::eventFilter(watched, event);
}

void MurmoApp::openWindow(const QString &windowID)
{
    if (windowID != MurmoWindowID::studio)
        return;
    MurmoStudioWindow *window = ensureStudio();
    if (!window->isVisible())
        window->show();
}

void MurmoApp::togglePopup(const QRect &iconGeometry)
{
    if (m_popup && m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    if (m_popup && m_popup->justClosed())
        return;
    if (!m_popup) {
        MenuBarPopupView::Dependencies deps;
        deps.flowManager = m_flow.get();
        deps.settings = m_flow->settings();
        deps.router = &m_router;
        deps.updater = m_updater.get();
        deps.avatarThumbnail = m_deps.avatarThumbnail;
        deps.quit = m_deps.quit;
        m_popup = std::make_unique<MenuBarPopupView>(std::move(deps));
    }
    m_popup->showAt(iconGeometry);
}

void MurmoApp::tellUpdateResult(const UpdateCheckResult &result)
{
    const AppLanguage language = m_flow->settings()->uiLanguage();
    auto text = [language](L10n::Key key) { return L10n::text(key, language); };
    const QString installed = text(L10n::Key::shellUpdateInstalledVersion) + QStringLiteral(": ") + result.currentVersion;
    QString headline;
    QString details;
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
        headline = text(L10n::Key::shellUpdateUpToDate);
        details = installed;
        break;
    case UpdateCheckResult::Kind::updateAvailable:
        headline = text(L10n::Key::shellUpdateAvailable);
        details = text(L10n::Key::shellUpdateNewestVersion) + QStringLiteral(": ") + result.latestVersion
            + QLatin1Char('\n') + installed;
        break;
    case UpdateCheckResult::Kind::failed:
        headline = text(L10n::Key::shellUpdateCheckFailed);
        details = result.errorDescription;
        icon = QMessageBox::Warning;
        break;
    }
    delete m_updateNotice;
    QWidget *parent = m_studio && m_studio->isVisible() ? m_studio.get() : nullptr;
    // What the feed says is shown as plain text, never interpreted.
    auto *notice = new QMessageBox(icon, QStringLiteral("Murmo"), headline, QMessageBox::Ok, parent);
    notice->setTextFormat(Qt::PlainText);
    notice->setInformativeText(details.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setWindowModality(Qt::NonModal);
    m_updateNotice = notice;
    notice->show();
}

namespace {

// With no display to talk to, Qt would abort before main() can do anything;
// the dictation pipeline still runs (without the global key) on the offscreen
// platform.
void chooseHeadlessPlatformWhenThereIsNoDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void printLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Set from the moment the application object is made until its event loop
// has ended.
MurmoApp *g_runningApp = nullptr;

// Ends the process at once, keeping the dictation as a quit keeps it, with
// the line "<why>; quitting": for an end that Qt or Xlib is about to make
// with exit(), which runs the libraries' static and thread-local
// destructors while Murmo's threads still work, losing the dictation in
// flight. On the main thread, with everything still standing; without the
// teardown, as main() ends. Returns only when there is no running
// application to keep anything of.
void endKeepingTheDictation(const char *why)
{
    static bool ending = false;
    if (!g_runningApp || ending || QThread::currentThread() != qApp->thread())
        return;
    ending = true;
    // Qt's own guard sends what is logged inside its message handler
    // straight to standard error; our line keeps its usual form.
    const QMessageLogContext context(nullptr, 0, nullptr, lcShell().categoryName());
    printLogLine(QtWarningMsg, context, QStringLiteral("%1; quitting").arg(QLatin1String(why)));
    DictationFlowManager &flow = g_runningApp->flowManager();
    flow.shutDown();
    flow.history()->flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

// Qt ends the process with exit(1) as soon as it finds its connection to the
// X server broken (the server was killed, or ended with the session): from
// the middle of its event loop. Right before, it says so in a warning of its
// default category: the last moment at which everything still stands. There,
// seen on the main thread with Qt's own connection broken, Murmo ends as a
// quit ends it. The same words from anywhere else, or another connection
// that breaks, change nothing.
void endIfTheDisplayIsLost()
{
    if (g_runningApp && QThread::currentThread() == qApp->thread() && PlatformFactory::applicationDisplayBroken())
        endKeepingTheDictation("the X server went away");
}

// That warning must reach us whatever the user's logging rules say (a
// QT_LOGGING_RULES or qtlogging.ini that turns warnings off would drop it
// before any handler): the rules still decide which of Qt's warnings are
// written, but the default category's all come to the handler.
QLoggingCategory::CategoryFilter g_rulesFilter = nullptr;
std::atomic<bool> g_qtWarningsWritten{true};

bool isQtsDefaultCategory(const char *category)
{
    return category && std::strcmp(category, "default") == 0;
}

void hearQtsWarnings(QLoggingCategory *category)
{
    if (g_rulesFilter)
        g_rulesFilter(category);
    if (!isQtsDefaultCategory(category->categoryName()))
        return;
    g_qtWarningsWritten = category->isWarningEnabled();
    category->setEnabled(QtWarningMsg, true);
}

// Our own lines read "Murmo: <message>" whatever subsystem wrote them (its
// category still filters them); lines of Qt and the libraries keep their
// category as the prefix.
void printLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "";
    const bool ours = std::strncmp(category, "murmo.", 6) == 0;
    const bool qtsWarning = type == QtWarningMsg && isQtsDefaultCategory(context.category);
    if (!qtsWarning || g_qtWarningsWritten) {
        const QByteArray line = (ours ? QByteArrayLiteral("Murmo: ")
                                 : (*category && !isQtsDefaultCategory(category))
                                     ? QByteArray(category) + ": "
                                     : QByteArray())
            + message.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    if (type == QtFatalMsg)
        std::abort();
    if (qtsWarning)
        endIfTheDisplayIsLost();
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed, the session ended) end
// the event loop, so a recording in progress is completed and every service
// is shut down in order. A SIGHUP that was ignored at the start (nohup)
// stays ignored.
int g_signalPipe[2] = {-1, -1};

void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(g_signalPipe[0], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangUp = {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
}

// One line on where the transcription tools were found; only their paths.
void logTranscriptionTools(const SettingsStore &settings)
{
    auto describe = [](const QString &path, bool usable) {
        if (path.isEmpty())
            return QStringLiteral("not set");
        return usable ? QStringLiteral("found at %1").arg(path) : QStringLiteral("missing (looked at %1)").arg(path);
    };
    const QFileInfo binary(settings.whisperBinaryPath());
    const QFileInfo model(settings.modelPath());
    qCInfo(lcShell).noquote() << QStringLiteral("whisper-cli %1; model %2")
                             .arg(describe(settings.whisperBinaryPath(), binary.isFile() && binary.isExecutable()),
                                  describe(settings.modelPath(), model.isFile() && model.isReadable()));
}

// "ready" is said once a press of Right Alt is heard: the key's watch
// begins with the dictation controller's set-up, on the event loop's first
// turn, and is in place some time later (on a busy desktop, a second or
// more). A press before that is not heard, and the controller says so.
void sayReadyOnceAPressIsHeard(MurmoApp &murmo)
{
    const bool keyAvailable = murmo.flowManager().accessibilityGranted();
    const auto sayReady = [&murmo, keyAvailable] {
        const bool tray = murmo.trayIcon() != nullptr;
        const bool trayMayCome = murmo.trayHosts() && murmo.trayHosts()->canAppear();
        qCInfo(lcShell).noquote() << QStringLiteral("ready; hold Right Alt to dictate%1%2")
                                 .arg(keyAvailable ? QString() : QStringLiteral(" (global key unavailable in this session)"),
                                      tray          ? QString()
                                      : trayMayCome ? QStringLiteral("; no system tray yet: the Studio stays open, and "
                                                                     "the icon comes when a tray starts")
                                                    : QStringLiteral("; no system tray"));
    };
    GlobalHotkeyManager *watch = murmo.keyWatch();
    if (!keyAvailable || !watch || watch->isListening()) {
        sayReady();
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(watch, &GlobalHotkeyManager::listeningChanged, &murmo, [once, sayReady](bool listening) {
        if (!listening)
            return;
        QObject::disconnect(*once);
        sayReady();
    });
}

} // namespace

// Under a file-size limit (RLIMIT_FSIZE) a write that crosses it raises
// SIGXFSZ, whose default action ends the process: in the middle of a history
// save, losing the dictation, or already at start, when libpulse sizes its
// shared memory pool. With the signal caught the write fails with EFBIG
// instead: the save's own failure path keeps the old file and the entry in
// memory, and libpulse goes on without shared memory. A handler that does nothing rather than SIG_IGN: an
// ignored signal stays ignored across exec, and whisper-cli and the other
// programs Murmo starts keep the default.
void surviveFileSizeLimits()
{
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

// The whole program: every object, the application last, is destroyed in
// order when this returns.
int runMurmo(int argc, char *argv[], GlobalHotkeyManager::SourceFactory keySource)
{
    surviveFileSizeLimits();
    chooseHeadlessPlatformWhenThereIsNoDisplay();
    qInstallMessageHandler(printLogLine);
    // The rules set below, and those Qt reads from the environment and
    // qtlogging.ini, go through both filters.
    g_rulesFilter = QLoggingCategory::installFilter(hearQtsWarnings);
    // Our debug lines (which page the Studio shows, …) are for tests and
    // bug hunts: QT_LOGGING_RULES="murmo.studio.debug=true" brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("murmo.*.debug=false"));

    QApplication app(argc, argv);
    // A library's X connection that breaks, where Xlib would end the
    // process with it (see PlatformFactory).
    PlatformFactory::setX11ConnectionLossEnd([] {
        endKeepingTheDictation("an X connection that a library opened inside Murmo broke, and Xlib ends the "
                               "process with it");
    });
    // No organisation name: the data folder is ~/.local/share/Murmo itself.
    QApplication::setApplicationName(QStringLiteral("Murmo"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Ties our windows to the menu entry murmo.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("murmo"));

    // A second start (the application menu clicked again) opens the Studio of
    // the Murmo already running instead of listening for the key twice.
    SingleInstance instance;
    switch (instance.start()) {
    case SingleInstance::Start::first:
        break;
    case SingleInstance::Start::handedOver:
        qCInfo(lcShell) << "already running; asked it to open the Studio";
        return 0;
    case SingleInstance::Start::noAnswer:
        qCWarning(lcShell) << "already running, but it did not answer; not starting a second Murmo";
        return 1;
    }
    quitOnTerminationSignals(app);
    applyAppIcon();
    // Stock widgets (picker lists, menus, alerts, the file dialog, scroll
    // bars, tool tips) in Murmo's palette from the first one on.
    MurmoAppStyle::install();

    MurmoAppDependencies dependencies;
    dependencies.keySource = std::move(keySource);
    MurmoApp murmo(std::move(dependencies));
    g_runningApp = &murmo;
    // The Studio comes forward on the page it was left on.
    instance.listen([&murmo] { murmo.router().open(murmo.router().destination()); });
    logTranscriptionTools(murmo.settings());
    QObject::connect(&murmo, &MurmoApp::trayIconCreated, &murmo,
                     [] { qCInfo(lcShell) << "a system tray is there now, and the icon in it"; });

    // After the dictation controller's set-up, queued when it was made: the
    // key's watch then makes its connection while the Studio is built.
    QMetaObject::invokeMethod(&murmo, &MurmoApp::showAtLaunch, Qt::QueuedConnection);
    sayReadyOnceAPressIsHeard(murmo);
    const int status = app.exec();
    g_runningApp = nullptr;
    murmo.shutDown();
    // Before anything else goes down: history.json holds the last dictation.
    murmo.flowManager().history()->flush();
    return status;
}
