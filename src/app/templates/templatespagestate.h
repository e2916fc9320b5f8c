#pragma once

#include "common/applanguage.h"
#include "dictation/historyentry.h"
#include "templates/templatepreset.h"

#include <QObject>
#include <QPointer>

#include <optional>

class HistorySelection;
class SettingsStore;
class TranscriptionHistory;

// What the Templates page shows and keeps: the preset chosen in the picker
// and the preview of the last applied template, over the history entry the
// Studio's shared selection points at.
//
// The preview lives only here. It is dropped when the selected id or the
// interface language changes, never written to the history, the settings or
// a file, and choosing another preset leaves it as it is until the next
// Apply. Nothing here changes the history, the settings or the selection.
// Main thread only.
class TemplatesPageState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TemplatePreset selectedPreset READ selectedPreset WRITE setSelectedPreset NOTIFY selectedPresetChanged)
    Q_PROPERTY(std::optional<TemplatePreviewState> previewState READ previewState NOTIFY previewStateChanged)
    Q_PROPERTY(std::optional<HistoryEntry> selectedEntry READ selectedEntry NOTIFY selectedEntryChanged)

public:
    // All three are kept, not owned; each may be null (nothing selected,
    // the interface in its launch language).
    TemplatesPageState(TranscriptionHistory *history, SettingsStore *settings, HistorySelection *selection,
                       QObject *parent = nullptr);

    // The first entry in storage order whose id is the selected one; nothing
    // when no id is selected or no entry has it.
    std::optional<HistoryEntry> selectedEntry() const;
    // The refined text when it has at least one character, else the raw
    // text. Not trimmed: a blank refined text is the working text.
    static QString workingText(const HistoryEntry &entry);

    AppLanguage language() const;

    TemplatePreset selectedPreset() const { return m_selectedPreset; }
    void setSelectedPreset(TemplatePreset preset);
    std::optional<TemplatePreviewState> previewState() const { return m_previewState; }

    // The selected preset applied to the selected entry's working text in
    // the interface language, kept as the preview. Nothing without an entry.
    void applyTemplate();
    // Puts the preview's output on the clipboard as plain text, replacing
    // what was there. Nothing without a preview or with an empty output.
    void copyPreview() const;
    // As the page starts: the first preset and no preview.
    void reset();

signals:
    void selectedPresetChanged(TemplatePreset preset);
    void previewStateChanged();
    // The selected entry is another one, gone, or changed its texts.
    void selectedEntryChanged();
    void languageChanged(AppLanguage language);

private:
    void setPreviewState(std::optional<TemplatePreviewState> state);
    void refreshSelectedEntry();

    QPointer<TranscriptionHistory> m_history;
    QPointer<SettingsStore> m_settings;
    QPointer<HistorySelection> m_selection;
    TemplatePreset m_selectedPreset = TemplatePreset::emailClear;
    std::optional<TemplatePreviewState> m_previewState;
    // The entry last announced, to tell a real change from any other
    // change of the history.
    std::optional<HistoryEntry> m_shownEntry;
};
