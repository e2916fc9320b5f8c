/*
 * Builds the Templates page's widgets and keeps them in step with a TemplatesPageState that the
 * page creates as its child. The constructor builds the widgets, labels them, fills each panel
 * from the state and only then connects the state's signals, so the first display does not depend
 * on any signal. The user's picker choice goes to the state, and the state's selectedPresetChanged
 * comes back through showPreset; Apply and Copy call straight into the state. Hiding the page
 * through navigation resets the state.
 */
#include "templates/templatespage.h"

#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/studiobuttonstyle.h"
#include "design/studiopageframe.h"
#include "settings/l10n/l10n.h"
#include "templates/templatespagestate.h"
#include "templates/templateswidgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Spacing between the page's column items, passed to the page frame.
constexpr int columnSpacing = 14;
constexpr double panelPadding = 14;
constexpr double headingPointSize = 14;

} // namespace

// The state is parented to the page, so Qt deletes it together with the page.
TemplatesPage::TemplatesPage(TranscriptionHistory *history, SettingsStore *settings, HistorySelection *selection,
                             QWidget *parent)
    : QWidget(parent), m_state(new TemplatesPageState(history, settings, selection, this))
{
    // buildLayout must run first, because relabel and the show functions dereference the widgets
    // it creates.
    buildLayout();
    relabel(m_state->language());
    showSelection();
    showPreset();
    showPreview();

    // Connected after the initial fill; each later change in the state redraws just its panel.
    connect(m_state, &TemplatesPageState::languageChanged, this, &TemplatesPage::relabel);
    connect(m_state, &TemplatesPageState::selectedEntryChanged, this, &TemplatesPage::showSelection);
    connect(m_state, &TemplatesPageState::selectedPresetChanged, this, &TemplatesPage::showPreset);
    connect(m_state, &TemplatesPageState::previewStateChanged, this, &TemplatesPage::showPreview);
    // QComboBox::activated fires only on user choice, so showPreset setting the index does not
    // loop back into the state.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        // The picker index maps one-to-one onto allCases, and an index outside it is ignored.
        if (index >= 0 && index < int(TemplatePresets::allCases.size()))
            m_state->setSelectedPreset(TemplatePresets::allCases[index]);
    });
    connect(m_apply, &QAbstractButton::clicked, m_state, &TemplatesPageState::applyTemplate);
    connect(m_copy, &QAbstractButton::clicked, m_state, &TemplatesPageState::copyPreview);
}

void TemplatesPage::buildLayout()
{
    const StudioPageFrame frame = StudioPageFrame::build(this, columnSpacing);
    m_backdrop = frame.backdrop;
    m_scrollArea = frame.scrollArea;
    m_scrollArea->setObjectName(QStringLiteral("templatesScrollArea"));
    QWidget *content = frame.content;
    QVBoxLayout *column = frame.column;

    // The title and subtitle sit above the three panels.
    m_title = StudioText::title(content);
    m_subtitle = StudioText::subtitle(content);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);

    // The selected transcript.
    GlassPanel *selectionPanel = studioCard(content, panelPadding, 8);
    // No trailing widget here; the preview heading takes the Copy button as its trailing widget.
    m_selectionHeading = new StudioCardTitle(QStringLiteral("doc.text"), nullptr, selectionPanel, headingPointSize);
    m_selectionText = new TemplatesTextBox(selectionLineLimit, selectionPanel);
    m_selectionText->setObjectName(QStringLiteral("selectionText"));
    m_noTranscript = new MurmoTextView(MurmoFonts::system(12, QFont::Medium), MurmoPalette::secondaryLabel(),
                                       selectionPanel);
    m_noTranscript->setObjectName(QStringLiteral("noTranscript"));
    selectionPanel->contentLayout()->addWidget(m_selectionHeading);
    selectionPanel->contentLayout()->addWidget(m_selectionText);
    selectionPanel->contentLayout()->addWidget(m_noTranscript);
    column->addWidget(selectionPanel);

    // The preset picker and Apply Template.
    GlassPanel *presetPanel = studioCard(content, panelPadding, 10);
    m_presetHeading = new StudioCardTitle(QStringLiteral("wand.and.stars"), nullptr, presetPanel, headingPointSize);
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    m_pickerLabel = new ThemedLabel(MurmoFonts::system(13), MurmoPalette::primaryLabel(), presetPanel);
    m_picker = new QComboBox(presetPanel);
    m_picker->setObjectName(QStringLiteral("presetPicker"));
    m_picker->setFont(MurmoFonts::system(13));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Placeholder items, one per preset in allCases order; relabel fills in their texts.
    for (std::size_t i = 0; i < TemplatePresets::allCases.size(); ++i)
        m_picker->addItem(QString());
    m_pickerLabel->setBuddy(m_picker);
    pickerRow->addWidget(m_pickerLabel);
    pickerRow->addWidget(m_picker);
    pickerRow->addStretch(1);
    m_presetSubtitle = StudioText::hint(presetPanel);
    m_presetSubtitle->setObjectName(QStringLiteral("presetSubtitle"));
    m_apply = new StudioButton(QString(), { StudioButtonTone::primary, false }, presetPanel);
    m_apply->setObjectName(QStringLiteral("applyButton"));
    presetPanel->contentLayout()->addWidget(m_presetHeading);
    presetPanel->contentLayout()->addLayout(pickerRow);
    presetPanel->contentLayout()->addWidget(m_presetSubtitle);
    // Aligned to the leading edge so the button keeps its own width.
    presetPanel->contentLayout()->addWidget(m_apply, 0, Qt::AlignLeading);
    column->addWidget(presetPanel);

    // The preview with Copy Output at the end of its heading.
    GlassPanel *previewPanel = studioCard(content, panelPadding, 10);
    // Created before the preview heading because the heading takes it as its trailing widget.
    m_copy = new StudioButton(QString(), { StudioButtonTone::bordered, false, StudioButtonSize::small }, previewPanel);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_previewHeading = new StudioCardTitle(QStringLiteral("doc.on.doc"), m_copy, previewPanel, headingPointSize);
    m_previewText = new TemplatesTextBox(0, previewPanel);
    m_previewText->setObjectName(QStringLiteral("previewText"));
    m_applyHint = StudioText::hint(previewPanel);
    m_applyHint->setObjectName(QStringLiteral("applyHint"));
    previewPanel->contentLayout()->addWidget(m_previewHeading);
    previewPanel->contentLayout()->addWidget(m_previewText);
    previewPanel->contentLayout()->addWidget(m_applyHint);
    column->addWidget(previewPanel);

    // Qt's own picker follows the appearance; the page's labels colour themselves.
    MurmoPalette::followAppearance(m_picker);
}

