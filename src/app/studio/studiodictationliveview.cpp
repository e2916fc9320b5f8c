/*
 * Builds the live dictation page: a status pill with the hotkey hint, the voice orb, an error row,
 * a processing notice, the start/stop button and a card with the last transcript and a copy
 * button. The page keeps its own copy of the shown state and language and reapplies them only when
 * a signal brings a different value. applyLanguage ends in applyState, which ends in applyButton,
 * so each refresh also covers the steps below it. Clicks go through DictationActionGuard, whose
 * running flag joins the shown state in deciding whether the button is enabled.
 */
#include "studio/studiodictationliveview.h"

#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/statuspill.h"
#include "design/studiobuttonstyle.h"
#include "design/studiopageframe.h"
#include "design/symbolview.h"
#include "design/voiceorbview.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/dictationstatepresentation.h"
#include "studio/studiodictationcontrol.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

using Key = L10n::Key;
using Kind = DictationState::Kind;

// The inset well the transcript sits in.
class TranscriptWell : public QWidget
{
public:
    // With no system background Qt does not fill the widget first, so the area outside the rounded
    // shape painted below shows the card behind it.
    explicit TranscriptWell(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorScheme scheme = MurmoPalette::colorScheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Corner radius 7, with the surface colours resolved for the scheme the widget currently
        // has, so each repaint uses that scheme's colours.
        MurmoPainting::fillOutlined(&p, rect(), 7, MurmoPalette::surfaceFill().resolved(scheme),
                                    MurmoPalette::surfaceStroke().resolved(scheme));
    }
};

bool isProcessing(const DictationState &state)
{
    // A busy presentation is what applyState treats as processing; only then is the notice shown.
    return DictationStatePresentation::of(state).busy;
}

} // namespace

StudioDictationLiveView::StudioDictationLiveView(DictationFlowManager *flowManager, SettingsStore *settings,
                                                 QWidget *parent)
    : StudioDictationLiveView(new FlowManagerDictationControl(flowManager), settings, parent)
{
    // The delegating constructor gets an unparented face; reparenting it here ties its lifetime to
    // the page.
    m_control->setParent(this);
}

StudioDictationLiveView::StudioDictationLiveView(StudioDictationControl *control, SettingsStore *settings,
                                                 QWidget *parent)
    : QWidget(parent), m_control(control), m_settings(settings), m_guard(new DictationActionGuard(control, this))
{
    m_language = m_settings->uiLanguage();
    // Seeded before build and applyLanguage so the first applyState draws the controller's current
    // state; afterwards it lets repeated stateChanged emissions be dropped.
    m_shownState = m_control->state();
    build();
    applyLanguage();
    applyTranscript();

    connect(m_control, &StudioDictationControl::stateChanged, this, [this](const DictationState &state) {
        // An equal state is ignored, so a repeated emission does not reset texts, tones and
        // visibility.
        if (state == m_shownState)
            return;
        m_shownState = state;
        applyState();
    });
    // The orb alone follows the level; nothing else on the page moves with it.
    connect(m_control, &StudioDictationControl::audioLevelChanged, m_orb, &VoiceOrbView::setLevel);
    connect(m_control, &StudioDictationControl::lastTranscriptChanged, this, &StudioDictationLiveView::applyTranscript);
    // The guard's flag only affects whether the button is enabled, so only that is refreshed.
    connect(m_guard, &DictationActionGuard::runningChanged, this, &StudioDictationLiveView::applyButton);
    connect(m_settings, &SettingsStore::uiLanguageChanged, this, [this](AppLanguage language) {
        if (language == m_language)
            return;
        m_language = language;
        applyLanguage();
    });
}

StudioDictationLiveView::~StudioDictationLiveView() = default;

