/*
 * Builds the Studio's Profile page as four glass cards (identity, avatar, onboarding checklist,
 * readiness) in one scrolling column, then keeps their texts in step with the settings store and
 * ProfileProgress. Construction only lays out widgets with empty texts. retranslate fills every
 * string and ends in updateProgress, so language and progress are drawn together. updateProgress
 * turns ProfileProgress's checklist and readiness into marks, the score and up to five
 * recommendation rows, while updateReminder shows or hides both resume buttons as one. The const
 * readers at the end report what the cards show right now.
 */
#include "profile/profilepage.h"

#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/studiobuttonstyle.h"
#include "design/studiopageframe.h"
#include "design/symbolview.h"
#include "dictation/dictationflowmanager.h"
#include "profile/profileavatareditor.h"
#include "profile/profilepermissions.h"
#include "profile/profileprogress.h"
#include "profile/profilewidgets.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A value outside the enum's five cases falls through the switch and gets the display-name text,
// so the function always returns a key.
L10n::Key recommendationKey(ProfileReadinessItem item)
{
    switch (item) {
    case ProfileReadinessItem::displayName: return L10n::Key::profileRecommendationDisplayName;
    case ProfileReadinessItem::avatar: return L10n::Key::profileRecommendationAvatar;
    case ProfileReadinessItem::microphone: return L10n::Key::profileRecommendationMicrophone;
    case ProfileReadinessItem::accessibility: return L10n::Key::profileRecommendationAccessibility;
    case ProfileReadinessItem::dictationTest: return L10n::Key::profileRecommendationDictation;
    }
    return L10n::Key::profileRecommendationDisplayName;
}

// A glass card at the end of `column`; its items go in the returned column,
// 10 points apart.
QVBoxLayout *addCard(QVBoxLayout *column)
{
    // The card is made without a parent; adding it to the column's layout gives it one, so the
    // page owns it.
    GlassPanel *card = studioCard(nullptr, 16, 10);
    column->addWidget(card);
    return card->contentLayout();
}

// Every card heading shares this font and colour; its text stays empty until retranslate sets it.
ThemedLabel *cardTitle()
{
    return new ThemedLabel(MurmoFonts::system(15, QFont::DemiBold), MurmoPalette::primaryLabel());
}

// Index i names row i of the checklist, in the same order updateProgress reads the steps: profile,
// permissions, dictation test.
constexpr L10n::Key checklistTitleKeys[3] = { L10n::Key::onboardingStepProfileTitle,
                                               L10n::Key::onboardingStepPermissionsTitle,
                                               L10n::Key::onboardingStepDictationTitle };

} // namespace

