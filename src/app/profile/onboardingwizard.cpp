/*
 * Builds and drives the three-page first-run dialog. The constructor assembles the header, the
 * progress row, one stacked page per step and the footer, then wires settings, flow-manager,
 * microphone and history signals to refresh. Every visible state is worked out again in refresh
 * from facts() and the current step, through the static rules of OnboardingWizardModel, so the
 * widgets make no decisions of their own. Moves go through setStep, which records the step in the
 * settings store, and Skip and Finish go through closeWizard. m_closed stops every action once the
 * dialog has closed by any path.
 */
#include "profile/onboardingwizard.h"

#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/studiobuttonstyle.h"
#include "design/studiopageframe.h"
#include "design/symbolview.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/transcriptionhistory.h"
#include "profile/profileavatareditor.h"
#include "profile/profilepermissions.h"
#include "profile/profilereadinessscorer.h"
#include "profile/profilewidgets.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The hairline between two markers of the progress row.
class ProgressConnector : public QWidget
{
public:
    explicit ProgressConnector(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_NoSystemBackground);
        // The fill colour is resolved on each paint, so an appearance change only needs a repaint
        // to take the new colour.
        connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), MurmoPalette::chipStroke().resolved(this));
    }
};

// A step's card at its own height at the top of the step area (the area is
// as tall as the tallest step).
QWidget *stepCard(QVBoxLayout *&content)
{
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new GlassPanel(nullptr, 16, 12);
    auto *box = new QWidget;
    // Hands the card's inner layout back through the reference so the caller fills it, while the
    // page holds the panel.
    content = new QVBoxLayout(box);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(12);
    panel->contentLayout()->addWidget(box);
    pageLayout->addWidget(panel);
    // The stretch below the panel keeps the card at its own height when the stacked area is
    // taller, as it is for the shorter steps.
    pageLayout->addStretch(1);
    return page;
}

} // namespace

// The start step comes from the stored one, and the history count is captured once here as the
// baseline that the test dictation must beat.
OnboardingWizard::OnboardingWizard(DictationFlowManager *flowManager, SettingsStore *settings,
                                   std::function<void()> onClose, ProfileServices services, QWidget *parent)
    : QDialog(parent)
    , m_flowManager(flowManager)
    , m_settings(settings)
    , m_onClose(std::move(onClose))
    , m_services(std::move(services))
    , m_microphone(new MicrophoneAvailability(m_services.microphoneCheck, this))
    , m_step(OnboardingWizardModel::initialStep(settings->onboardingLastStep()))
    , m_initialHistoryCount(flowManager->history()->count())
{
    // refresh calls accessibilityReason without a check, so an empty service falls back to the
    // default reason function.
    if (!m_services.accessibilityReason)
        m_services.accessibilityReason = &currentAccessibilityUnavailableReason;
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumWidth, minimumHeight);
    MurmoPalette::followAppearance(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_backdrop = new AnimatedBackdropView(this);
    outer->addWidget(m_backdrop);

    auto *column = new QVBoxLayout(m_backdrop);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(buildHeader());
    column->addWidget(buildProgress());
    m_steps = new QStackedWidget;
    // Pages are added in stepOrder's order, so stepIndex also serves as the stacked widget's page
    // index in refresh.
    m_steps->addWidget(buildProfileStep());
    m_steps->addWidget(buildPermissionsStep());
    m_steps->addWidget(buildDictationStep());
    column->addWidget(m_steps);
    column->addStretch(1);
    column->addWidget(buildFooter());

    // Built after buildProfileStep, which creates m_avatarEditor; the connect below needs that
    // sender to exist already.
    m_alert = new AvatarErrorAlert(this, settings->uiLanguage());
    connect(m_avatarEditor, &ProfileAvatarEditor::failed, m_alert, &AvatarErrorAlert::show);

    connect(settings, &SettingsStore::uiLanguageChanged, this, &OnboardingWizard::retranslate);
    connect(settings, &SettingsStore::profileDisplayNameChanged, this, &OnboardingWizard::refresh);
    connect(flowManager, &DictationFlowManager::stateChanged, this, &OnboardingWizard::refresh);
    connect(flowManager, &DictationFlowManager::accessibilityGrantedChanged, this, &OnboardingWizard::refresh);
    connect(m_microphone, &MicrophoneAvailability::checked, this, &OnboardingWizard::refresh);
    // A test counts only once the history grows past its size at opening: opened with 2 entries, a
    // third one sets the flag. Nothing clears the flag, so a later removal does not undo the test.
    connect(flowManager->history(), &TranscriptionHistory::entriesChanged, this, [this] {
        if (m_flowManager->history()->count() > m_initialHistoryCount)
            m_dictationTestCompleted = true;
        refresh();
    });

    // Runs last because it sets every label's text and ends in refresh, which reads all the
    // widgets built above.
    retranslate();
}

