/*
 * Builds the Studio's pages from one shared context. makeStudioPage maps each destination to its
 * page class and passes only the context members that page takes. makeOnboardingSheet wraps the
 * onboarding wizard as a dialog. StudioPlaceholderPage is the fallback: a single title label that
 * follows the interface language.
 */
#include "studio/studiopages.h"

#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "history/historypage.h"
#include "profile/onboardingwizard.h"
#include "profile/profilepage.h"
#include "settings/settingsstore.h"
#include "studio/settingspage.h"
#include "studio/studiocommandcenterview.h"
#include "studio/studiodictationliveview.h"
#include "studio/studiohealthview.h"
#include "templates/templatespage.h"

#include <QLabel>
#include <QVBoxLayout>

// Each destination's page is made here and nowhere else.
QWidget *makeStudioPage(StudioDestination destination, const StudioPageContext &c)
{
    switch (destination) {
    case StudioDestination::commandCenter:
        return new StudioCommandCenterView(c.flowManager, c.history, c.settings, c.onNavigate, c.onResumeOnboarding);
    case StudioDestination::profile:
        return new ProfilePage(c.flowManager, c.settings, c.onResumeOnboarding);
    case StudioDestination::dictationLive:
        return new StudioDictationLiveView(c.flowManager, c.settings);
    case StudioDestination::history: {
        // History is the only page given a services bundle; the audio cache goes in only when the
        // context carries one, and otherwise the bundle keeps its defaults.
        HistoryPageServices services;
        if (c.audioCache)
            services.audioCache = *c.audioCache;
        return new HistoryPage(c.history, c.settings, c.historySelection, std::move(services));
    }
    case StudioDestination::templates:
        return new TemplatesPage(c.history, c.settings, c.historySelection);
    case StudioDestination::health:
        // The health view gets a freshly constructed check service of its own.
        return new StudioHealthView(c.settings, StudioHealthCheckService());
    case StudioDestination::settings:
        return new SettingsPage(c.settings, c.updater, c.onNavigate);
    }
    // Reached only for a value outside the cases above, since each case returns.
    return new StudioPlaceholderPage(destination, c.settings);
}

QDialog *makeOnboardingSheet(QWidget *parent, const StudioPageContext &c, std::function<void()> onClose)
{
    // The wizard is parented to the given widget and takes over onClose.
    return new OnboardingWizard(c.flowManager, c.settings, std::move(onClose), parent);
}

namespace {

QFont pageTitleFont()
{
    // The same 27-point bold serif with 0.3 tracking that StudioText::title uses.
    QFont font = MurmoFonts::serif(27, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    return font;
}

} // namespace

StudioPlaceholderPage::StudioPlaceholderPage(StudioDestination destination, SettingsStore *settings, QWidget *parent)
    : QWidget(parent), m_destination(destination), m_settings(settings), m_title(new QLabel)
{
    setObjectName(QStringLiteral("StudioPlaceholderPage"));
    // The window's backdrop shows through: a backdrop of its own would
    // render its layers again at every visit.
    setAttribute(Qt::WA_NoSystemBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    m_title->setFont(pageTitleFont());
    m_title->setTextFormat(Qt::PlainText);
    // Adding the title label to the layout reparents it to this page.
    column->addWidget(m_title);
    // The stretch keeps the title at the top.
    column->addStretch(1);

    // The title is set once now, and again on each interface-language change.
    retitle();
    if (m_settings)
        connect(m_settings, &SettingsStore::uiLanguageChanged, this, &StudioPlaceholderPage::retitle);
}

QString StudioPlaceholderPage::title() const
{
    return m_title->text();
}

void StudioPlaceholderPage::retitle()
{
    // Without settings the title stays in English for good, because no signal is connected.
    const AppLanguage language = m_settings ? m_settings->uiLanguage() : AppLanguage::en;
    m_title->setText(StudioDestinations::title(m_destination, language));
    // The page's accessible name follows its visible title.
    setAccessibleName(m_title->text());
}