// m_microphone is declared before m_progress in the header, so it exists when ProfileProgress is
// handed it. MicrophoneAvailability falls back to its own check when services.microphoneCheck is
// empty and starts its first check at once.
ProfilePage::ProfilePage(DictationFlowManager *flowManager, SettingsStore *settings,
                         std::function<void()> onResumeOnboarding, ProfileServices services, QWidget *parent)
    : QWidget(parent)
    , m_flowManager(flowManager)
    , m_settings(settings)
    , m_onResumeOnboarding(std::move(onResumeOnboarding))
    , m_microphone(new MicrophoneAvailability(services.microphoneCheck, this))
    , m_progress(new ProfileProgress(flowManager, settings, m_microphone, this))
{
    // The frame supplies the backdrop, the scroll area and the column every card is added to; the
    // first two are kept only for the accessors.
    const StudioPageFrame frame = StudioPageFrame::build(this, 14);
    m_backdrop = frame.backdrop;
    m_scroll = frame.scrollArea;
    QVBoxLayout *column = frame.column;

    // Header.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    m_title = StudioText::title();
    m_subtitle = StudioText::subtitle();
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    // Empty text until retranslate; whether it shows is decided by updateReminder, together with
    // the checklist's button.
    m_headerResume = new StudioButton(QString(), { StudioButtonTone::secondary, false });
    header->addWidget(m_headerResume, 0, Qt::AlignTop);
    column->addLayout(header);

    // Identity.
    {
        QVBoxLayout *card = addCard(column);
        m_identityTitle = cardTitle();
        m_nameField = new DisplayNameField(settings);
        m_identityHint = StudioText::hint();
        card->addWidget(m_identityTitle);
        card->addWidget(m_nameField);
        card->addWidget(m_identityHint);
    }

    // Avatar.
    {
        QVBoxLayout *card = addCard(column);
        m_avatarTitle = cardTitle();
        m_avatarEditor = new ProfileAvatarEditor(settings, services.avatarStorage, services.pickImageFile, 12);
        m_avatarHint = StudioText::hint();
        card->addWidget(m_avatarTitle);
        card->addWidget(m_avatarEditor);
        card->addWidget(m_avatarHint);
    }

    // Onboarding checklist.
    {
        QVBoxLayout *card = addCard(column);
        auto *top = new QHBoxLayout;
        m_checklistTitle = cardTitle();
        m_progressLabel = new ThemedLabel(MurmoFonts::serif(11, QFont::DemiBold), MurmoPalette::secondaryLabel());
        top->addWidget(m_checklistTitle);
        top->addStretch(1);
        top->addWidget(m_progressLabel);
        card->addLayout(top);
        // Each of the three marks starts as a plain "circle" in the secondary colour;
        // updateProgress swaps in a filled checkmark once that step is done.
        for (int i = 0; i < 3; ++i) {
            auto *row = new QHBoxLayout;
            row->setSpacing(8);
            m_checklistMarks[size_t(i)] =
                new SymbolView(QStringLiteral("circle"), MurmoSymbols::sizeForFont(12), MurmoPalette::secondaryLabel());
            m_checklistTitles[size_t(i)] = new ThemedLabel(MurmoFonts::system(12), MurmoPalette::secondaryLabel());
            row->addWidget(m_checklistMarks[size_t(i)]);
            row->addWidget(m_checklistTitles[size_t(i)]);
            row->addStretch(1);
            card->addLayout(row);
        }
        m_checklistResume = new StudioButton(QString(), { StudioButtonTone::secondary, false });
        card->addWidget(m_checklistResume, 0, Qt::AlignLeft);
    }

    // Readiness.
    {
        QVBoxLayout *card = addCard(column);
        auto *top = new QHBoxLayout;
        m_scoreTitle = cardTitle();
        m_score = new ThemedLabel(MurmoFonts::serif(18, QFont::Bold), MurmoPalette::primaryLabel());
        // Baseline alignment keeps the 15-point title and the 18-point serif score on one text
        // line despite their different sizes.
        top->addWidget(m_scoreTitle, 0, Qt::AlignBaseline);
        top->addStretch(1);
        top->addWidget(m_score, 0, Qt::AlignBaseline);
        card->addLayout(top);
        m_readyMessage = StudioText::hint();
        m_recommendationsHeading =
            new ThemedLabel(MurmoFonts::system(12, QFont::Medium), MurmoPalette::secondaryLabel());
        card->addWidget(m_readyMessage);
        card->addWidget(m_recommendationsHeading);
        // Five rows are built up front, one per readiness item. updateProgress fills and shows as
        // many as there are recommendations and hides the rest.
        for (size_t i = 0; i < m_recommendationRows.size(); ++i) {
            auto *row = new QWidget;
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(6);
            auto *arrow = new SymbolView(QStringLiteral("arrow.right.circle.fill"), MurmoSymbols::sizeForFont(11),
                                         MurmoPalette::secondaryLabel());
            rowLayout->addWidget(arrow, 0, Qt::AlignTop);
            m_recommendationLabels[i] = StudioText::hint();
            rowLayout->addWidget(m_recommendationLabels[i], 1);
            m_recommendationRows[i] = row;
            card->addWidget(row);
        }
    }
    // The stretch keeps the cards at the top when they are shorter than the scroll area.
    column->addStretch(1);

    // The alert starts in the current language and is kept current by retranslate; the avatar
    // editor's failures are shown through it.
    m_alert = new AvatarErrorAlert(this, settings->uiLanguage());
    connect(m_avatarEditor, &ProfileAvatarEditor::failed, m_alert, &AvatarErrorAlert::show);

    // Both buttons share one handler. The check matters because calling an empty std::function
    // throws std::bad_function_call.
    for (StudioButton *button : { m_headerResume, m_checklistResume }) {
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (m_onResumeOnboarding)
                m_onResumeOnboarding();
        });
    }
    // A language change goes through retranslate, which also reruns updateProgress, because the
    // progress label and recommendation texts are language-dependent.
    connect(settings, &SettingsStore::uiLanguageChanged, this, &ProfilePage::retranslate);
    connect(settings, &SettingsStore::hasCompletedOnboardingChanged, this, &ProfilePage::updateReminder);
    connect(settings, &SettingsStore::onboardingVersionChanged, this, &ProfilePage::updateReminder);
    connect(m_progress, &ProfileProgress::changed, this, &ProfilePage::updateProgress);

    // Until this point every label is empty and both buttons are visible; these two calls give the
    // page its first real state.
    retranslate();
    updateReminder();
}

ProfilePage::~ProfilePage() = default;

