#include "shell/menubarpopupview.h"

#include "common/profileavatarpreset.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/toggleswitch.h"
#include "dictation/dictationflowmanager.h"
#include "profile/profileavatarimageloader.h"
#include "settings/appupdater.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "shell/popupwidgets.h"
#include "studio/studiorouter.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

constexpr int kSectionPadding = 14;
// A click that closes the popup also reaches the tray icon a moment later.
constexpr int kCloseClickMs = 250;

QVBoxLayout *sectionLayout(QWidget *section, int spacing)
{
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(kSectionPadding, kSectionPadding, kSectionPadding, kSectionPadding);
    layout->setSpacing(spacing);
    return layout;
}

QWidget *transparentWidget()
{
    auto *widget = new QWidget;
    widget->setAttribute(Qt::WA_NoSystemBackground);
    return widget;
}

QFont popupTitleFont()
{
    QFont font = MurmoFonts::serif(15, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    return font;
}

// A row of the controls: symbol and title at 12 points, the control at the end.
QHBoxLayout *controlRow(const QString &symbol, MurmoTextView *title, QWidget *control)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(new PopupSymbol(symbol, MurmoSymbols::sizeForFont(12), MurmoPalette::primaryLabel()));
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(control);
    return row;
}

// One line of the popup's text, cut with "…" only where it is squeezed below
// `minimumWidth` (by default it keeps its whole width).
MurmoTextView *popupLine(const QFont &font, const MurmoColor &color, int minimumWidth = QWIDGETSIZE_MAX)
{
    auto *line = new MurmoTextView(font, color);
    line->setMaxLines(1);
    line->setMinimumTextWidth(minimumWidth);
    return line;
}

void setVisibleIfChanged(QWidget *widget, bool visible)
{
    if (widget->isVisibleTo(widget->parentWidget()) != visible)
        widget->setVisible(visible);
}

} // namespace

const QStringList &MenuBarPopupView::transcriptionLanguageOptions()
{
    static const QStringList codes{QStringLiteral("ro"), QStringLiteral("en"), QStringLiteral("auto"),
                                   QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("de"),
                                   QStringLiteral("it"), QStringLiteral("pt")};
    return codes;
}

