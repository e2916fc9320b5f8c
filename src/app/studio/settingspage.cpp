#include "studio/settingspage.h"

#include "design/animatedbackdropview.h"
#include "design/murmopalette.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/settingsenginetab.h"
#include "studio/settingsgeneraltab.h"
#include "studio/settingsrefinementtab.h"
#include "studio/settingssoundpreview.h"
#include "studio/settingswidgets.h"

#include <QHideEvent>
#include <QScrollArea>
#include <QVBoxLayout>

SettingsPage::SettingsPage(SettingsStore *settings, AppUpdater *updater,
                           std::function<void(StudioDestination)> onNavigate,
                           std::shared_ptr<SettingsSoundPreview> preview, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_backdrop(new AnimatedBackdropView(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_backdrop);

    auto *backdropLayout = new QVBoxLayout(m_backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(m_backdrop);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    backdropLayout->addWidget(m_scroll);

    auto *content = new QWidget;
    // The tabs carry the column's side and bottom margins themselves, so
    // their cards' shadows have room (settingsTabColumn).
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 20, 0, 0);
    column->setSpacing(2);
    auto *header = new QVBoxLayout;
    header->setContentsMargins(20, 0, 20, 0);
    header->setSpacing(14);
    column->addLayout(header);

    m_title = new ThemedLabel(settingsTitleFont(), MurmoPalette::primaryLabel());
    header->addWidget(m_title);
    m_tabBar = new SettingsTabBar(3);
    header->addWidget(m_tabBar, 0, Qt::AlignLeft);

    // Only the chosen tab is shown, so the column is as tall as that tab.
    m_general = new SettingsGeneralTab(settings, updater, std::move(onNavigate));
    m_engine = new SettingsEngineTab(settings, std::move(preview));
    m_refinement = new SettingsRefinementTab(settings);
    column->addWidget(m_general);
    column->addWidget(m_engine);
    column->addWidget(m_refinement);
    column->addStretch(1);
    m_scroll->setWidget(content);
    // setWidget() makes the content fill its background; the backdrop must show through.
    content->setAutoFillBackground(false);

    connect(m_tabBar, &SettingsTabBar::currentChanged, this, &SettingsPage::showCurrentTab);
    connect(settings, &SettingsStore::uiLanguageChanged, this, &SettingsPage::retranslate);
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, &SettingsPage::applyPalette);
    applyPalette();
    retranslate();
    showCurrentTab();
}

SettingsPage::~SettingsPage() = default;

SettingsPage::Tab SettingsPage::currentTab() const
{
    return Tab(m_tabBar->currentIndex());
}

void SettingsPage::setCurrentTab(Tab tab)
{
    m_tabBar->setCurrentIndex(int(tab));
}

void SettingsPage::hideEvent(QHideEvent *event)
{
    // Leaving the page forgets the tab; a window merely minimised keeps it.
    if (!event->spontaneous())
        setCurrentTab(Tab::general);
    QWidget::hideEvent(event);
}

void SettingsPage::retranslate()
{
    const AppLanguage language = m_settings->uiLanguage();
    m_title->setText(StudioDestinations::title(StudioDestination::settings, language));
    m_tabBar->setTab(0, { QStringLiteral("gear"), L10n::text(L10n::Key::settingsGeneral, language) });
    m_tabBar->setTab(1, { QStringLiteral("cpu"), L10n::text(L10n::Key::settingsEngine, language) });
    m_tabBar->setTab(2, { QStringLiteral("sparkles"), L10n::text(L10n::Key::settingsRefinement, language) });
}

void SettingsPage::showCurrentTab()
{
    const Tab tab = currentTab();
    m_general->setVisible(tab == Tab::general);
    m_engine->setVisible(tab == Tab::engine);
    m_refinement->setVisible(tab == Tab::refinement);
    m_scroll->ensureVisible(0, 0);
}

void SettingsPage::applyPalette()
{
    // Standard controls (pickers, sliders, fields) take the page's palette,
    // with the controls' tint in frost.
    setPalette(settingsControlPalette(MurmoPalette::colorScheme(this)));
}
