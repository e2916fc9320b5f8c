#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QPalette>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "dictationflowmanager.h"
#include "l10n.h"
#include "murmosymbols.h"
#include "settingsstore.h"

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

// SIGINT and SIGTERM end the event loop, so a recording in progress is
// completed and every service is shut down in order.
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
    qInfo().noquote() << QStringLiteral("Murmo: whisper-cli %1; model %2")
                             .arg(describe(settings.whisperBinaryPath(), binary.isFile() && binary.isExecutable()),
                                  describe(settings.modelPath(), model.isFile() && model.isReadable()));
}

QString menuText(QString text)
{
    // One line, and "&" is a letter, not a keyboard accelerator.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A small tray entry: the state, the last transcript with a way to copy it,
// the accessibility warning, and Quit. On X11 Qt shows it as soon as a tray
// host appears, also one that starts after the app; without X11 it is made
// only when a tray is there.
std::unique_ptr<QSystemTrayIcon> makeTrayIcon(DictationFlowManager &flow)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() && QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;

    auto tray = std::make_unique<QSystemTrayIcon>();
    auto *menu = new QMenu;
    QObject::connect(tray.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    QAction *stateItem = menu->addAction(QString());
    stateItem->setEnabled(false);
    QAction *accessibilityItem = menu->addAction(QString());
    accessibilityItem->setEnabled(false);
    QAction *grant = menu->addAction(QString());
    QObject::connect(grant, &QAction::triggered, &flow, &DictationFlowManager::requestAccessibility);
    QAction *transcriptSection = menu->addSection(QString());
    QAction *transcriptItem = menu->addAction(QString());
    transcriptItem->setEnabled(false);
    QAction *copy = menu->addAction(QString());
    QObject::connect(copy, &QAction::triggered, &flow,
                     [&flow] { QGuiApplication::clipboard()->setText(flow.lastTranscript()); });
    menu->addSeparator();
    QAction *quit = menu->addAction(QString());
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    tray->setContextMenu(menu);
    // Many trays open nothing on a left click: show the same menu there.
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, menu, [menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            menu->popup(QCursor::pos());
    });

    auto refresh = [&flow, tray = tray.get(), menu, stateItem, accessibilityItem, grant, transcriptSection,
                    transcriptItem, copy, quit] {
        const AppLanguage language = flow.settings()->uiLanguage();
        const DictationState state = flow.state();
        QString stateText = L10n::dictationStateLabel(state, language);
        if (state.isError() && !state.message().isEmpty())
            stateText += QStringLiteral(": ") + state.message();
        tray->setToolTip(L10n::text(L10n::Key::menuBarTitle, language) + QStringLiteral(" — ") + stateText);
        stateItem->setText(menuText(stateText));

        const char *symbol = state.is(DictationState::Kind::recording) ? "mic.fill"
                             : state.isError()                         ? "exclamationmark.triangle.fill"
                                                                       : "waveform.circle.fill";
        tray->setIcon(MurmoSymbols::icon(QString::fromLatin1(symbol),
                                         QGuiApplication::palette().color(QPalette::WindowText)));

        const bool granted = flow.accessibilityGranted();
        accessibilityItem->setVisible(!granted);
        accessibilityItem->setText(L10n::text(L10n::Key::menuBarAccessibilityRequired, language));
        grant->setVisible(!granted);
        grant->setText(L10n::text(L10n::Key::menuBarGrant, language));

        const QString transcript = flow.lastTranscript();
        transcriptSection->setVisible(!transcript.isEmpty());
        transcriptSection->setText(L10n::text(L10n::Key::menuBarLastTranscript, language));
        transcriptItem->setVisible(!transcript.isEmpty());
        transcriptItem->setText(
            menuText(QFontMetrics(menu->font()).elidedText(transcript.simplified(), Qt::ElideRight, 320)));
        copy->setVisible(!transcript.isEmpty());
        copy->setText(L10n::text(L10n::Key::menuBarCopy, language));
        quit->setText(L10n::text(L10n::Key::menuBarQuit, language));
    };
    QObject::connect(&flow, &DictationFlowManager::stateChanged, tray.get(), refresh);
    QObject::connect(&flow, &DictationFlowManager::lastTranscriptChanged, tray.get(), refresh);
    QObject::connect(&flow, &DictationFlowManager::accessibilityGrantedChanged, tray.get(), refresh);
    QObject::connect(flow.settings(), &SettingsStore::uiLanguageChanged, tray.get(), refresh);
    refresh();
    tray->show();
    return tray;
}

// The whole program: every object, the application last, is destroyed in
// order when this returns.
int run(int argc, char *argv[])
{
    chooseHeadlessPlatformWhenThereIsNoDisplay();

    QApplication app(argc, argv);
    // No organisation name: the data folder is ~/.local/share/Murmo itself.
    QApplication::setApplicationName(QStringLiteral("Murmo"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    DictationFlowManager flow;
    logTranscriptionTools(*flow.settings());
    const auto tray = makeTrayIcon(flow);

    qInfo().noquote() << QStringLiteral("Murmo: ready; hold Right Alt to dictate%1%2")
                             .arg(flow.accessibilityGranted()
                                      ? QString()
                                      : QStringLiteral(" (global key unavailable in this session)"),
                                  QSystemTrayIcon::isSystemTrayAvailable() ? QString()
                                  : tray ? QStringLiteral("; no system tray yet")
                                         : QStringLiteral("; no system tray"));
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    const int status = run(argc, argv);
    // Qt 6.4's PulseAudio backend closes its server connection from a static
    // destructor while its own mainloop thread still runs, and now and then
    // crashes or aborts inside libpulse at that point. Everything of ours has
    // ended cleanly by now, so the process leaves without the libraries'
    // static teardown.
    std::fflush(nullptr);
    std::_Exit(status);
}