QPoint popupPosition(const QRect &iconGeometry, const QPoint &cursor, const QSize &size, const QRect &available)
{
    const QRect anchor = iconGeometry.isValid() && !iconGeometry.isEmpty() ? iconGeometry : QRect(cursor, QSize(1, 1));
    constexpr int gap = 4;
    int x = anchor.center().x() - size.width() / 2;
    const bool below = anchor.center().y() < available.center().y();
    int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - size.height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

MenuBarPopupView::MenuBarPopupView(Dependencies dependencies, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_deps(std::move(dependencies))
{
    Q_ASSERT(m_deps.flowManager && m_deps.settings && m_deps.router);
    if (!m_deps.configureRefiner) {
        DictationFlowManager *flow = m_deps.flowManager;
        m_deps.configureRefiner = [flow] { flow->configureRefiner(); };
    }
    if (!m_deps.quit)
        m_deps.quit = [] { QCoreApplication::quit(); };

    setObjectName(QStringLiteral("MenuBarPopupView"));
    setWindowTitle(L10n::text(L10n::Key::menuBarTitle, language()));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedWidth(popupWidth);
    MurmoPalette::followAppearance(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(new PopupDivider);
    layout->addWidget(buildStatus());
    layout->addWidget(new PopupDivider);
    layout->addWidget(buildControls());
    layout->addWidget(new PopupDivider);
    layout->addWidget(buildActions());
    layout->addWidget(new PopupDivider);
    layout->addWidget(buildFooter());

    DictationFlowManager *flow = m_deps.flowManager;
    SettingsStore *settings = m_deps.settings;
    auto whenShown = [this](void (MenuBarPopupView::*refresh)()) {
        return [this, refresh] {
            if (!isVisible())
                return;
            (this->*refresh)();
            contentChanged();
        };
    };
    connect(flow, &DictationFlowManager::stateChanged, this, whenShown(&MenuBarPopupView::refreshState));
    connect(flow, &DictationFlowManager::accessibilityGrantedChanged, this,
            whenShown(&MenuBarPopupView::refreshStatus));
    connect(flow, &DictationFlowManager::lastTranscriptChanged, this, whenShown(&MenuBarPopupView::refreshStatus));
    connect(settings, &SettingsStore::uiLanguageChanged, this, whenShown(&MenuBarPopupView::refreshAll));
    connect(settings, &SettingsStore::languageChanged, this, whenShown(&MenuBarPopupView::refreshPickers));
    connect(settings, &SettingsStore::profileDisplayNameChanged, this, whenShown(&MenuBarPopupView::refreshProfile));
    connect(settings, &SettingsStore::profileAvatarIDChanged, this, whenShown(&MenuBarPopupView::refreshProfile));
    connect(settings, &SettingsStore::profileAvatarThumbnailRelativePathChanged, this,
            whenShown(&MenuBarPopupView::refreshProfile));
    // A new picture of the same type keeps the stored paths; this says so.
    connect(ProfileAvatarImageLoader::notifier(), &ProfileAvatarNotifier::thumbnailReplaced, this,
            whenShown(&MenuBarPopupView::refreshProfile));
    connect(settings, &SettingsStore::refinementEnabledChanged, this, &MenuBarPopupView::onRefinementChanged);
    if (m_deps.updater)
        connect(m_deps.updater, &AppUpdater::canCheckForUpdatesChanged, this,
                whenShown(&MenuBarPopupView::refreshUpdates));

    refreshAll();
}

MenuBarPopupView::~MenuBarPopupView() = default;

AppLanguage MenuBarPopupView::language() const
{
    return m_deps.settings->uiLanguage();
}

QWidget *MenuBarPopupView::buildHeader()
{
    auto *section = transparentWidget();
    auto *row = new QHBoxLayout(section);
    row->setContentsMargins(kSectionPadding, kSectionPadding, kSectionPadding, kSectionPadding);
    row->setSpacing(10);

    m_logo = new PopupSymbol(QStringLiteral("waveform.circle.fill"), MurmoSymbols::sizeForFont(26), MurmoPalette::frost());
    m_logo->setGradient(MurmoPalette::frost(), MurmoPalette::cloud());
    row->addWidget(m_logo);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_title = popupLine(popupTitleFont(), MurmoPalette::primaryLabel());
    m_subtitle = popupLine(MurmoFonts::system(10, QFont::Medium), MurmoPalette::secondaryLabel());
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    // The chip over the badge, at the trailing edge: 320 points hold the
    // title, the longest badge ("Optimizare calitate...") and a readable name
    // side by side in no language, and a chip that gave way to the badge
    // showed "…" even for "User". Stacked in every state, the header keeps
    // one shape as the dictation moves on.
    auto *trailing = new QVBoxLayout;
    trailing->setSpacing(4);
    m_chip = new PopupProfileChip;
    connect(m_chip, &QAbstractButton::clicked, this, [this] { openStudio(int(StudioDestination::profile)); });
    trailing->addWidget(m_chip, 0, Qt::AlignRight);
    m_badge = new PopupStateBadge;
    trailing->addWidget(m_badge, 0, Qt::AlignRight);
    row->addLayout(trailing);
    return section;
}

QWidget *MenuBarPopupView::buildStatus()
{
    auto *section = transparentWidget();
    auto *column = sectionLayout(section, 10);

    // The error of the last dictation, in its own words (the badge only says "Error").
    m_errorRow = transparentWidget();
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(8);
    auto *errorSymbol = new PopupSymbol(QStringLiteral("exclamationmark.triangle.fill"), 14, MurmoPalette::primaryLabel());
    errorLayout->addWidget(errorSymbol, 0, Qt::AlignTop);
    m_errorText = new MurmoTextView(MurmoFonts::system(11, QFont::Medium), MurmoPalette::primaryLabel());
    // Read from its start, as the Studio shows it: the start says what
    // failed ("whisper-cli failed with exit code 1."), and a message cut to
    // its end showed only a fragment of a tool's log. The whole message is
    // the tool tip.
    m_errorText->setMaxLines(3);
    errorLayout->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);

    m_warning = transparentWidget();
    auto *warning = new QHBoxLayout(m_warning);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(8);
    m_shield = new PopupSymbol(QStringLiteral("exclamationmark.shield.fill"), 18, whiteOnDarkInkOnLight());
    warning->addWidget(m_shield);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_warningTitle = popupLine(MurmoFonts::system(12, QFont::DemiBold), MurmoPalette::primaryLabel());
    m_warningTitle->setMinimumTextWidth(60);
    m_warningHint = popupLine(MurmoFonts::system(10), MurmoPalette::secondaryLabel());
    m_warningHint->setMinimumTextWidth(60);
    texts->addWidget(m_warningTitle);
    texts->addWidget(m_warningHint);
    warning->addLayout(texts, 1);
    m_grant = new StudioButton(QString(), { StudioButtonTone::bordered, false, StudioButtonSize::menuSmall });
    connect(m_grant, &QAbstractButton::clicked, m_deps.flowManager, &DictationFlowManager::requestAccessibility);
    warning->addWidget(m_grant);
    column->addWidget(m_warning);

    m_reminder = transparentWidget();
    auto *reminder = new QHBoxLayout(m_reminder);
    reminder->setContentsMargins(0, 0, 0, 0);
    reminder->setSpacing(6);
    reminder->addWidget(new PopupSymbol(QStringLiteral("keyboard"), MurmoSymbols::sizeForFont(11),
                                        MurmoPalette::secondaryLabel()));
    m_hold = popupLine(MurmoFonts::system(11), MurmoPalette::secondaryLabel());
    m_keycap = new PopupKeycap;
    m_toDictate = popupLine(MurmoFonts::system(11), MurmoPalette::secondaryLabel());
    reminder->addWidget(m_hold);
    reminder->addWidget(m_keycap);
    reminder->addWidget(m_toDictate);
    reminder->addStretch(1);
    column->addWidget(m_reminder);

    m_card = new PopupCard;
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(4);
    auto *caption = new QHBoxLayout;
    m_cardCaption = popupLine(MurmoFonts::system(10, QFont::Medium), MurmoPalette::placeholderLabel());
    caption->addWidget(m_cardCaption);
    caption->addStretch(1);
    m_copy = new StudioButton(QString(), { StudioButtonTone::faint, false, StudioButtonSize::symbolOnly });
    m_copy->setSymbol(QStringLiteral("doc.on.doc"));
    connect(m_copy, &QAbstractButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_deps.flowManager->lastTranscript()); });
    caption->addWidget(m_copy);
    card->addLayout(caption);
    m_transcript = new MurmoTextView(MurmoFonts::system(11), MurmoPalette::primaryLabel().opacity(0.8));
    m_transcript->setMaxLines(4);
    card->addWidget(m_transcript);
    column->addWidget(m_card);
    return section;
}