void StudioDictationLiveView::build()
{
    // The frame supplies the content widget that parents every control below and the column that
    // stacks them in order.
    const StudioPageFrame frame = StudioPageFrame::build(this, 16);
    QWidget *content = frame.content;
    QVBoxLayout *column = frame.column;

    m_title = StudioText::title(content);
    column->addWidget(m_title);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_pill = new StatusPill(QString(), QString(), StatusPillTone::neutral, content);
    m_pill->setObjectName(QStringLiteral("statusPill"));
    m_hotkey = new ThemedLabel(MurmoFonts::monospaced(12, QFont::Medium), StudioText::secondary(), content);
    statusRow->addWidget(m_pill, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_hotkey, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addLayout(statusRow);

    GlassPanel *orbCard = studioCard(content, 12, 0);
    // Starts inactive at the controller's current level; applyState switches it on while
    // recording.
    m_orb = new VoiceOrbView(false, m_control->audioLevel(), orbCard);
    m_orb->setObjectName(QStringLiteral("voiceOrb"));
    m_orb->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    orbCard->contentLayout()->addWidget(m_orb);
    column->addWidget(orbCard);

    m_errorRow = new QWidget(content);
    m_errorRow->setObjectName(QStringLiteral("errorRow"));
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(8);
    errorLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                                MurmoSymbols::sizeForFont(12), StudioText::onBackdrop(0.9),
                                                m_errorRow),
                           0, Qt::AlignTop);
    m_errorMessage = new MurmoTextView(MurmoFonts::system(12, QFont::Medium), StudioText::primary(), m_errorRow);
    m_errorMessage->setObjectName(QStringLiteral("errorMessage"));
    errorLayout->addWidget(m_errorMessage, 1);
    column->addWidget(m_errorRow);

    m_notice = new MurmoTextView(MurmoFonts::system(12, QFont::Medium), StudioText::secondary(), content);
    m_notice->setObjectName(QStringLiteral("processingNotice"));
    column->addWidget(m_notice);

    m_button = new StudioButton(QString(), { StudioButtonTone::primary, false }, content);
    m_button->setObjectName(QStringLiteral("dictationButton"));
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // The live state is checked again at the click; the guard then refuses the press if an
        // earlier one is still running, and rereads the state itself when its posted task runs.
        if (DictationStatePresentation::acceptsPress(m_control->state()))
            m_guard->press();
    });
    column->addWidget(m_button, 0, Qt::AlignLeft);

    m_transcriptCard = studioCard(content, 12, 8);
    m_transcriptCard->setObjectName(QStringLiteral("transcriptCard"));
    auto *header = new QHBoxLayout;
    m_transcriptHeader = new ThemedLabel(MurmoFonts::system(12, QFont::DemiBold), StudioText::primary(),
                                         m_transcriptCard);
    m_copy = new StudioButton(QString(), { StudioButtonTone::secondary, false }, m_transcriptCard);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    connect(m_copy, &QAbstractButton::clicked, this, &StudioDictationLiveView::copyTranscript);
    header->addWidget(m_transcriptHeader, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    auto *well = new TranscriptWell(m_transcriptCard);
    auto *wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(10, 10, 10, 10);
    m_transcript = new MurmoTextView(MurmoFonts::system(12), StudioText::primary(), well);
    m_transcript->setObjectName(QStringLiteral("transcript"));
    // Selectable so part of the transcript can be copied by hand; the copy button always takes all
    // of it.
    m_transcript->setSelectable(true);
    wellLayout->addWidget(m_transcript);
    m_transcriptCard->contentLayout()->addLayout(header);
    m_transcriptCard->contentLayout()->addWidget(well);
    column->addWidget(m_transcriptCard);
}

void StudioDictationLiveView::applyLanguage()
{
    m_title->setTextIfChanged(L10n::text(Key::dictationLiveTitle, m_language));
    m_hotkey->setTextIfChanged(L10n::text(Key::dictationLiveHotkey, m_language));
    m_transcriptHeader->setTextIfChanged(L10n::text(Key::dictationLiveLastTranscript, m_language));
    m_copy->setTextIfChanged(L10n::text(Key::dictationLiveCopy, m_language));
    // A language change also reruns applyState because the pill label, the notice and the button
    // title are localised.
    applyState();
}

void StudioDictationLiveView::applyState()
{
    const DictationStatePresentation &look = DictationStatePresentation::of(m_shownState);
    m_pill->set(look.iconName(), L10n::dictationStateLabel(m_shownState, m_language), look.tone);
    m_orb->setActive(m_shownState.is(Kind::recording));

    // An error's message, or the notice of a dictation done all the same.
    const bool error = !m_shownState.message().isEmpty();
    // Only a non-empty message overwrites the label; when the row is hidden the old text stays in
    // it.
    if (error)
        m_errorMessage->setText(m_shownState.message());
    m_errorRow->setVisible(error);

    const bool processing = isProcessing(m_shownState);
    // The optimizingQuality state gets its own notice; every other busy state gets the generic
    // processing text.
    if (processing)
        m_notice->setText(L10n::text(m_shownState.is(Kind::optimizingQuality) ? Key::stateOptimizingQuality
                                                                                      : Key::dictationLiveProcessing,
                                              m_language));
    m_notice->setVisible(processing);

    m_button->setTextIfChanged(look.buttonTitleText(m_language));
    // The tone is set only when it differs, so setTone is not called on every state change.
    if (m_button->buttonStyle().tone != look.buttonTone)
        m_button->setTone(look.buttonTone);
    applyButton();
}

void StudioDictationLiveView::applyButton()
{
    // Both conditions must hold: after a stop from this page the button stays disabled while the
    // guard runs, even in a state that accepts presses.
    m_button->setEnabled(DictationStatePresentation::acceptsPress(m_shownState) && !m_guard->isRunning());
}

void StudioDictationLiveView::applyTranscript()
{
    const QString text = m_control->lastTranscript();
    // An empty transcript hides the whole card rather than showing an empty well; the previous
    // text stays in the hidden view.
    if (!text.isEmpty())
        m_transcript->setText(text);
    m_transcriptCard->setVisible(!text.isEmpty());
}

// Reads the transcript from the controller at the click, not from the text the view shows.
void StudioDictationLiveView::copyTranscript()
{
    // Replaces whatever the clipboard held with the whole transcript.
    QGuiApplication::clipboard()->setText(m_control->lastTranscript());
}