OnboardingWizard::~OnboardingWizard() = default;

QWidget *OnboardingWizard::buildHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    m_title = new ThemedLabel(MurmoFonts::serif(26, QFont::Bold), MurmoPalette::primaryLabel());
    m_subtitle = StudioText::subtitle();
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles, 1);
    m_skip = new StudioButton(QString(), { StudioButtonTone::secondary, false });
    row->addWidget(m_skip, 0, Qt::AlignTop);
    connect(m_skip, &QAbstractButton::clicked, this, &OnboardingWizard::skip);
    return header;
}

QWidget *OnboardingWizard::buildProgress()
{
    auto *progress = new QWidget;
    auto *row = new QHBoxLayout(progress);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    // Each of the three markers gets a symbol and a title; refresh sets their look and retranslate
    // sets their text.
    for (size_t i = 0; i < m_markerSymbols.size(); ++i) {
        auto *marker = new QHBoxLayout;
        marker->setSpacing(6);
        m_markerSymbols[i] =
            new SymbolView(QStringLiteral("circle"), MurmoSymbols::sizeForFont(12), MurmoPalette::secondaryLabel());
        m_markerTitles[i] = new ThemedLabel(MurmoFonts::system(12), MurmoPalette::secondaryLabel());
        marker->addWidget(m_markerSymbols[i]);
        marker->addWidget(m_markerTitles[i]);
        row->addLayout(marker);
        // Connectors go only between markers, so three markers get two.
        if (i + 1 < m_markerSymbols.size())
            row->addWidget(new ProgressConnector, 1, Qt::AlignVCenter);
    }
    return progress;
}

QWidget *OnboardingWizard::buildProfileStep()
{
    QVBoxLayout *content = nullptr;
    QWidget *card = stepCard(content);
    m_profileHint = StudioText::hint();
    m_nameField = new DisplayNameField(m_settings);
    m_avatarEditor = new ProfileAvatarEditor(m_settings, m_services.avatarStorage, m_services.pickImageFile, 10);
    content->addWidget(m_profileHint);
    content->addWidget(m_nameField);
    content->addWidget(m_avatarEditor);
    return card;
}

// Builds one permission line and returns its four parts through the references, so the microphone
// and accessibility rows share one layout while keeping separate members.
QWidget *OnboardingWizard::permissionRow(SymbolView *&mark, ThemedLabel *&title, StudioButton *&button,
                                         MurmoTextView *&hint)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    // The row starts in the missing look; refresh switches the mark and hides the button once the
    // permission is granted.
    mark = new SymbolView(QStringLiteral("xmark.octagon.fill"), MurmoSymbols::sizeForFont(13), MurmoPalette::smoke());
    title = new ThemedLabel(MurmoFonts::system(13, QFont::DemiBold), MurmoPalette::primaryLabel());
    button = new StudioButton(QString(), { StudioButtonTone::secondary, false });
    row->addWidget(mark);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(button);
    column->addLayout(row);
    // Why the permission is missing on this desktop, under its title.
    hint = StudioText::hint();
    // Indents the hint by the mark's width rounded up, plus the row's 10-pixel spacing, so the
    // hint lines up under the title rather than under the mark.
    hint->setContentsMargins(int(std::ceil(MurmoSymbols::sizeForFont(13))) + 10, 0, 0, 0);
    column->addWidget(hint);
    return box;
}

QWidget *OnboardingWizard::buildPermissionsStep()
{
    QVBoxLayout *content = nullptr;
    QWidget *card = stepCard(content);
    m_permissionsHint = StudioText::hint();
    content->addWidget(m_permissionsHint);
    content->addWidget(permissionRow(m_microphoneMark, m_microphoneTitle, m_grantMicrophone, m_microphoneHint));
    content->addWidget(
        permissionRow(m_accessibilityMark, m_accessibilityTitle, m_grantAccessibility, m_accessibilityHint));
    // On Linux nothing prompts for the microphone: the request looks again
    // for a default input.
    connect(m_grantMicrophone, &QAbstractButton::clicked, m_microphone, &MicrophoneAvailability::refresh);
    // The result of the request comes back through accessibilityGrantedChanged, which refreshes
    // the page.
    connect(m_grantAccessibility, &QAbstractButton::clicked, m_flowManager, &DictationFlowManager::requestAccessibility);
    return card;
}