QWidget *MenuBarPopupView::buildControls()
{
    auto *section = transparentWidget();
    auto *column = sectionLayout(section, 8);

    m_uiLanguage = new QComboBox;
    m_uiLanguage->setFixedWidth(110);
    for (AppLanguage value : {AppLanguage::ro, AppLanguage::en})
        m_uiLanguage->addItem(QString(), QVariant::fromValue(int(value)));
    connect(m_uiLanguage, &QComboBox::activated, this, [this](int index) {
        m_deps.settings->setUiLanguage(AppLanguage(m_uiLanguage->itemData(index).toInt()));
    });

    m_language = new QComboBox;
    m_language->setFixedWidth(110);
    for (const QString &code : transcriptionLanguageOptions())
        m_language->addItem(QString(), code);
    connect(m_language, &QComboBox::activated, this,
            [this](int index) { m_deps.settings->setLanguage(m_language->itemData(index).toString()); });

    m_refine = popupSwitch();
    connect(m_refine, &QAbstractButton::clicked, this,
            [this](bool checked) { m_deps.settings->setRefinementEnabled(checked); });

    m_uiLanguageTitle = popupLine(MurmoFonts::system(12), MurmoPalette::primaryLabel());
    m_languageTitle = popupLine(MurmoFonts::system(12), MurmoPalette::primaryLabel());
    m_refineTitle = popupLine(MurmoFonts::system(12), MurmoPalette::primaryLabel());
    for (MurmoTextView *title : {m_uiLanguageTitle, m_languageTitle, m_refineTitle})
        title->setMinimumTextWidth(60);
    column->addLayout(controlRow(QStringLiteral("character.cursor.ibeam"), m_uiLanguageTitle, m_uiLanguage));
    column->addLayout(controlRow(QStringLiteral("globe"), m_languageTitle, m_language));
    column->addLayout(controlRow(QStringLiteral("sparkles"), m_refineTitle, m_refine));
    return section;
}

