#include "shell/murmoapp.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "common/murmologging.h"
#include "dictation/dictationflowmanager.h"
#include "settings/settingsstore.h"
#include "shell/dictationservices.h"
#include "shell/trayicon.h"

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

// Our own lines read "Murmo: <message>" whatever subsystem wrote them (its
// category still filters them); lines of Qt and the libraries keep their
// category as the prefix.
void printLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "";
    const bool ours = std::strncmp(category, "murmo.", 6) == 0;
    const QByteArray line = (ours ? QByteArrayLiteral("Murmo: ")
                             : (*category && std::strcmp(category, "default") != 0)
                                 ? QByteArray(category) + ": "
                                 : QByteArray())
        + message.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    if (type == QtFatalMsg)
        std::abort();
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
    qCInfo(lcShell).noquote() << QStringLiteral("whisper-cli %1; model %2")
                             .arg(describe(settings.whisperBinaryPath(), binary.isFile() && binary.isExecutable()),
                                  describe(settings.modelPath(), model.isFile() && model.isReadable()));
}

} // namespace

// The whole program: every object, the application last, is destroyed in
// order when this returns.
int runMurmo(int argc, char *argv[])
{
    chooseHeadlessPlatformWhenThereIsNoDisplay();
    qInstallMessageHandler(printLogLine);

    QApplication app(argc, argv);
    // No organisation name: the data folder is ~/.local/share/Murmo itself.
    QApplication::setApplicationName(QStringLiteral("Murmo"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    DictationFlowDependencies dependencies;
    completeDictationFlowDependencies(dependencies);
    DictationFlowManager flow(std::move(dependencies));
    // Appearance is the application's, not the dictation's: the palette
    // follows the setting from the first paint on.
    followAppearance(*flow.settings());
    logTranscriptionTools(*flow.settings());
    const auto tray = makeTrayIcon(flow);

    qCInfo(lcShell).noquote() << QStringLiteral("ready; hold Right Alt to dictate%1%2")
                             .arg(flow.accessibilityGranted()
                                      ? QString()
                                      : QStringLiteral(" (global key unavailable in this session)"),
                                  QSystemTrayIcon::isSystemTrayAvailable() ? QString()
                                  : tray ? QStringLiteral("; no system tray yet")
                                         : QStringLiteral("; no system tray"));
    const int status = app.exec();
    // Before anything else goes down: history.json holds the last dictation.
    flow.history()->flush();
    return status;
}

