#include "shell/murmotrayicon.h"

#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/systemcolorscheme.h"
#include "dictation/dictationflowmanager.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "shell/popupwidgets.h"

#include <QAction>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

QString menuText(QString text)
{
    // One line, and "&" is a letter, not a keyboard accelerator.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

MurmoTrayIcon::MurmoTrayIcon(DictationFlowManager *flow, const QList<QAction *> &menuActions, QObject *parent)
    : QObject(parent), m_flow(flow), m_menu(std::make_unique<QMenu>()), m_icon(std::make_unique<QSystemTrayIcon>())
{
    m_stateLine = m_menu->addAction(QString());
    m_stateLine->setEnabled(false);
    m_menu->addSeparator();
    for (QAction *action : menuActions) {
        if (action)
            m_menu->addAction(action);
        else
            m_menu->addSeparator();
    }
    m_icon->setContextMenu(m_menu.get());

    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit popupRequested(m_icon->geometry());
    });
    connect(m_flow, &DictationFlowManager::stateChanged, this, &MurmoTrayIcon::refresh);
    connect(m_flow->settings(), &SettingsStore::uiLanguageChanged, this, &MurmoTrayIcon::refresh);
    if (SystemColorScheme *system = SystemColorScheme::ensureStarted())
        connect(system, &SystemColorScheme::colorSchemeChanged, this, &MurmoTrayIcon::refresh);
    refresh();
    m_icon->show();
}

MurmoTrayIcon::~MurmoTrayIcon()
{
    // The icon refers to its menu; it goes first.
    m_icon.reset();
}

void MurmoTrayIcon::refresh()
{
    const AppLanguage language = m_flow->settings()->uiLanguage();
    const DictationState state = m_flow->state();
    QString stateText = L10n::dictationStateLabel(state, language);
    if (state.isError() && !state.message().isEmpty())
        stateText += QStringLiteral(": ") + state.message();
    // An error can carry the tail of whisper-cli's own log: shown as one
    // line, cut to what a tooltip or a menu can hold, for as long as the
    // error state lasts.
    const QFontMetrics metrics(m_menu->font());
    auto oneLine = [&](const QString &text, int width) {
        return metrics.elidedText(text.simplified(), Qt::ElideRight, width);
    };
    m_icon->setToolTip(oneLine(L10n::text(L10n::Key::menuBarTitle, language) + QStringLiteral(" \u2014 ") + stateText, 480));
    m_stateLine->setText(menuText(oneLine(stateText, 320)));

    const QColor tint = popupBadgeLook(state).color.resolved(MurmoPalette::systemColorScheme());
    if (tint == m_tint)
        return;
    m_tint = tint;
    m_icon->setIcon(MurmoSymbols::icon(QStringLiteral("waveform.circle.fill"), tint));
}
