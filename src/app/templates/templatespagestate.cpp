/*
 * Holds the chosen preset and the last applied preview for the Templates page, and looks up the
 * selected history entry afresh on every call. m_shownEntry keeps only the entry last announced,
 * so history changes emit selectedEntryChanged just when that entry really differs. A change of
 * selected id or interface language clears the preview first.
 */
#include "templates/templatespagestate.h"

#include "dictation/transcriptionhistory.h"
#include "history/historyselection.h"
#include "settings/settingsstore.h"

#include <QClipboard>
#include <QGuiApplication>

TemplatesPageState::TemplatesPageState(TranscriptionHistory *history, SettingsStore *settings,
                                       HistorySelection *selection, QObject *parent)
    : QObject(parent), m_history(history), m_settings(settings), m_selection(selection)
{
    // Seeded here so the first entriesChanged does not report a change that did not happen.
    m_shownEntry = selectedEntry();
    if (m_history)
        connect(m_history, &TranscriptionHistory::entriesChanged, this, &TemplatesPageState::refreshSelectedEntry);
    if (m_selection) {
        connect(m_selection, &HistorySelection::selectedEntryIDChanged, this, [this] {
            // Another entry (or none): an output made from the old one must not stay.
            setPreviewState(std::nullopt);
            refreshSelectedEntry();
        });
    }
    if (m_settings) {
        connect(m_settings, &SettingsStore::uiLanguageChanged, this, [this](AppLanguage language) {
            // The preview was written in the old language.
            setPreviewState(std::nullopt);
            emit languageChanged(language);
        });
    }
}

std::optional<HistoryEntry> TemplatesPageState::selectedEntry() const
{
    // QPointer turns null if an object is destroyed, which then reads as no selection.
    if (!m_selection || !m_history)
        return std::nullopt;
    const QUuid id = m_selection->selectedEntryID();
    if (id.isNull())
        return std::nullopt;
    // The first entry with the id in storage order, made alone: a long
    // history is not turned into entries for one lookup.
    return m_history->entry(id);
}

QString TemplatesPageState::workingText(const HistoryEntry &entry)
{
    return entry.refinedText.isEmpty() ? entry.rawText : entry.refinedText;
}

AppLanguage TemplatesPageState::language() const
{
    // Without a settings store, the page runs in Romanian.
    return m_settings ? m_settings->uiLanguage() : AppLanguage::ro;
}

void TemplatesPageState::setSelectedPreset(TemplatePreset preset)
{
    // Choosing the current preset emits nothing.
    if (preset == m_selectedPreset)
        return;
    m_selectedPreset = preset;
    emit selectedPresetChanged(preset);
}

void TemplatesPageState::applyTemplate()
{
    const std::optional<HistoryEntry> entry = selectedEntry();
    if (!entry)
        return;
    const QString input = workingText(*entry);
    const QString output = TemplatePresets::transform(m_selectedPreset, input, language());
    // The preview also keeps the entry id and the input that the output was made from.
    setPreviewState(TemplatePreviewState{m_selectedPreset, entry->id, input, output});
}

void TemplatesPageState::copyPreview() const
{
    if (!m_previewState || m_previewState->outputText.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_previewState->outputText, QClipboard::Clipboard);
}

void TemplatesPageState::reset()
{
    setSelectedPreset(TemplatePreset::emailClear);
    setPreviewState(std::nullopt);
}

void TemplatesPageState::setPreviewState(std::optional<TemplatePreviewState> state)
{
    // Uses the defaulted comparison, so re-applying with an identical result emits nothing.
    if (state == m_previewState)
        return;
    m_previewState = std::move(state);
    emit previewStateChanged();
}

void TemplatesPageState::refreshSelectedEntry()
{
    std::optional<HistoryEntry> entry = selectedEntry();
    // An entriesChanged that leaves the selected entry equal emits nothing.
    if (entry == m_shownEntry)
        return;
    m_shownEntry = std::move(entry);
    emit selectedEntryChanged();
}
