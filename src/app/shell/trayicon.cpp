/*
 * Builds the tray entry and a single menu, then a refresh lambda that rewrites every text, icon
 * and visibility from the flow manager's state, last transcript, accessibility flag and interface
 * language. refresh runs once before the icon is shown and again on each of the four change
 * signals; the actions keep no state of their own between runs. The menu has no parent and is
 * deleted when the tray icon is destroyed.
 */
#include "shell/trayicon.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

#include "design/murmosymbols.h"
#include "dictation/dictationflowmanager.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

namespace {

// E.g. "A & B" becomes "A && B", which the menu shows as "A & B" with no underlined mnemonic.
QString menuText(QString text)
{
    // One line, and "&" is a letter, not a keyboard accelerator.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An error can carry the tail of whisper-cli's own log: shown as one line,
// cut to what a tooltip or a menu can hold.
QString shortLine(const QString &text, const QFontMetrics &metrics, int width)
{
    // simplified() turns runs of whitespace, newlines included, into single spaces before the text
    // is cut with "…" to the given pixel width.
    return metrics.elidedText(text.simplified(), Qt::ElideRight, width);
}

} // namespace

std::unique_ptr<QSystemTrayIcon> makeTrayIcon(DictationFlowManager &flow)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() && QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;

    auto tray = std::make_unique<QSystemTrayIcon>();
    // No parent: the destroyed connection below ends the menu's life with the tray icon.
    auto *menu = new QMenu;
    QObject::connect(tray.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    // Disabled actions serve as plain labels; their texts are set by refresh.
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
    // The transcript is read at click time, not when the menu was last filled.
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

    // Captured actions belong to the menu, which lives as long as the tray icon, and each
    // connection of refresh has the tray icon as its context.
    auto refresh = [&flow, tray = tray.get(), menu, stateItem, accessibilityItem, grant, transcriptSection,
                    transcriptItem, copy, quit] {
        const AppLanguage language = flow.settings()->uiLanguage();
        const DictationState state = flow.state();
        QString stateText = L10n::dictationStateLabel(state, language);
        // E.g. the label followed by ": " and the error's message; an error without a message
        // shows the label alone.
        if (state.isError() && !state.message().isEmpty())
            stateText += QStringLiteral(": ") + state.message();
        // Shown for as long as the error state lasts: the tooltip and the
        // icon change only with the state.
        const QFontMetrics metrics(menu->font());
        // Measured with the menu's font: 480 px for the tooltip, 320 px for the menu's state line.
        tray->setToolTip(shortLine(L10n::text(L10n::Key::menuBarTitle, language) + QStringLiteral(" — ") + stateText,
                                   metrics, 480));
        stateItem->setText(menuText(shortLine(stateText, metrics, 320)));

        // Recording shows a microphone, any error a warning triangle, every other state the
        // waveform.
        const char *symbol = state.is(DictationState::Kind::recording) ? "mic.fill"
                             : state.isError()                         ? "exclamationmark.triangle.fill"
                                                                       : "waveform.circle.fill";
        // Tinted with the palette's text colour as it is when refresh runs.
        tray->setIcon(MurmoSymbols::icon(QString::fromLatin1(symbol),
                                         QGuiApplication::palette().color(QPalette::WindowText)));

        // The warning and its grant action are shown only while access is missing.
        const bool granted = flow.accessibilityGranted();
        accessibilityItem->setVisible(!granted);
        accessibilityItem->setText(L10n::text(L10n::Key::menuBarAccessibilityRequired, language));
        grant->setVisible(!granted);
        grant->setText(L10n::text(L10n::Key::menuBarGrant, language));

        const QString transcript = flow.lastTranscript();
        // The section, the transcript line and Copy hide together when there is no transcript.
        transcriptSection->setVisible(!transcript.isEmpty());
        transcriptSection->setText(L10n::text(L10n::Key::menuBarLastTranscript, language));
        transcriptItem->setVisible(!transcript.isEmpty());
        transcriptItem->setText(
            menuText(QFontMetrics(menu->font()).elidedText(transcript.simplified(), Qt::ElideRight, 320)));
        copy->setVisible(!transcript.isEmpty());
        copy->setText(L10n::text(L10n::Key::menuBarCopy, language));
        quit->setText(L10n::text(L10n::Key::menuBarQuit, language));
    };
    // Each signal reruns the whole refresh, not just the part it concerns.
    QObject::connect(&flow, &DictationFlowManager::stateChanged, tray.get(), refresh);
    QObject::connect(&flow, &DictationFlowManager::lastTranscriptChanged, tray.get(), refresh);
    QObject::connect(&flow, &DictationFlowManager::accessibilityGrantedChanged, tray.get(), refresh);
    QObject::connect(flow.settings(), &SettingsStore::uiLanguageChanged, tray.get(), refresh);
    // Filled once before show(), so the entry never appears empty.
    refresh();
    tray->show();
    return tray;
}