QWidget *OnboardingWizard::buildDictationStep()
{
    QVBoxLayout *content = nullptr;
    QWidget *card = stepCard(content);
    m_dictationHint = StudioText::hint();
    content->addWidget(m_dictationHint);

    auto *action = new QHBoxLayout;
    action->setSpacing(10);
    // Title, tone and enabled state follow the flow's state in refresh.
    m_dictationButton = new StudioButton(QString(), { StudioButtonTone::primary, false });
    m_stateLine = new ThemedLabel(MurmoFonts::system(12, QFont::DemiBold), MurmoPalette::secondaryLabel());
    action->addWidget(m_dictationButton);
    action->addWidget(m_stateLine);
    action->addStretch(1);
    content->addLayout(action);
    // A failed test names its reason where the user looks, as the popup does.
    m_dictationError = StudioText::hint();
    m_dictationError->setObjectName(QStringLiteral("dictationError"));
    m_dictationError->setSelectable(true);
    // Stays hidden until refresh sees a non-empty state message.
    m_dictationError->hide();
    content->addWidget(m_dictationError);

    auto *status = new QHBoxLayout;
    status->setSpacing(8);
    m_dictationMark =
        new SymbolView(QStringLiteral("circle"), MurmoSymbols::sizeForFont(12), MurmoPalette::secondaryLabel());
    m_dictationStatus = StudioText::hint();
    status->addWidget(m_dictationMark);
    status->addWidget(m_dictationStatus, 1);
    content->addLayout(status);

    // Shown by refresh only when the history already had entries at opening and the test has not
    // yet been done here.
    m_earlierHistoryNote = StudioText::hint();
    content->addWidget(m_earlierHistoryNote);

    connect(m_dictationButton, &QAbstractButton::clicked, this, &OnboardingWizard::runDictationAction);
    return card;
}

QWidget *OnboardingWizard::buildFooter()
{
    auto *footer = new QWidget;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    m_back = new StudioButton(QString(), { StudioButtonTone::secondary, false });
    m_continue = new StudioButton(QString(), { StudioButtonTone::primary, false });
    row->addWidget(m_back);
    row->addStretch(1);
    row->addWidget(m_continue);
    connect(m_back, &QAbstractButton::clicked, this, &OnboardingWizard::goBack);
    connect(m_continue, &QAbstractButton::clicked, this, &OnboardingWizard::advance);
    return footer;
}

void OnboardingWizard::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Records the start step on the first show only; later shows write nothing, and steps reached
    // after that are recorded by setStep.
    if (!m_appeared) {
        m_appeared = true;
        m_settings->markOnboardingAdvanced(m_step);
    }
}

OnboardingWizardFacts OnboardingWizard::facts() const
{
    OnboardingWizardFacts facts;
    // profileComplete depends on the display name alone; the avatar plays no part in it.
    facts.profileComplete = ProfileReadinessScorer::isPersonalizedDisplayName(m_settings->profileDisplayName());
    facts.microphoneGranted = m_microphone->granted();
    facts.accessibilityGranted = m_flowManager->accessibilityGranted();
    facts.dictationTestCompleted = m_dictationTestCompleted;
    return facts;
}

void OnboardingWizard::setStep(OnboardingStep step)
{
    // A move to the step already shown records nothing and skips the refresh.
    if (step == m_step)
        return;
    m_step = step;
    // Every real move is written to the store before refresh redraws the page.
    m_settings->markOnboardingAdvanced(step);
    refresh();
}

void OnboardingWizard::skip()
{
    // m_closed stops a second close, whether it comes from Skip, Finish or reject.
    if (m_closed)
        return;
    // A completed onboarding stays completed: leaving the wizard shown
    // again afterwards is not a reason to ask for it once more.
    if (!m_settings->hasCompletedOnboarding())
        m_settings->markOnboardingSkipped(m_step);
    closeWizard();
}