QWidget *MenuBarPopupView::buildActions()
{
    auto *section = transparentWidget();
    auto *column = sectionLayout(section, 8);
    m_openStudio = new StudioButton(QString(), { StudioButtonTone::prominent, true, StudioButtonSize::menuLarge });
    m_openStudio->setSymbol(QStringLiteral("rectangle.on.rectangle"));
    connect(m_openStudio, &QAbstractButton::clicked, this, [this] { openStudio(int(StudioDestination::commandCenter)); });
    m_settingsButton = new StudioButton(QString(), { StudioButtonTone::plain, true, StudioButtonSize::menu });
    m_settingsButton->setSymbol(QStringLiteral("gear"));
    // Key hints are text only: the popup's buttons answer to clicks.
    m_settingsButton->setHint(QStringLiteral("Ctrl+,"));
    connect(m_settingsButton, &QAbstractButton::clicked, this, [this] { openStudio(int(StudioDestination::settings)); });
    m_checkForUpdates = new StudioButton(QString(), { StudioButtonTone::plain, true, StudioButtonSize::menu });
    m_checkForUpdates->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
    connect(m_checkForUpdates, &QAbstractButton::clicked, this, [this] {
        // The result comes in a window of its own, which the popup's grab would hold back.
        hide();
        if (m_deps.updater)
            m_deps.updater->checkForUpdates();
    });
    column->addWidget(m_openStudio);
    column->addWidget(m_settingsButton);
    column->addWidget(m_checkForUpdates);
    return section;
}

QWidget *MenuBarPopupView::buildFooter()
{
    auto *section = transparentWidget();
    auto *column = sectionLayout(section, 2);
    m_quit = new StudioButton(QString(), { StudioButtonTone::plain, true, StudioButtonSize::menu });
    m_quit->setSymbol(QStringLiteral("power"));
    m_quit->setHint(QStringLiteral("Ctrl+Q"));
    connect(m_quit, &QAbstractButton::clicked, this, [this] { m_deps.quit(); });
    column->addWidget(m_quit);
    return section;
}

void MenuBarPopupView::openStudio(int destination)
{
    // The Studio becomes the active window; a popup left open would keep the
    // keyboard and pointer grabbed away from it.
    hide();
    m_deps.router->open(StudioDestination(destination));
}

void MenuBarPopupView::refreshAll()
{
    refreshTexts();
    refreshState();
    refreshStatus();
    refreshProfile();
    refreshPickers();
    refreshUpdates();
    m_refine->setChecked(m_deps.settings->refinementEnabled());
    contentChanged();
}

