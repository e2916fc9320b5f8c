#pragma once

#include "dictation/audiocachestore.h"
#include "history/historyaudiooutput.h"

#include <QDateTime>
#include <QFont>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnimatedBackdropView;
class FileReveal;
class HistoryAudioPlaybackController;
class StudioButton;
class HistoryCheckBox;
class HistoryDetailPanel;
class HistoryListModel;
class HistoryListView;
class HistorySearchField;
class HistorySelection;
class HistoryWorkspace;
class QLabel;
class QLineEdit;
class QMessageBox;
class QStackedWidget;
class QThreadPool;
class QTimer;
class SettingsStore;
class TranscriptionHistory;
struct HistoryEntry;

// What the History page needs besides the store, the settings and the shared
// selection. Every member left empty means the real one.
struct HistoryPageServices
{
    // Asks where to save an export, offering files matching `nameFilter`
    // ("*.txt"); an empty path when the user cancels.
    using SaveDialog = std::function<QString(QWidget *parent, const QString &title, const QString &suggestedName,
                                             const QString &nameFilter)>;

    // The recordings' folder: the user's audio cache.
    AudioCacheStore audioCache = AudioCacheStore();
    // The file manager's reveal: PlatformFactory::fileReveal().
    std::shared_ptr<FileReveal> reveal;
    // Where recordings play: the system's default output.
    HistoryAudioOutputFactory audioOutputs;
    // A modal QFileDialog in the Documents folder.
    SaveDialog saveDialog;
    // The current date and time: for the export stamp and the rows' ages.
    std::function<QDateTime()> clock;
    // Case rules of the search and the dates shown: the system locale.
    std::optional<QLocale> locale;
    // Export writes: the global pool.
    QThreadPool *pool = nullptr;
    // The page draws its own animated backdrop; false when it is placed over
    // one its window already shows (its glass cards frost that one).
    bool ownBackdrop = true;
};

// The Studio's History page: every stored dictation, searchable, in Pinned
// and Recent sections with check boxes for a multiple selection; the focused
// entry in detail with its recording; export, delete and clear. The Studio
// window makes it with the process's history store, the settings and the
// selection it shares with the Templates page.
class HistoryPage : public QWidget
{
    Q_OBJECT

public:
    // Room for the action bar and for the list beside the detail at their
    // own minimum widths; beside the Studio's folded sidebar it leaves the
    // window narrow enough for half of a 1920 px screen.
    static constexpr QSize minimumPageSize{880, 620};

    HistoryPage(TranscriptionHistory *history, SettingsStore *settings, HistorySelection *selection,
                HistoryPageServices services = {}, QWidget *parent = nullptr);
    ~HistoryPage() override;

    HistoryWorkspace *workspace() const { return m_workspace; }
    HistoryAudioPlaybackController *playback() const { return m_playback; }
    HistoryListView *listView() const { return m_list; }
    HistoryDetailPanel *detailPanel() const { return m_detail; }
    QLineEdit *searchField() const;

    // The action bar's actions.
    void exportSelected();
    void exportAll();
    void deleteSelected();
    // Asks for confirmation; clears only when the user confirms.
    void requestClearAll();

signals:
    // An export's file was written (true) or could not be (false).
    void exportFinished(bool written);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildLayout();
    void relabel();
    void refreshActionBar();
    void refreshListState();
    void exportEntries(const QList<HistoryEntry> &entries, const QString &prefix);
    void showAlert(QPointer<QMessageBox> &box, const QString &name, const QString &title, const QString &message);
    void showPlaybackFailed();

    TranscriptionHistory *m_history;
    SettingsStore *m_settings;
    HistoryPageServices m_services;
    QLocale m_locale;
    HistoryAudioPlaybackController *m_playback;
    HistoryWorkspace *m_workspace;
    HistoryListModel *m_model;

    AnimatedBackdropView *m_backdrop = nullptr;
    QLabel *m_title = nullptr;
    HistorySearchField *m_search = nullptr;
    HistoryCheckBox *m_selectShown = nullptr;
    QLabel *m_totalCount = nullptr;
    QLabel *m_selectedCount = nullptr;
    StudioButton *m_exportSelected = nullptr;
    StudioButton *m_exportAll = nullptr;
    StudioButton *m_deleteSelected = nullptr;
    StudioButton *m_clearAll = nullptr;
    QStackedWidget *m_listStack = nullptr;
    HistoryListView *m_list = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyHint = nullptr;
    HistoryDetailPanel *m_detail = nullptr;
    QTimer *m_ageTimer = nullptr;

    QPointer<QMessageBox> m_exportAlert;
    QPointer<QMessageBox> m_audioAlert;
    QPointer<QMessageBox> m_clearAllConfirmation;

    // Where the list was before its entries changed, and the search it showed.
    int m_savedScroll = 0;
    QString m_scrolledSearch;
};
