/*
 * Shows the Studio's start page: a header with the profile chip, then cards for an onboarding
 * reminder, dictation, history, templates and health. build() makes the widgets once.
 * applyLanguage fills every text and runs the four other apply steps, while each signal wired in
 * the constructor reruns only the step its value feeds. Dictation presses go through a
 * DictationActionGuard, whose running flag and the shown state together enable the button. Avatar
 * changes are merged into one refreshAvatar per event-loop turn; ProfileChip draws the name beside
 * a symbol or a round thumbnail.
 */
#include "studio/studiocommandcenterview.h"

#include "common/profileavatarpreset.h"
#include "common/workers.h"
#include "design/focusring.h"
#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "design/studiopageframe.h"
#include "design/symbolview.h"
#include "dictation/audiorecorder.h"
#include "dictation/transcriptionhistory.h"
#include "profile/profileavatarimageloader.h"
#include "profile/profilepermissions.h"
#include "profile/profilereadinessscorer.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/dictationstatepresentation.h"
#include "studio/studiodictationcontrol.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMediaDevices>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>
#include <utility>

namespace {

using Key = L10n::Key;

// Chip geometry in points: padding around the content, the gap between avatar and name, the
// thumbnail's side, and the cap past which the name is elided.
constexpr double chipHorizontalInset = 10;
constexpr double chipVerticalInset = 6;
constexpr double chipSpacing = 8;
constexpr double chipImageSide = 16;
constexpr double chipMaxNameWidth = 220;

QFont chipNameFont()
{
    return MurmoFonts::serif(12, QFont::DemiBold);
}

double chipSymbolSide()
{
    return MurmoSymbols::sizeForFont(12);
}

} // namespace

// ---- profile chip ----------------------------------------------------------

ProfileChip::ProfileChip(QWidget *parent) : QAbstractButton(parent)
{
    // A fixed size policy makes the chip exactly its sizeHint, which follows the name.
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ProfileChip::setProfile(const QString &displayName, const QString &symbol, const QImage &thumbnail)
{
    // QImage equality compares contents, so an equal thumbnail causes no repaint.
    if (displayName == text() && symbol == m_symbol && thumbnail == m_thumbnail)
        return;
    const bool resized = displayName != text();
    setText(displayName);
    m_symbol = symbol;
    m_thumbnail = thumbnail;
    if (resized)
        updateGeometry();
    update();
}

QSize ProfileChip::sizeHint() const
{
    const QFontMetricsF fm(chipNameFont());
    // Width is 2×10 + avatar + 8 + name capped at 220: a 16-point thumbnail and a 100-point name
    // give 144. Height is the larger of text and avatar plus 12.
    const double name = std::min(fm.horizontalAdvance(text()), chipMaxNameWidth);
    const double avatar = m_thumbnail.isNull() ? chipSymbolSide() : chipImageSide;
    const double height = std::max(fm.height(), avatar) + 2 * chipVerticalInset;
    return QSize(int(std::ceil(2 * chipHorizontalInset + avatar + chipSpacing + name)), int(std::ceil(height)));
}

void ProfileChip::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    MurmoPainting::fillOutlined(&p, r, 8, MurmoPalette::chipFill().resolved(scheme),
                                MurmoPalette::chipStroke().resolved(scheme));

    const QColor ink = StudioText::secondary().resolved(scheme);
    double x = chipHorizontalInset;
    if (m_thumbnail.isNull()) {
        const double side = chipSymbolSide();
        MurmoSymbols::paint(&p, QRectF(x, (r.height() - side) / 2, side, side), m_symbol, ink);
        x += side;
    } else {
        // Scaled to fill the square, cut to a circle.
        const QRectF square(x, (r.height() - chipImageSide) / 2, chipImageSide, chipImageSide);
        const QSizeF image = m_thumbnail.size();
        // The larger scale covers the square and crops the rest: a 64×32 image into 16 scales by
        // 0.5 to 32×16, centred, and the circle cuts 8 points off each side.
        const double scale = std::max(square.width() / image.width(), square.height() / image.height());
        const QSizeF drawn = image * scale;
        QPainterPath circle;
        circle.addEllipse(square);
        // save and restore keep the circular clip off the name drawn next.
        p.save();
        p.setClipPath(circle);
        p.drawImage(QRectF(square.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), m_thumbnail);
        p.restore();
        x += chipImageSide;
    }
    x += chipSpacing;
    p.setFont(chipNameFont());
    p.setPen(ink);
    // The name gets what is left up to the right inset and is elided to fit, so a name past the
    // cap ends in an ellipsis.
    const QRectF nameRect(x, 0, r.width() - x - chipHorizontalInset, r.height());
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(chipNameFont()).elidedText(text(), Qt::ElideRight, nameRect.width()));
    if (FocusRing::shows(this))
        FocusRing::paint(&p, r, 8, scheme);
}