void MenuBarPopupView::refreshTexts()
{
    const AppLanguage lang = language();
    auto text = [lang](L10n::Key key) { return L10n::text(key, lang); };
    setWindowTitle(text(L10n::Key::menuBarTitle));
    m_title->setText(text(L10n::Key::menuBarTitle));
    m_subtitle->setText(text(L10n::Key::menuBarStudioLauncher));
    m_warningTitle->setText(text(L10n::Key::menuBarAccessibilityRequired));
    m_warningHint->setText(text(L10n::Key::menuBarGrantAccessHint));
    m_grant->setText(text(L10n::Key::menuBarGrant));
    m_hold->setText(text(L10n::Key::menuBarHold));
    m_keycap->setText(text(L10n::Key::settingsRightOption));
    m_toDictate->setText(text(L10n::Key::menuBarToDictate));
    m_cardCaption->setText(text(L10n::Key::menuBarLastTranscript));
    m_copy->setToolTip(text(L10n::Key::menuBarCopy));
    m_copy->setAccessibleName(text(L10n::Key::menuBarCopy));
    m_uiLanguageTitle->setText(text(L10n::Key::menuBarUILanguage));
    m_languageTitle->setText(text(L10n::Key::menuBarTranscriptionLanguage));
    m_refineTitle->setText(text(L10n::Key::menuBarLLMRefine));
    m_refine->setAccessibleName(text(L10n::Key::menuBarLLMRefine));
    m_uiLanguage->setAccessibleName(text(L10n::Key::menuBarUILanguage));
    m_language->setAccessibleName(text(L10n::Key::menuBarTranscriptionLanguage));
    m_openStudio->setText(text(L10n::Key::menuBarOpenStudio));
    m_settingsButton->setText(text(L10n::Key::menuBarSettings));
    m_checkForUpdates->setText(text(L10n::Key::menuBarCheckForUpdates));
    m_quit->setText(text(L10n::Key::menuBarQuit));
    for (int i = 0; i < m_uiLanguage->count(); ++i)
        m_uiLanguage->setItemText(i, L10n::appLanguageName(AppLanguage(m_uiLanguage->itemData(i).toInt()), lang));
    for (int i = 0; i < m_language->count(); ++i)
        m_language->setItemText(i, L10n::transcriptionLanguageName(m_language->itemData(i).toString(), lang));
}

void MenuBarPopupView::refreshState()
{
    const DictationState state = m_deps.flowManager->state();
    m_badge->setState(state, L10n::dictationStateLabel(state, language()));
    // An error's message, or the notice of a dictation done all the same.
    const bool showError = !state.message().isEmpty();
    m_errorText->setText(showError ? state.message() : QString());
    // As plain text (a log may hold "<"), its lines kept and wrapped at
    // spaces: the default mode makes every space unbreakable, and a long
    // reason ran off the screen as one line.
    m_errorText->setToolTip(showError ? Qt::convertFromPlainText(state.message(), Qt::WhiteSpaceNormal) : QString());
    setVisibleIfChanged(m_errorRow, showError);
    showKeyReminderIfHeard();
}

void MenuBarPopupView::showKeyReminderIfHeard()
{
    // While the key is not heard (idle with a notice) a press of it starts
    // nothing: the reminder to hold it would invite one. The notice above
    // says what to do instead.
    const DictationState state = m_deps.flowManager->state();
    const bool keyNotHeard = state.is(DictationState::Kind::idle) && !state.message().isEmpty();
    setVisibleIfChanged(m_reminder, m_deps.flowManager->accessibilityGranted() && !keyNotHeard);
}

void MenuBarPopupView::fitHeader()
{
    // The badge keeps its whole label; the chip gives way first, down to the
    // start of the name (PopupProfileChip::minimumSizeHint); only when that
    // is not enough does the title block elide.
    constexpr int spacing = 10;
    const int inner = popupWidth - 2 * kSectionPadding;
    const int trailing = std::max(m_badge->sizeHint().width(), m_chip->minimumSizeHint().width());
    const int room = inner - m_logo->sizeHint().width() - 2 * spacing - trailing;
    const int full = std::max(m_title->sizeHint().width(), m_subtitle->sizeHint().width());
    const int minimum = std::min(full, std::max(40, room));
    m_title->setMinimumTextWidth(minimum);
    m_subtitle->setMinimumTextWidth(minimum);
}

void MenuBarPopupView::refreshStatus()
{
    const bool granted = m_deps.flowManager->accessibilityGranted();
    setVisibleIfChanged(m_warning, !granted);
    showKeyReminderIfHeard();
    const QString transcript = m_deps.flowManager->lastTranscript();
    m_transcript->setText(transcript);
    setVisibleIfChanged(m_card, !transcript.isEmpty());
}

void MenuBarPopupView::refreshProfile()
{
    // Reading the thumbnail may make the store drop stale avatar paths, which
    // it announces; that announcement must not read it again.
    if (m_refreshingProfile)
        return;
    m_refreshingProfile = true;
    SettingsStore &settings = *m_deps.settings;
    const QImage avatar = m_deps.avatarThumbnail ? m_deps.avatarThumbnail(settings) : QImage();
    m_chip->setProfile(settings.profileDisplayName(), rawValue(profileAvatarPresetNormalized(settings.profileAvatarID())),
                       avatar);
    m_refreshingProfile = false;
}

