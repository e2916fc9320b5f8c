#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

#include <memory>

#include "dictationflowmanager.h"
#include "l10n.h"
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

// A small tray entry: the state as tooltip and a way to quit. Only made when
// a tray host is there to show it.
std::unique_ptr<QSystemTrayIcon> makeTrayIcon(DictationFlowManager &flow)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    auto tray = std::make_unique<QSystemTrayIcon>(QApplication::style()->standardIcon(QStyle::SP_MediaVolume));
    auto *menu = new QMenu;
    QObject::connect(tray.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    QAction *quit = menu->addAction(L10n::text(L10n::Key::menuBarQuit, flow.settings()->uiLanguage()));
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    tray->setContextMenu(menu);

    auto refresh = [&flow, tray = tray.get(), quit] {
        const AppLanguage language = flow.settings()->uiLanguage();
        tray->setToolTip(L10n::text(L10n::Key::appTitle, language) + QStringLiteral(" — ")
                         + L10n::dictationStateLabel(flow.state(), language));
        quit->setText(L10n::text(L10n::Key::menuBarQuit, language));
    };
    QObject::connect(&flow, &DictationFlowManager::stateChanged, tray.get(), refresh);
    QObject::connect(flow.settings(), &SettingsStore::uiLanguageChanged, tray.get(), refresh);
    refresh();
    tray->show();
    return tray;
}

} // namespace

int main(int argc, char *argv[])
{
    chooseHeadlessPlatformWhenThereIsNoDisplay();

    QApplication app(argc, argv);
    // No organisation name: the data folder is ~/.local/share/Murmo itself.
    QApplication::setApplicationName(QStringLiteral("Murmo"));
    QApplication::setQuitOnLastWindowClosed(false);

    DictationFlowManager flow;
    const auto tray = makeTrayIcon(flow);

    qInfo().noquote() << QStringLiteral("Murmo: ready; hold Right Alt to dictate%1")
                             .arg(flow.accessibilityGranted() ? QString()
                                                              : QStringLiteral(" (global key unavailable in this session)"));
    return app.exec();
}
