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
#include <QPainter>
#include <QSystemTrayIcon>

#include <cmath>

namespace {

// WCAG's relative luminance of an opaque colour.
double luminance(const QColor &color)
{
    const auto linear = [](float c) { return c <= 0.04045f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The symbol in the state's tint with a rim of the opposite lightness, which
// also fills its bars. The panel's colour is not the application's
// appearance (a dark theme's light icon can sit on a light panel, and the
// other way round): one of the two tones always stands out from it.
QIcon trayIcon(const QColor &tint)
{
    const QColor dark = MurmoPalette::ink().dark();
    const QColor light = MurmoPalette::ink().light();
    const QColor rim = contrast(tint, dark) >= contrast(tint, light) ? dark : light;
    QIcon icon;
    for (int side : { 16, 22, 24, 32, 48, 64 }) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(image.rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(rim);
        painter.drawEllipse(disc);
        painter.drawImage(disc, MurmoSymbols::image(QStringLiteral("waveform.circle.fill"), side, tint));
        const double width = std::max(1.0, side * 0.07);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(rim, width));
        painter.drawEllipse(disc.adjusted(width / 2, width / 2, -width / 2, -width / 2));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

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
    if (!state.message().isEmpty())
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
    m_icon->setIcon(trayIcon(tint));
}