void OnboardingWizard::advance()
{
    // The same check that enables the Continue button in refresh, so a direct call while the
    // button is disabled does nothing.
    if (m_closed || !OnboardingWizardModel::canAdvance(m_step, facts()))
        return;
    // A completed step closes without marking completion again.
    if (m_step == OnboardingStep::completed) {
        closeWizard();
        return;
    }
    // Finish: the dictation test is the last step, so passing it marks the onboarding completed
    // instead of moving on, since next would return the same step.
    if (OnboardingWizardModel::isLastStep(m_step)) {
        m_settings->markOnboardingCompleted();
        closeWizard();
        return;
    }
    setStep(OnboardingWizardModel::next(m_step));
}

void OnboardingWizard::goBack()
{
    // Profile has index 0, so it cannot go back.
    if (m_closed || !OnboardingWizardModel::canGoBack(m_step))
        return;
    setStep(OnboardingWizardModel::previous(m_step));
}

void OnboardingWizard::runDictationAction()
{
    // While the flow is busy, for example transcribing, the action is none and the click is
    // ignored; refresh also disables the button then.
    switch (OnboardingWizardModel::dictationAction(m_flowManager->state())) {
    case OnboardingWizardModel::DictationAction::start: m_flowManager->startDictation(); break;
    case OnboardingWizardModel::DictationAction::stop: m_flowManager->stopAndProcess(); break;
    case OnboardingWizardModel::DictationAction::none: break;
    }
}

void OnboardingWizard::reject()
{
    // A quit closes every window, this one too, as its close button and
    // Escape do: none of them is the user's Skip, which would keep the next
    // start with a tray from showing the wizard at all.
    if (m_closed)
        return;
    // Set before the base close, so Skip or Continue reached afterwards do nothing.
    m_closed = true;
    QDialog::reject();
}

void OnboardingWizard::closeWizard()
{
    // Marked closed before onClose runs, so a skip, advance or reject started from that callback
    // returns early; the Accepted result tells this end apart from reject's.
    m_closed = true;
    if (m_onClose)
        m_onClose();
    QDialog::done(QDialog::Accepted);
}

void OnboardingWizard::retranslate()
{
    const AppLanguage language = m_settings->uiLanguage();
    const auto text = [language](L10n::Key key) { return L10n::text(key, language); };
    setWindowTitle(text(L10n::Key::onboardingTitle));
    m_title->setText(text(L10n::Key::onboardingTitle));
    m_subtitle->setText(text(L10n::Key::onboardingSubtitle));
    m_skip->setText(text(L10n::Key::onboardingSkip));
    for (size_t i = 0; i < m_markerTitles.size(); ++i)
        m_markerTitles[i]->setText(text(*OnboardingWizardModel::stepTitle(OnboardingWizardModel::stepOrder[i])));
    m_profileHint->setText(text(L10n::Key::onboardingStepProfileHint));
    m_nameField->retranslate(language);
    m_avatarEditor->retranslate(language);
    m_permissionsHint->setText(text(L10n::Key::onboardingStepPermissionsHint));
    m_microphoneTitle->setText(text(L10n::Key::healthMicrophone));
    m_grantMicrophone->setText(text(L10n::Key::onboardingGrantMicrophone));
    m_accessibilityTitle->setText(text(L10n::Key::healthAccessibility));
    m_grantAccessibility->setText(text(L10n::Key::onboardingGrantAccessibility));
    m_dictationHint->setText(text(L10n::Key::onboardingStepDictationHint));
    m_earlierHistoryNote->setText(text(L10n::Key::onboardingDictationEarlierHint));
    // Continue's text is left to refresh because it switches between Continue and Finish with the
    // step.
    m_back->setText(text(L10n::Key::onboardingBack));
    m_alert->retranslate(language);
    // refresh supplies the texts that depend on state as well as on language.
    refresh();
}