// Runs at start and on each languageChanged, writing every visible text in the given language.
void TemplatesPage::relabel(AppLanguage language)
{
    m_title->setTextIfChanged(L10n::text(L10n::Key::templatesTitle, language));
    m_subtitle->setText(L10n::text(L10n::Key::templatesSubtitle, language));
    m_selectionHeading->label()->setTextIfChanged(L10n::text(L10n::Key::templatesSelectedTranscript, language));
    m_noTranscript->setText(L10n::text(L10n::Key::templatesNoTranscript, language));
    m_presetHeading->label()->setTextIfChanged(L10n::text(L10n::Key::templatesPreset, language));
    m_pickerLabel->setTextIfChanged(L10n::text(L10n::Key::templatesPreset, language));
    m_picker->setAccessibleName(L10n::text(L10n::Key::templatesPreset, language));
    // Item i is allCases[i], matching the index mapping used by the activated handler.
    for (std::size_t i = 0; i < TemplatePresets::allCases.size(); ++i)
        m_picker->setItemText(int(i), TemplatePresets::title(TemplatePresets::allCases[i], language));
    // The subtitle follows the selected preset, so showPreset rewrites it as well.
    m_presetSubtitle->setText(TemplatePresets::subtitle(m_state->selectedPreset(), language));
    m_apply->setTextIfChanged(L10n::text(L10n::Key::templatesApply, language));
    m_previewHeading->label()->setTextIfChanged(L10n::text(L10n::Key::templatesPreview, language));
    m_copy->setTextIfChanged(L10n::text(L10n::Key::templatesCopyOutput, language));
    m_applyHint->setText(L10n::text(L10n::Key::templatesApplyHint, language));
}

// Shows either the entry's working text or the no-transcript note, never both, and enables Apply
// only when an entry exists.
void TemplatesPage::showSelection()
{
    const std::optional<HistoryEntry> entry = m_state->selectedEntry();
    if (entry)
        m_selectionText->setText(TemplatesPageState::workingText(*entry));
    else
        m_selectionText->setText(QString());
    m_selectionText->setVisible(entry.has_value());
    m_noTranscript->setVisible(!entry);
    m_apply->setEnabled(entry.has_value());
}

void TemplatesPage::showPreset()
{
    const TemplatePreset preset = m_state->selectedPreset();
    // Each of the four presets is in allCases, so the index found is 0 to 3.
    const auto at = std::find(TemplatePresets::allCases.begin(), TemplatePresets::allCases.end(), preset);
    m_picker->setCurrentIndex(int(at - TemplatePresets::allCases.begin()));
    m_presetSubtitle->setText(TemplatePresets::subtitle(preset, m_state->language()));
}

// With no preview the apply hint replaces the text box, and Copy is disabled.
void TemplatesPage::showPreview()
{
    const std::optional<TemplatePreviewState> preview = m_state->previewState();
    m_previewText->setText(preview ? preview->outputText : QString());
    m_previewText->setVisible(preview.has_value());
    m_applyHint->setVisible(!preview);
    m_copy->setEnabled(preview.has_value());
}

// Spontaneous hides come from the window system, such as minimising; a hide caused by switching
// pages is not spontaneous and resets the state.
void TemplatesPage::hideEvent(QHideEvent *event)
{
    // A minimised window keeps its page; leaving the page does not.
    if (!event->spontaneous())
        m_state->reset();
    QWidget::hideEvent(event);
}