// ---- page -------------------------------------------------------------------

StudioCommandCenterView::StudioCommandCenterView(DictationFlowManager *flowManager, TranscriptionHistory *history,
                                                 SettingsStore *settings,
                                                 std::function<void(StudioDestination)> onNavigate,
                                                 std::function<void()> onResumeOnboarding, Sources sources,
                                                 QWidget *parent)
    : StudioCommandCenterView(new FlowManagerDictationControl(flowManager), history, settings, std::move(onNavigate),
                              std::move(onResumeOnboarding), std::move(sources), parent)
{
    // This constructor creates the control itself, so it parents it to the view and deletes it
    // with it; the other constructor leaves the control's lifetime to its caller.
    m_control->setParent(this);
}

StudioCommandCenterView::StudioCommandCenterView(StudioDictationControl *control, TranscriptionHistory *history,
                                                 SettingsStore *settings,
                                                 std::function<void(StudioDestination)> onNavigate,
                                                 std::function<void()> onResumeOnboarding, Sources sources,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_control(control)
    , m_history(history)
    , m_settings(settings)
    , m_onNavigate(std::move(onNavigate))
    , m_onResumeOnboarding(std::move(onResumeOnboarding))
    , m_sources(std::move(sources))
    , m_guard(new DictationActionGuard(control, this))
{
    // Without a supplied source, the thumbnail comes from the profile's stored image.
    if (!m_sources.avatarThumbnail)
        m_sources.avatarThumbnail = [](SettingsStore *settings) { return ProfileAvatarImageLoader::thumbnailImage(*settings); };
    // Devices are watched only when no microphone-permission function is supplied.
    const bool defaultMicrophone = !m_sources.microphoneGranted;
    m_microphone = new MicrophoneAvailability(m_sources.microphoneGranted, this);
    if (defaultMicrophone) {
        // Plugging in or removing a microphone changes the permissions step.
        m_mediaDevices = new QMediaDevices(this);
        connect(m_mediaDevices, &QMediaDevices::audioInputsChanged, m_microphone, &MicrophoneAvailability::refresh);
    }
    // Language and state are cached before build so the first apply calls read them.
    m_language = m_settings->uiLanguage();
    m_shownState = m_control->state();
    build();
    applyLanguage();
    refreshAvatar();

    connect(m_control, &StudioDictationControl::stateChanged, this, [this](const DictationState &state) {
        // A repeated state changes nothing shown, so the pill and button are left alone.
        if (state == m_shownState)
            return;
        m_shownState = state;
        applyState();
    });
    connect(m_control, &StudioDictationControl::accessibilityGrantedChanged, this,
            &StudioCommandCenterView::applyOnboarding);
    connect(m_microphone, &MicrophoneAvailability::grantedChanged, this, &StudioCommandCenterView::applyOnboarding);
    connect(m_guard, &DictationActionGuard::runningChanged, this, &StudioCommandCenterView::applyButton);
    // A history change alters both the history card and the onboarding step count.
    connect(m_history, &TranscriptionHistory::entriesChanged, this, [this] {
        applyHistory();
        applyOnboarding();
    });

    // Each handler redoes only what the changed value shows.
    connect(m_settings, &SettingsStore::uiLanguageChanged, this, [this](AppLanguage language) {
        if (language == m_language)
            return;
        m_language = language;
        applyLanguage();
    });
    connect(m_settings, &SettingsStore::profileDisplayNameChanged, this, [this] {
        applyProfileName();
        applyOnboarding();
    });
    // Every avatar-related change goes through scheduleAvatarRefresh, so several arriving together
    // cause one reload.
    connect(m_settings, &SettingsStore::profileAvatarIDChanged, this, &StudioCommandCenterView::scheduleAvatarRefresh);
    connect(m_settings, &SettingsStore::profileAvatarImageRelativePathChanged, this,
            &StudioCommandCenterView::scheduleAvatarRefresh);
    connect(m_settings, &SettingsStore::profileAvatarThumbnailRelativePathChanged, this,
            &StudioCommandCenterView::scheduleAvatarRefresh);
    // A new picture of the same type keeps both paths: only this tells.
    connect(ProfileAvatarImageLoader::notifier(), &ProfileAvatarNotifier::thumbnailReplaced, this,
            &StudioCommandCenterView::scheduleAvatarRefresh);
    connect(m_settings, &SettingsStore::hasCompletedOnboardingChanged, this, &StudioCommandCenterView::applyOnboarding);
    connect(m_settings, &SettingsStore::onboardingVersionChanged, this, &StudioCommandCenterView::applyOnboarding);
}

StudioCommandCenterView::~StudioCommandCenterView() = default;

void StudioCommandCenterView::build()
{
    const StudioPageFrame frame = StudioPageFrame::build(this, 14);
    QWidget *content = frame.content;
    QVBoxLayout *column = frame.column;

    // Header.
    auto *header = new QWidget(content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    m_title = StudioText::title(header);
    m_subtitle = StudioText::subtitle(header);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    m_chip = new ProfileChip(header);
    m_chip->setObjectName(QStringLiteral("profileChip"));
    // The chip opens the profile page through the navigation callback.
    connect(m_chip, &QAbstractButton::clicked, this, [this] { m_onNavigate(StudioDestination::profile); });
    headerRow->addWidget(m_chip, 0, Qt::AlignTop);
    column->addWidget(header);

    // A card's first two rows: its title, with `trailing` at the end, and its hint.
    const auto headCard = [](GlassPanel *card, const QString &symbol, QWidget *trailing) {
        auto *title = new StudioCardTitle(symbol, trailing, card);
        MurmoTextView *hint = StudioText::hint(card);
        card->contentLayout()->addWidget(title);
        card->contentLayout()->addWidget(hint);
        return std::pair{ title->label(), hint };
    };
    const auto cardButtonRow = [](std::initializer_list<QWidget *> buttons) {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        for (QWidget *button : buttons)
            row->addWidget(button);
        row->addStretch(1);
        return row;
    };
    // Buttons start with no text; applyLanguage names them.
    const auto navigateButton = [this](QWidget *parent, StudioDestination destination, const char *name) {
        auto *button = new StudioButton(QString(), { StudioButtonTone::secondary, false }, parent);
        button->setObjectName(QLatin1String(name));
        connect(button, &QAbstractButton::clicked, this, [this, destination] { m_onNavigate(destination); });
        return button;
    };
    const auto trailingLabel = [](QWidget *parent, const QFont &font) {
        return new ThemedLabel(font, StudioText::secondary(), parent);
    };

    // Onboarding reminder.
    m_onboardingCard = studioCard(content, 16, 10);
    m_onboardingCard->setObjectName(QStringLiteral("onboardingCard"));
    m_onboardingProgress = trailingLabel(m_onboardingCard, MurmoFonts::serif(11, QFont::DemiBold));
    m_onboardingProgress->setObjectName(QStringLiteral("onboardingProgress"));
    std::tie(m_onboardingTitle, m_onboardingHint) =
        headCard(m_onboardingCard, QStringLiteral("sparkles.rectangle.stack"), m_onboardingProgress);
    m_onboardingContinue = new StudioButton(QString(), { StudioButtonTone::secondary, false }, m_onboardingCard);
    m_onboardingContinue->setObjectName(QStringLiteral("onboardingContinue"));
    connect(m_onboardingContinue, &QAbstractButton::clicked, this, [this] { m_onResumeOnboarding(); });
    m_onboardingCard->contentLayout()->addLayout(cardButtonRow({m_onboardingContinue}));
    column->addWidget(m_onboardingCard);

    // Dictation.
    GlassPanel *dictationCard = studioCard(content, 16, 10);
    m_pill = new StatusPill(QString(), QString(), StatusPillTone::neutral, dictationCard);
    m_pill->setObjectName(QStringLiteral("statusPill"));
    std::tie(m_dictationTitle, m_dictationHint) = headCard(dictationCard, QStringLiteral("waveform.circle"), m_pill);
    m_dictationHint->setObjectName(QStringLiteral("dictationHint"));
    m_dictationError = new MurmoTextView(MurmoFonts::system(12, QFont::Medium), StudioText::onBackdrop(0.82),
                                         dictationCard);
    m_dictationError->setObjectName(QStringLiteral("dictationError"));
    m_dictationButton = new StudioButton(QString(), { StudioButtonTone::primary, false }, dictationCard);
    m_dictationButton->setObjectName(QStringLiteral("dictationButton"));
    connect(m_dictationButton, &QAbstractButton::clicked, this, [this] {
        // Reads the control's current state rather than the shown copy, so a click racing a state
        // change is dropped.
        if (DictationStatePresentation::acceptsPress(m_control->state()))
            m_guard->press();
    });
    m_openLive = navigateButton(dictationCard, StudioDestination::dictationLive, "openDictationLive");
    dictationCard->contentLayout()->addWidget(m_dictationError);
    dictationCard->contentLayout()->addLayout(cardButtonRow({m_dictationButton, m_openLive}));
    column->addWidget(dictationCard);

    // History.
    GlassPanel *historyCard = studioCard(content, 16, 10);
    m_historyTotal = trailingLabel(historyCard, MurmoFonts::serif(12, QFont::DemiBold));
    m_historyTotal->setObjectName(QStringLiteral("historyTotal"));
    std::tie(m_historyTitle, m_historyHint) =
        headCard(historyCard, QStringLiteral("clock.arrow.circlepath"), m_historyTotal);
    m_historyHint->setObjectName(QStringLiteral("historyHint"));
    auto *destinationRow = new QHBoxLayout;
    destinationRow->setSpacing(6);
    m_lastDestinationLabel = new ThemedLabel(MurmoFonts::system(11, QFont::DemiBold), StudioText::secondary(),
                                             historyCard);
    m_lastDestination = new MurmoTextView(MurmoFonts::serif(11, QFont::DemiBold), StudioText::primary(), historyCard);
    m_lastDestination->setMaxLines(1);
    m_lastDestination->setObjectName(QStringLiteral("lastDestination"));
    destinationRow->addWidget(m_lastDestinationLabel);
    destinationRow->addWidget(m_lastDestination, 1);
    m_openHistory = navigateButton(historyCard, StudioDestination::history, "openHistory");
    historyCard->contentLayout()->addLayout(destinationRow);
    historyCard->contentLayout()->addLayout(cardButtonRow({m_openHistory}));
    column->addWidget(historyCard);

    // Templates.
    GlassPanel *templatesCard = studioCard(content, 16, 10);
    m_templatesBadge = trailingLabel(templatesCard, MurmoFonts::system(11, QFont::Medium));
    std::tie(m_templatesTitle, m_templatesHint) =
        headCard(templatesCard, QStringLiteral("wand.and.stars"), m_templatesBadge);
    m_openTemplates = navigateButton(templatesCard, StudioDestination::templates, "openTemplates");
    templatesCard->contentLayout()->addLayout(cardButtonRow({m_openTemplates}));
    column->addWidget(templatesCard);

    // Health.
    GlassPanel *healthCard = studioCard(content, 16, 10);
    m_healthBadge = trailingLabel(healthCard, MurmoFonts::system(11, QFont::Medium));
    std::tie(m_healthTitle, m_healthHint) = headCard(healthCard, QStringLiteral("stethoscope"), m_healthBadge);
    m_openHealth = navigateButton(healthCard, StudioDestination::health, "openHealth");
    healthCard->contentLayout()->addLayout(cardButtonRow({m_openHealth}));
    column->addWidget(healthCard);
}

void StudioCommandCenterView::applyLanguage()
{
    const AppLanguage l = m_language;
    m_title->setTextIfChanged(L10n::text(Key::commandCenterTitle, l));
    m_subtitle->setText(L10n::text(Key::commandCenterSubtitle, l));
    m_onboardingTitle->setTextIfChanged(L10n::text(Key::commandCenterOnboardingReminderTitle, l));
    m_onboardingHint->setText(L10n::text(Key::commandCenterOnboardingReminderHint, l));
    m_onboardingContinue->setTextIfChanged(L10n::text(Key::commandCenterOnboardingContinue, l));
    m_dictationTitle->setTextIfChanged(L10n::text(Key::commandCenterDictation, l));
    m_dictationHint->setText(L10n::text(Key::commandCenterDictationHint, l));
    m_openLive->setTextIfChanged(L10n::text(Key::commandCenterOpenDictationLive, l));
    m_historyTitle->setTextIfChanged(L10n::text(Key::commandCenterHistory, l));
    // The label gets a colon after the localized text.
    m_lastDestinationLabel->setTextIfChanged(L10n::text(Key::commandCenterLastDestination, l) + QLatin1Char(':'));
    m_openHistory->setTextIfChanged(L10n::text(Key::commandCenterOpenHistory, l));
    m_templatesTitle->setTextIfChanged(L10n::text(Key::commandCenterTemplates, l));
    m_templatesBadge->setTextIfChanged(L10n::text(Key::commandCenterPresetOnly, l));
    m_templatesHint->setText(L10n::text(Key::commandCenterTemplatesHint, l));
    m_openTemplates->setTextIfChanged(L10n::text(Key::commandCenterOpenTemplates, l));
    m_healthTitle->setTextIfChanged(L10n::text(Key::commandCenterHealth, l));
    m_healthBadge->setTextIfChanged(L10n::text(Key::commandCenterRuntimeChecks, l));
    m_healthHint->setText(L10n::text(Key::commandCenterHealthHint, l));
    m_openHealth->setTextIfChanged(L10n::text(Key::commandCenterRunHealthChecks, l));
    // Texts first, then the steps whose texts also depend on the language.
    applyProfileName();
    applyState();
    applyHistory();
    applyOnboarding();
}

void StudioCommandCenterView::applyState()
{
    const DictationStatePresentation &look = DictationStatePresentation::of(m_shownState);
    m_pill->set(look.iconName(), L10n::dictationStateLabel(m_shownState, m_language), look.tone);
    // The error's own message (or the notice of a dictation done all the
    // same) takes the place of the hint.
    const bool error = !m_shownState.message().isEmpty();
    // A hidden error keeps its old text; the next message overwrites it.
    if (error)
        m_dictationError->setText(m_shownState.message());
    m_dictationError->setVisible(error);
    m_dictationHint->setVisible(!error);
    m_dictationButton->setTextIfChanged(look.buttonTitleText(m_language));
    // The tone is set only when it differs from the current one.
    if (m_dictationButton->buttonStyle().tone != look.buttonTone)
        m_dictationButton->setTone(look.buttonTone);
    applyButton();
}

void StudioCommandCenterView::applyButton()
{
    // Disabled while the guard is running, even when the state would take a press.
    m_dictationButton->setEnabled(DictationStatePresentation::acceptsPress(m_shownState) && !m_guard->isRunning());
}

void StudioCommandCenterView::applyHistory()
{
    // The display order puts the pinned entries first, each group newest
    // first: the pinned ones end where the first unpinned one stands, and the
    // newest entry heads one of the two groups. Only those few entries are
    // made, not the whole list with its texts.
    const QList<QUuid> ids = m_history->idsForDisplay();
    // Each probe loads one entry; an entry that cannot be found counts as unpinned.
    const auto isPinned = [this, &ids](qsizetype index) {
        const std::optional<HistoryEntry> entry = m_history->entry(ids.at(index));
        return entry && entry->isPinned;
    };
    // Binary search for the first unpinned position. With five ids, two pinned: end becomes 2 at
    // middle 2, pinned becomes 2 at middle 1, and the loop stops with 2 pinned.
    qsizetype pinned = 0;
    for (qsizetype end = ids.size(); pinned < end;) {
        const qsizetype middle = pinned + (end - pinned) / 2;
        if (isPinned(middle))
            pinned = middle + 1;
        else
            end = middle;
    }
    // The first displayed entry is the newest pinned one, or the newest of all when nothing is
    // pinned.
    std::optional<HistoryEntry> newest = ids.isEmpty() ? std::nullopt : m_history->entry(ids.first());
    // Only when both groups exist can the first unpinned entry be newer.
    if (pinned > 0 && pinned < ids.size()) {
        const std::optional<HistoryEntry> newestUnpinned = m_history->entry(ids.at(pinned));
        if (newestUnpinned && (!newest || newestUnpinned->timestamp > newest->timestamp))
            newest = newestUnpinned;
    }

    m_historyTotal->setTextIfChanged(L10n::historyCount(ids.size(), m_language));
    m_historyHint->setText(L10n::pinnedCount(pinned, m_language) + QLatin1Char(' ')
                                    + L10n::text(Key::commandCenterHistoryHint, m_language));
    // A missing entry or an empty app name shows the unknown-target text.
    const std::optional<QString> target = newest ? newest->pasteTargetAppName : std::nullopt;
    m_lastDestination->setText(target && !target->isEmpty() ? *target
                                                                      : L10n::text(Key::unknownTarget, m_language));
}

int StudioCommandCenterView::completedOnboardingSteps() const
{
    // Counts done steps from the display name, microphone access, accessibility access and the
    // number of history entries.
    return OnboardingChecklist::evaluate(m_settings->profileDisplayName(), m_microphone->granted(),
                                         m_control->accessibilityGranted(), m_history->count())
        .completedCount();
}

void StudioCommandCenterView::applyOnboarding()
{
    const bool show = m_settings->shouldShowOnboardingReminder();
    // The progress text is computed only while the card is shown.
    if (show)
        m_onboardingProgress->setTextIfChanged(
            L10n::onboardingProgress(completedOnboardingSteps(), OnboardingChecklist::total, m_language));
    // isVisibleTo gives the card's own visibility even while the page is hidden, so an unchanged
    // value is not set again.
    if (m_onboardingCard->isVisibleTo(this) != show)
        m_onboardingCard->setVisible(show);
}

void StudioCommandCenterView::applyProfileName()
{
    // Keeps the current symbol and thumbnail; only the name is new.
    m_chip->setProfile(m_settings->profileDisplayName(), m_chip->symbol(), m_chip->thumbnail());
}

void StudioCommandCenterView::scheduleAvatarRefresh()
{
    // Reading the thumbnail may let the store drop a stale pair, which
    // announces itself again: one refresh per turn of the event loop.
    if (m_avatarRefreshPending)
        return;
    // The flag is cleared when the refresh starts, so signals raised while it reads schedule
    // exactly one more.
    m_avatarRefreshPending = true;
    Workers::post(this, [this] { refreshAvatar(); });
}

void StudioCommandCenterView::refreshAvatar()
{
    m_avatarRefreshPending = false;
    // The stored avatar ID is normalized to a preset, and that preset's raw value names the
    // symbol.
    const QString symbol = rawValue(profileAvatarPresetNormalized(m_settings->profileAvatarID()));
    const QImage thumbnail = m_sources.avatarThumbnail ? m_sources.avatarThumbnail(m_settings) : QImage();
    // Name, symbol and thumbnail go together, so the chip changes once.
    m_chip->setProfile(m_settings->profileDisplayName(), symbol, thumbnail);
}

void StudioCommandCenterView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Nothing announces a microphone set up while the page was away; the
    // first answer is still on its way when the page is new.
    if (!event->spontaneous() && m_microphone->known())
        m_microphone->refresh();
}