void OnboardingWizard::refresh()
{
    const AppLanguage language = m_settings->uiLanguage();
    const auto text = [language](L10n::Key key) { return L10n::text(key, language); };
    const OnboardingWizardFacts current = facts();

    // Kept for shownMarkers, so tests read exactly what was drawn.
    m_shownMarkers = OnboardingWizardModel::markers(m_step, current);
    for (size_t i = 0; i < m_shownMarkers.size(); ++i) {
        const OnboardingMarker &marker = m_shownMarkers[i];
        // Only the current marker gets the primary colour and a bolder title; a done marker
        // differs from the others by its symbol only.
        const MurmoColor &colour = marker.current ? MurmoPalette::primaryLabel() : MurmoPalette::secondaryLabel();
        m_markerSymbols[i]->setSymbol(marker.symbol(), colour);
        m_markerTitles[i]->setFont(MurmoFonts::system(12, marker.current ? QFont::DemiBold : QFont::Normal));
        m_markerTitles[i]->setColor(colour);
    }
    m_steps->setCurrentIndex(OnboardingWizardModel::stepIndex(m_step));

    // Permissions.
    const bool microphone = current.microphoneGranted;
    m_microphoneMark->setSymbol(microphone ? QStringLiteral("checkmark.circle.fill")
                                           : QStringLiteral("xmark.octagon.fill"),
                                microphone ? MurmoPalette::frost() : MurmoPalette::smoke());
    m_grantMicrophone->setVisible(!microphone);
    // Until the first check finishes the hint says it is checking; after that a missing microphone
    // gets the missing hint. Either way the hint shows only while the microphone is not granted.
    m_microphoneHint->setText(!m_microphone->known() ? text(L10n::Key::healthChecking)
                                                     : text(L10n::Key::onboardingMicrophoneMissingHint));
    m_microphoneHint->setVisible(!microphone);
    const bool accessibility = current.accessibilityGranted;
    m_accessibilityMark->setSymbol(accessibility ? QStringLiteral("checkmark.circle.fill")
                                                 : QStringLiteral("xmark.octagon.fill"),
                                   accessibility ? MurmoPalette::frost() : MurmoPalette::smoke());
    m_grantAccessibility->setVisible(!accessibility);
    // The reason is asked for on each refresh rather than kept from an earlier one.
    m_accessibilityHint->setText(text(accessibilityUnavailableHint(m_services.accessibilityReason())));
    m_accessibilityHint->setVisible(!accessibility);

    // Dictation test.
    const DictationState state = m_flowManager->state();
    m_dictationButton->setText(text(OnboardingWizardModel::dictationButtonTitle(state)));
    m_dictationButton->setTone(OnboardingWizardModel::dictationButtonTone(state));
    // Disabled in the busy kinds, where runDictationAction would do nothing anyway.
    m_dictationButton->setEnabled(!OnboardingWizardModel::isDictationBusy(state));
    m_stateLine->setText(L10n::dictationStateLabel(state, language));
    // An error's message, or the notice of a dictation done all the same.
    const bool failed = !state.message().isEmpty();
    m_dictationError->setText(failed ? state.message() : QString());
    m_dictationError->setVisible(failed);
    const bool tested = current.dictationTestCompleted;
    m_dictationMark->setSymbol(tested ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                               tested ? MurmoPalette::frost() : MurmoPalette::secondaryLabel());
    m_dictationStatus->setText(text(tested ? L10n::Key::onboardingDictationDone : L10n::Key::onboardingDictationPending));
    // Example: opened with 3 entries and no new dictation, the note shows; once the test is done,
    // or when the history was empty at opening, it stays hidden.
    m_earlierHistoryNote->setVisible(!tested && m_initialHistoryCount > 0);

    // Footer.
    m_back->setEnabled(OnboardingWizardModel::canGoBack(m_step));
    m_continue->setText(text(OnboardingWizardModel::continueTitle(m_step)));
    // Uses the same rule that advance() checks, so the button's state and a click's effect agree.
    m_continue->setEnabled(OnboardingWizardModel::canAdvance(m_step, current));
}

QStringList OnboardingWizard::markerTitles() const
{
    QStringList titles;
    // Returns the texts in marker order.
    for (ThemedLabel *title : m_markerTitles)
        titles << title->text();
    return titles;
}

QString OnboardingWizard::stateLine() const
{
    return m_stateLine->text();
}

QString OnboardingWizard::dictationErrorText() const
{
    // isVisibleTo is relative to the dialog: the text counts only when the error is not hidden and
    // its page is the stacked widget's current one, even before the dialog is shown.
    return m_dictationError->isVisibleTo(this) ? m_dictationError->text() : QString();
}

QString OnboardingWizard::dictationStatusText() const
{
    return m_dictationStatus->text();
}

bool OnboardingWizard::showsEarlierHistoryNote() const
{
    // isHidden checks only the note's own flag, so the note counts as shown even when it is off
    // the current page or the dialog is not shown yet.
    return !m_earlierHistoryNote->isHidden();
}

QString OnboardingWizard::microphoneHint() const
{
    // Empty while the microphone is granted, when refresh hides the hint; the page does not have
    // to be the current one.
    return m_microphoneHint->isHidden() ? QString() : m_microphoneHint->text();
}

QString OnboardingWizard::accessibilityHint() const
{
    return m_accessibilityHint->isHidden() ? QString() : m_accessibilityHint->text();
}
