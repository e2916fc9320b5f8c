/*
 * Builds the Settings page: a title and a three-tab bar in a header, above one column that scrolls
 * over the Studio backdrop. Tabs are created lazily. The bar's currentChanged runs showCurrentTab,
 * which builds the chosen tab if needed, inserts it above the column's closing stretch and hides
 * the others. retranslate relabels the title and the tabs when the UI language changes, and
 * applyPalette follows the colour scheme. A hide that does not come from the window system sets
 * the bar back to General.
 */
#include "studio/settingspage.h"

#include "design/murmopalette.h"
#include "design/studiopageframe.h"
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
    , m_updater(updater)
    , m_onNavigate(std::move(onNavigate))
    , m_preview(std::move(preview))
{
    const StudioPageFrame frame = StudioPageFrame::build(this, 2);
    m_backdrop = frame.backdrop;
    m_scroll = frame.scrollArea;
    // The tabs carry the column's side and bottom margins themselves, so
    // their cards' shadows have room (settingsTabColumn).
    QVBoxLayout *column = frame.column;
    m_column = column;
    // Only the top padding is set on the column; the header below takes the side padding itself.
    column->setContentsMargins(0, StudioPageFrame::padding, 0, 0);
    auto *header = new QVBoxLayout;
    header->setContentsMargins(StudioPageFrame::padding, 0, StudioPageFrame::padding, 0);
    header->setSpacing(14);
    column->addLayout(header);

    m_title = StudioText::title();
    header->addWidget(m_title);
    // The three tabs match the three values of Tab, and retranslate fills them at indices 0 to 2.
    m_tabBar = new SettingsTabBar(3);
    header->addWidget(m_tabBar, 0, Qt::AlignLeft);

    // Only the chosen tab is shown, so the column is as tall as that tab;
    // tabs go above the stretch as they are built.
    column->addStretch(1);

    connect(m_tabBar, &SettingsTabBar::currentChanged, this, &SettingsPage::showCurrentTab);
    connect(settings, &SettingsStore::uiLanguageChanged, this, &SettingsPage::retranslate);
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this, &SettingsPage::applyPalette);
    applyPalette();
    retranslate();
    // Builds and shows whichever tab the bar starts on, so only that tab exists until another is
    // chosen.
    showCurrentTab();
}

SettingsPage::~SettingsPage() = default;

SettingsPage::Tab SettingsPage::currentTab() const
{
    // The bar's index is cast straight to Tab, so the bar order must match the enum order: 0
    // general, 1 engine, 2 refinement.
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

// Returns the tab if it has already been built. Otherwise it builds the tab with the arguments
// kept at construction, stores it in its member and inserts it into the column.
QWidget *SettingsPage::ensureTab(Tab tab)
{
    QWidget *made = nullptr;
    switch (tab) {
    case Tab::general:
        if (m_general)
            return m_general;
        made = m_general = new SettingsGeneralTab(m_settings, m_updater, m_onNavigate);
        break;
    case Tab::engine:
        if (m_engine)
            return m_engine;
        made = m_engine = new SettingsEngineTab(m_settings, m_preview);
        break;
    case Tab::refinement:
        if (m_refinement)
            return m_refinement;
        made = m_refinement = new SettingsRefinementTab(m_settings);
        break;
    }
    // Inserting at count() - 1 puts the tab just before the trailing stretch. With only the header
    // and the stretch, count() is 2, so the tab goes at index 1, and later tabs land after it.
    m_column->insertWidget(m_column->count() - 1, made);
    return made;
}

void SettingsPage::showCurrentTab()
{
    QWidget *shown = ensureTab(currentTab());
    // Tabs not yet built are null and skipped. Every built tab other than the chosen one is
    // hidden, so the column is only as tall as the shown tab.
    for (QWidget *tab : std::initializer_list<QWidget *>{ m_general, m_engine, m_refinement }) {
        if (tab && tab != shown)
            tab->hide();
    }
    shown->show();
    // Scrolls back to the top so that a newly shown tab starts at its beginning.
    m_scroll->ensureVisible(0, 0);
}

// Runs at construction and on every colour-scheme change, and sets the palette from this widget's
// current scheme.
void SettingsPage::applyPalette()
{
    // Standard controls (pickers, sliders, fields) take the page's palette,
    // with the controls' tint in frost.
    setPalette(settingsControlPalette(MurmoPalette::colorScheme(this)));
}