void MenuBarPopupView::refreshPickers()
{
    m_uiLanguage->setCurrentIndex(m_uiLanguage->findData(int(language())));
    // A stored code the picker does not offer shows no entry and stays stored.
    m_language->setCurrentIndex(m_language->findData(m_deps.settings->language()));
}

void MenuBarPopupView::refreshUpdates()
{
    m_checkForUpdates->setEnabled(m_deps.updater && m_deps.updater->canCheckForUpdates());
}

void MenuBarPopupView::onRefinementChanged(bool enabled)
{
    m_refine->setChecked(enabled);
    if (!isVisible())
        return;
    if (enabled == m_seenRefinement)
        return;
    m_seenRefinement = enabled;
    // The controller's refiner follows the switch before the next dictation.
    m_deps.configureRefiner();
}

void MenuBarPopupView::contentChanged()
{
    QLayout *content = layout();
    if (!content)
        return;
    fitHeader();
    // A section whose part was hidden still remembers its old height: its
    // layout until invalidated, and the item that holds it in the popup's
    // layout until the section's posted layout request runs, which may come
    // after this.
    const auto layouts = findChildren<QLayout *>();
    for (QLayout *inner : layouts) {
        inner->invalidate();
        if (QWidget *owner = inner->parentWidget(); owner && owner != this)
            owner->updateGeometry();
    }
    content->invalidate();
    const int height = content->hasHeightForWidth() ? content->totalHeightForWidth(popupWidth)
                                                    : content->totalSizeHint().height();
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
    if (isVisible())
        place();
}

void MenuBarPopupView::place()
{
    if (!m_anchor)
        return;
    const QPoint cursor = QCursor::pos();
    const QPoint probe = m_anchor->isValid() && !m_anchor->isEmpty() ? m_anchor->center() : cursor;
    QScreen *screen = QGuiApplication::screenAt(probe);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    move(popupPosition(*m_anchor, cursor, size(), screen->availableGeometry()));
}

void MenuBarPopupView::showAt(const QRect &iconGeometry)
{
    m_anchor = iconGeometry;
    refreshAll();
    place();
    m_freshForShow = true;
    // Not activated: a popup takes the keyboard by its grab, and the window
    // the user was typing in keeps the focus the next paste goes to.
    show();
    raise();
}

bool MenuBarPopupView::justClosed() const
{
    return m_closed.isValid() && m_closed.elapsed() < kCloseClickMs;
}

void MenuBarPopupView::showEvent(QShowEvent *event)
{
    m_seenRefinement = m_deps.settings->refinementEnabled();
    if (!std::exchange(m_freshForShow, false))
        refreshAll();
    QWidget::showEvent(event);
}

void MenuBarPopupView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_closed.start();
    // Opened again, Qt would hand the focus back to the control that had it,
    // without the mark a Tab gives (opened by a click, the popup shows no
    // keyboard focus): an arrow key then changed a picker the user could not
    // see focused. A popup opens with nothing focused; Tab starts afresh.
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    // A closed popup keeps no window on the display: its window and the
    // window-sized image it paints into would stay in memory for as long as
    // Murmo runs, though the popup is made again in a few milliseconds.
    // After this event, not inside it: the click that closed it may still be
    // on its way through the window.
    QTimer::singleShot(0, this, [this] {
        if (isHidden() && testAttribute(Qt::WA_WState_Created))
            destroy();
    });
}

void MenuBarPopupView::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    const QRectF body = QRectF(rect());
    p.fillRect(body, MurmoPalette::ink().resolved(scheme));
    QLinearGradient ground(body.topLeft(), body.bottomRight());
    ground.setColorAt(0, MurmoPalette::ink().opacity(0.96).resolved(scheme));
    ground.setColorAt(1, MurmoPalette::graphite().opacity(0.95).resolved(scheme));
    p.fillRect(body, ground);
    // The frame a tray panel would give it: a hairline, so the popup stands
    // apart from whatever lies beneath it.
    p.setPen(QPen(MurmoPalette::chipStroke().resolved(scheme), 1));
    p.drawRect(body.adjusted(0.5, 0.5, -0.5, -0.5));
}