void ProfilePage::showEvent(QShowEvent *event)
{
    // The page is shown anew: the facts it cannot watch (the microphone)
    // are asked again, the rest worked out once more.
    m_microphone->refresh();
    // The microphone refresh is asynchronous, so this progress refresh still sees the previous
    // microphone answer. The new one arrives later through grantedChanged, which ProfileProgress
    // also listens to.
    m_progress->refresh();
    QWidget::showEvent(event);
}

void ProfilePage::retranslate()
{
    const AppLanguage language = m_settings->uiLanguage();
    const auto text = [language](L10n::Key key) { return L10n::text(key, language); };
    m_title->setText(text(L10n::Key::profileTitle));
    m_subtitle->setText(text(L10n::Key::profileSubtitle));
    m_headerResume->setText(text(L10n::Key::profileResumeOnboarding));
    m_checklistResume->setText(text(L10n::Key::profileResumeOnboarding));
    m_identityTitle->setText(text(L10n::Key::profileIdentitySection));
    m_nameField->retranslate(language);
    m_identityHint->setText(text(L10n::Key::profileIdentityHint));
    m_avatarTitle->setText(text(L10n::Key::profileAvatarSection));
    m_avatarEditor->retranslate(language);
    m_avatarHint->setText(text(L10n::Key::profileAvatarHint));
    m_checklistTitle->setText(text(L10n::Key::profileChecklistTitle));
    // checklistTitleKeys has exactly as many entries as m_checklistTitles, so index i stays in
    // range.
    for (size_t i = 0; i < m_checklistTitles.size(); ++i)
        m_checklistTitles[i]->setText(text(checklistTitleKeys[i]));
    m_scoreTitle->setText(text(L10n::Key::profileHealthScoreTitle));
    m_readyMessage->setText(text(L10n::Key::profileHealthReadyMessage));
    m_recommendationsHeading->setText(text(L10n::Key::profileHealthRecommendations));
    m_alert->retranslate(language);
    updateProgress();
}

void ProfilePage::updateReminder()
{
    // One flag drives both buttons, so they are always shown or hidden together.
    const bool due = m_settings->shouldShowOnboardingReminder();
    m_headerResume->setVisible(due);
    m_checklistResume->setVisible(due);
}

void ProfilePage::updateProgress()
{
    const AppLanguage language = m_settings->uiLanguage();
    const OnboardingChecklist checklist = m_progress->checklist();
    m_progressLabel->setText(L10n::onboardingProgress(checklist.completedCount(), OnboardingChecklist::total, language));
    // The order matches checklistTitleKeys, so steps[i] decides the mark beside title i.
    const bool steps[3] = { checklist.profile, checklist.permissions, checklist.dictationTest };
    for (size_t i = 0; i < 3; ++i) {
        if (steps[i])
            m_checklistMarks[i]->setSymbol(QStringLiteral("checkmark.circle.fill"), MurmoPalette::frost());
        else
            m_checklistMarks[i]->setSymbol(QStringLiteral("circle"), MurmoPalette::secondaryLabel());
    }

    const ProfileReadinessResult readiness = m_progress->readiness();
    // A score of 80, for example, reads "80/100".
    m_score->setText(QString::number(readiness.score) + QStringLiteral("/100"));
    // The ready message and the recommendations heading are never shown together.
    const bool ready = readiness.recommendations.isEmpty();
    m_readyMessage->setVisible(ready);
    m_recommendationsHeading->setVisible(!ready);
    // With two recommendations, rows 0 and 1 get texts and show, while rows 2 to 4 are hidden.
    // Hidden rows keep their old text, which recommendationTexts skips.
    for (size_t i = 0; i < m_recommendationRows.size(); ++i) {
        const bool shown = qsizetype(i) < readiness.recommendations.size();
        if (shown)
            m_recommendationLabels[i]->setText(
                L10n::text(recommendationKey(readiness.recommendations.at(qsizetype(i))), language));
        m_recommendationRows[i]->setVisible(shown);
    }
}

QString ProfilePage::progressText() const
{
    return m_progressLabel->text();
}

QString ProfilePage::scoreText() const
{
    return m_score->text();
}

QStringList ProfilePage::checklistSymbols() const
{
    QStringList symbols;
    // Symbol names come in row order: profile, permissions, dictation test.
    for (SymbolView *mark : m_checklistMarks)
        symbols << mark->name();
    return symbols;
}

QStringList ProfilePage::recommendationTexts() const
{
    QStringList texts;
    for (size_t i = 0; i < m_recommendationRows.size(); ++i) {
        // isHidden reflects only an explicit hide, so this gives the same answer whether or not
        // the page itself is on screen; isVisible would report false for every row while the page
        // is hidden.
        if (!m_recommendationRows[i]->isHidden())
            texts << m_recommendationLabels[i]->text();
    }
    return texts;
}

bool ProfilePage::showsReadyMessage() const
{
    return !m_readyMessage->isHidden();
}
