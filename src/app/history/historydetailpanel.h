#pragma once

#include "common/applanguage.h"
#include "dictation/audiocachestore.h"
#include "dictation/transcriptionhistory.h"
#include "history/entryaudiostate.h"

#include <QLocale>
#include <QWidget>

#include <memory>
#include <optional>

class FileReveal;
class HistoryAudioPlaybackController;
class StudioButton;
class HistorySurfaceCard;
class HistoryWorkspace;
class MurmoTextView;
class QLabel;
class QScrollArea;
class QStackedWidget;

// The right pane of the History page: the focused entry in full (its date
// and language, where it was pasted, its recording with play and reveal, and
// its raw and refined transcripts, each selectable with a Copy button), or an
// invitation to pick one. Rebuilt when the focus, the entries, the playback
// or the language change.
class HistoryDetailPanel : public QWidget
{
    Q_OBJECT

public:
    HistoryDetailPanel(HistoryWorkspace *workspace, HistoryAudioPlaybackController *playback, AudioCacheStore cache,
                       std::shared_ptr<FileReveal> reveal, const QLocale &locale = QLocale::system(),
                       QWidget *parent = nullptr);

    void setLanguage(AppLanguage language);

    // The entry shown, if any.
    std::optional<HistoryEntry> shownEntry() const { return m_entry; }
    // What the audio block offers for it.
    EntryAudioState audioState() const { return m_audio; }
    // What the audio block says after a reveal that nothing answered; empty
    // otherwise.
    QString revealProblem() const;

    // The lines of the paste card for an entry, in order.
    static QStringList pasteMetadataLines(const HistoryEntry &entry, AppLanguage language,
                                          const QLocale &locale = QLocale::system());

signals:
    // Playing the recording failed; the page shows its alert.
    void playbackFailed();

private:
    struct TranscriptBlock
    {
        QLabel *title = nullptr;
        StudioButton *copy = nullptr;
        MurmoTextView *text = nullptr;
    };

    void refresh();
    void refreshAudio();
    void relabel();
    TranscriptBlock makeTranscriptBlock(const QString &name, QWidget *parent, bool refined);
    void togglePlayback();
    void revealInFileManager(const QString &path);

    HistoryWorkspace *m_workspace;
    HistoryAudioPlaybackController *m_playback;
    AudioCacheStore m_cache;
    std::shared_ptr<FileReveal> m_reveal;
    QLocale m_locale;
    AppLanguage m_language = AppLanguage::ro;

    std::optional<HistoryEntry> m_entry;
    EntryAudioState m_audio;

    QStackedWidget *m_stack;
    MurmoTextView *m_placeholder;
    QScrollArea *m_scroll;
    QLabel *m_date;
    QLabel *m_entryLanguage;
    MurmoTextView *m_pasteLines[4];
    QLabel *m_audioTitle;
    MurmoTextView *m_audioText;
    QWidget *m_audioButtons;
    StudioButton *m_play;
    StudioButton *m_revealFile;
    MurmoTextView *m_audioFile;
    QWidget *m_folderRow;
    StudioButton *m_revealFolder;
    MurmoTextView *m_revealProblem;
    TranscriptBlock m_raw;
    TranscriptBlock m_refined;
};
