#pragma once

#include "common/applanguage.h"

#include <QWidget>

class AnimatedBackdropView;
class HistorySelection;
class MurmoTextView;
class QComboBox;
class QScrollArea;
class SettingsStore;
class StudioButton;
class StudioCardTitle;
class TemplatesPageState;
class StudioButton;
class TemplatesTextBox;
class ThemedLabel;
class TranscriptionHistory;

// The Studio's Templates page: the history entry selected on the History
// page, the preset picker with Apply Template, and the preview of the
// applied template with Copy Output.
//
// A vertical scroll area over the animated backdrop holds the title, the
// subtitle and three glass panels (selection, preset, preview). Every text is
// looked up in the interface language, so switching it relabels the page at
// once. Leaving the page (hiding it) forgets the preview and the chosen
// preset, so showing it again starts afresh.
class TemplatesPage : public QWidget
{
    Q_OBJECT

public:
    // The three are kept, not owned; the Studio window passes its history,
    // its settings store and the selection it shares with the History page.
    TemplatesPage(TranscriptionHistory *history, SettingsStore *settings, HistorySelection *selection,
                  QWidget *parent = nullptr);

    TemplatesPageState *state() const { return m_state; }
    AnimatedBackdropView *backdrop() const { return m_backdrop; }

    // The line limit of the selected transcript's box.
    static constexpr int selectionLineLimit = 5;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void buildLayout();
    void relabel(AppLanguage language);
    void showSelection();
    void showPreset();
    void showPreview();

    TemplatesPageState *m_state;

    AnimatedBackdropView *m_backdrop = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    ThemedLabel *m_title = nullptr;
    MurmoTextView *m_subtitle = nullptr;

    StudioCardTitle *m_selectionHeading = nullptr;
    TemplatesTextBox *m_selectionText = nullptr;
    MurmoTextView *m_noTranscript = nullptr;

    StudioCardTitle *m_presetHeading = nullptr;
    ThemedLabel *m_pickerLabel = nullptr;
    QComboBox *m_picker = nullptr;
    MurmoTextView *m_presetSubtitle = nullptr;
    StudioButton *m_apply = nullptr;

    StudioCardTitle *m_previewHeading = nullptr;
    StudioButton *m_copy = nullptr;
    TemplatesTextBox *m_previewText = nullptr;
    MurmoTextView *m_applyHint = nullptr;
};
