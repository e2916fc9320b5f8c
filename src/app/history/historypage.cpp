/*
 * Builds the History page and keeps it in step with the HistoryWorkspace, which owns the entries,
 * search, focus and selection. The constructor fills any empty service with its real one, then
 * makes the playback controller, workspace and model in that order, because each takes the one
 * before it. buildLayout then adds the title and search row, the action bar, and a splitter
 * holding the list (or its empty state) beside the detail panel. Workspace signals refresh the
 * counts, the buttons, the empty state and the scroll position. Exports run on a thread pool, and
 * each alert and the clear-all confirmation is held in a QPointer so only one box of each kind
 * exists at a time.
 */
#include "history/historypage.h"

#include "common/murmologging.h"
#include "common/workers.h"
#include "design/filedialogcolumns.h"
#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/studiopageframe.h"
#include "history/historyaudioplaybackcontroller.h"
#include "history/historydates.h"
#include "history/historydetailpanel.h"
#include "history/historyexport.h"
#include "history/historyexportformatter.h"
#include "history/historylistmodel.h"
#include "history/historylistview.h"
#include "history/historyrowdelegate.h"
#include "history/historyselection.h"
#include "history/historywidgets.h"
#include "history/historyworkspace.h"
#include "platform/filereveal.h"
#include "platform/platformfactory.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

using K = L10n::Key;

namespace {

// The relative ages in the rows are kept current while the page shows.
constexpr int kAgeRefreshMs = 30000;

// Falls back to the home folder when Qt reports no Documents location or the folder does not
// exist.
QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

// The default SaveDialog. Returns an empty string on cancel. value(0) also yields an empty string
// if nothing was selected, and callers treat that as a cancel.
QString runSaveDialog(QWidget *parent, const QString &title, const QString &suggestedName, const QString &nameFilter)
{
    QFileDialog dialog(parent, title, documentsFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(nameFilter);
    // A name typed without a suffix gets ".txt" appended.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(suggestedName);
    FileDialogColumns::fit(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

// Containers over the backdrop paint nothing of their own.
QWidget *transparent(QWidget *widget)
{
    // Returns its argument so a new widget can be wrapped inline, as in transparent(new QWidget).
    widget->setAutoFillBackground(false);
    return widget;
}

// The gap between the list and the detail cards, draggable, drawn as nothing.
class QuietSplitterHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // Paints nothing; the handle still takes drags because QSplitterHandle's mouse handling is
    // untouched.
    void paintEvent(QPaintEvent *) override {}
};

class QuietSplitter : public QSplitter
{
public:
    using QSplitter::QSplitter;

protected:
    // QSplitter calls this for each handle it adds, so every gap in this splitter is drawn as
    // nothing.
    QSplitterHandle *createHandle() override { return new QuietSplitterHandle(orientation(), this); }
};

} // namespace

// m_locale reads m_services after the move; this works because m_services is declared before
// m_locale in the class, and initialisers run in declaration order.
HistoryPage::HistoryPage(TranscriptionHistory *history, SettingsStore *settings, HistorySelection *selection,
                         HistoryPageServices services, QWidget *parent)
    : QWidget(parent)
    , m_history(history)
    , m_settings(settings)
    , m_services(std::move(services))
    , m_locale(m_services.locale.value_or(HistoryDates::systemLocale()))
{
    // After these four checks every service except locale is set, so later code calls them without
    // null checks.
    if (!m_services.reveal)
        m_services.reveal = PlatformFactory::fileReveal();
    if (!m_services.saveDialog)
        m_services.saveDialog = runSaveDialog;
    if (!m_services.clock)
        m_services.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_services.pool)
        m_services.pool = QThreadPool::globalInstance();

    // Order matters: the workspace takes the playback controller, and the model takes the
    // workspace.
    m_playback = new HistoryAudioPlaybackController(m_services.audioOutputs, this);
    m_workspace = new HistoryWorkspace(history, selection, m_playback, m_locale, nullptr, this);
    m_model = new HistoryListModel(m_workspace, this);
    m_model->setLanguage(settings->uiLanguage());

    // Must run after the model and workspace exist, since the layout connects to them. It also
    // creates m_detail, which the playbackFailed connection below needs.
    buildLayout();
    MurmoPalette::followAppearance(this);
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this,
            [this] { HistoryLabels::applyScheme(this); });

    connect(m_settings, &SettingsStore::uiLanguageChanged, this, &HistoryPage::relabel);
    connect(m_workspace, &HistoryWorkspace::selectedIDsChanged, this, &HistoryPage::refreshActionBar);
    connect(m_workspace, &HistoryWorkspace::totalCountChanged, this, &HistoryPage::refreshActionBar);
    // Recorded before the model resets, while the scroll bar still has the old rows' range.
    connect(m_workspace, &HistoryWorkspace::displayedEntriesAboutToChange, this,
            [this] { m_savedScroll = m_list->verticalScrollBar()->value(); });
    connect(m_workspace, &HistoryWorkspace::displayedEntriesChanged, this, [this] {
        // The empty-state stack and the action bar are refreshed first, so the list may have
        // become the visible widget before it is scrolled.
        refreshListState();
        refreshActionBar();
        // A pin or a delete keeps the list where it was; a new search starts
        // at the top.
        m_list->doItemsLayout();
        // m_scrolledSearch starts empty, so a change with an empty search, such as a pin on the
        // full list, counts as no new search and restores m_savedScroll. Typing "a" then "ab"
        // counts as a new search each time and scrolls to 0.
        const bool newSearch = m_workspace->searchText() != m_scrolledSearch;
        m_scrolledSearch = m_workspace->searchText();
        m_list->verticalScrollBar()->setValue(newSearch ? 0 : m_savedScroll);
    });
    connect(m_detail, &HistoryDetailPanel::playbackFailed, this, &HistoryPage::showPlaybackFailed);

    // relabel sets every text and refreshes the action bar; it is also the slot for language
    // changes.
    relabel();
    refreshListState();
}

HistoryPage::~HistoryPage()
{
    m_playback->stopPlayback();
}

QLineEdit *HistoryPage::searchField() const
{
    return m_search->field();
}

void HistoryPage::buildLayout()
{
    // The page draws its own backdrop unless services.ownBackdrop is false, in which case it shows
    // the window's backdrop.
    const StudioPageFrame frame = StudioPageFrame::build(
        this, 16, m_services.ownBackdrop ? StudioPageFrame::Backdrop::own : StudioPageFrame::Backdrop::window);
    m_backdrop = frame.backdrop;
    QWidget *content = frame.content;
    setMinimumSize(minimumPageSize);
    QVBoxLayout *column = frame.column;

    // Title and search.
    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    m_title = StudioText::title(content);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    header->addWidget(m_title);
    header->addStretch();
    m_search = new HistorySearchField(content);
    m_search->setFixedWidth(340);
    // Each keystroke goes straight to the workspace, whose displayedEntriesChanged then drives the
    // refresh and scroll logic above.
    connect(m_search->field(), &QLineEdit::textChanged, m_workspace, &HistoryWorkspace::setSearchText);
    header->addWidget(m_search, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The action bar.
    auto *bar = transparent(new QWidget);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(10);
    m_selectShown = new HistoryCheckBox(QString(), bar);
    m_selectShown->setObjectName(QStringLiteral("selectShown"));
    // Ticks or unticks every displayed entry; refreshActionBar then sets the box's tri-state from
    // the workspace.
    connect(m_selectShown, &HistoryCheckBox::toggledByUser, m_workspace, &HistoryWorkspace::setAllDisplayedSelected);
    barRow->addWidget(m_selectShown);
    barRow->addSpacing(6);
    m_totalCount = HistoryLabels::label(HistoryTextStyle::secondary, MurmoFonts::system(12, QFont::Medium), bar);
    m_totalCount->setObjectName(QStringLiteral("totalCount"));
    auto *bullet = HistoryLabels::label(HistoryTextStyle::tertiary, MurmoFonts::system(12), bar);
    bullet->setText(QStringLiteral("\u2022"));
    m_selectedCount = HistoryLabels::label(HistoryTextStyle::secondary, MurmoFonts::system(12, QFont::Medium), bar);
    m_selectedCount->setObjectName(QStringLiteral("selectedCount"));
    barRow->addWidget(m_totalCount);
    barRow->addWidget(bullet);
    barRow->addWidget(m_selectedCount);
    barRow->addStretch();
    m_exportSelected = HistoryLabels::button(StudioButtonTone::secondary, bar);
    m_exportSelected->setObjectName(QStringLiteral("exportSelected"));
    m_exportAll = HistoryLabels::button(StudioButtonTone::secondary, bar);
    m_exportAll->setObjectName(QStringLiteral("exportAll"));
    m_deleteSelected = HistoryLabels::button(StudioButtonTone::danger, bar);
    m_deleteSelected->setObjectName(QStringLiteral("deleteSelected"));
    m_clearAll = HistoryLabels::button(StudioButtonTone::danger, bar);
    m_clearAll->setObjectName(QStringLiteral("clearAll"));
    // The buttons are added left to right in this order: the two exports, then the two deletes.
    for (StudioButton *button : { m_exportSelected, m_exportAll, m_deleteSelected, m_clearAll })
        barRow->addWidget(button);
    connect(m_exportSelected, &QAbstractButton::clicked, this, &HistoryPage::exportSelected);
    connect(m_exportAll, &QAbstractButton::clicked, this, &HistoryPage::exportAll);
    connect(m_deleteSelected, &QAbstractButton::clicked, this, &HistoryPage::deleteSelected);
    connect(m_clearAll, &QAbstractButton::clicked, this, &HistoryPage::requestClearAll);
    column->addWidget(glassPanel(bar, 12, 12));

    // The list beside the detail.
    auto *split = new QuietSplitter(Qt::Horizontal, content);
    transparent(split);
    split->setHandleWidth(16);
    split->setChildrenCollapsible(false);

    m_listStack = new QStackedWidget;
    transparent(m_listStack);
    // The delegate gets the same clock as the export stamp, so row ages and file names use one
    // time source.
    auto *delegate = new HistoryRowDelegate(m_model, m_workspace, m_services.clock, m_locale, this);
    // Created without a parent; addWidget on the stack reparents it.
    m_list = new HistoryListView(m_model, m_workspace, delegate);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_listStack->addWidget(m_list);
    m_emptyState = transparent(new QWidget);
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(8);
    empty->addStretch();
    m_emptyTitle = HistoryLabels::label(HistoryTextStyle::primary, MurmoFonts::system(13, QFont::DemiBold), m_emptyState);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyHint = HistoryLabels::label(HistoryTextStyle::secondary, MurmoFonts::system(11), m_emptyState);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    for (QLabel *label : { m_emptyTitle, m_emptyHint }) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        empty->addWidget(label);
    }
    empty->addStretch();
    m_listStack->addWidget(m_emptyState);
    GlassPanel *listCard = glassPanel(m_listStack, 6, 12);
    // The list card stays between 360 and 560 px wide.
    listCard->setMinimumWidth(360);
    listCard->setMaximumWidth(560);
    split->addWidget(listCard);

    m_detail = new HistoryDetailPanel(m_workspace, m_playback, m_services.audioCache, m_services.reveal, m_locale);
    m_detail->setObjectName(QStringLiteral("historyDetail"));
    GlassPanel *detailCard = glassPanel(m_detail, 0, 12);
    detailCard->setMinimumWidth(420);
    split->addWidget(detailCard);
    // Extra width goes to the detail card; 420 and 600 are only the starting split.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({ 420, 600 });
    column->addWidget(split, 1);

    // Runs only while the page shows, started in showEvent and stopped in hideEvent. Each timeout
    // repaints the rows so relative ages such as "2 min ago" advance without any model change.
    m_ageTimer = new QTimer(this);
    m_ageTimer->setInterval(kAgeRefreshMs);
    connect(m_ageTimer, &QTimer::timeout, m_list->viewport(), qOverload<>(&QWidget::update));
}

void HistoryPage::relabel()
{
    const AppLanguage language = m_settings->uiLanguage();
    m_model->setLanguage(language);
    m_detail->setLanguage(language);
    m_title->setText(L10n::text(K::routeHistory, language));
    // What assistive technology names the list by.
    m_list->setAccessibleName(m_title->text());
    m_search->field()->setPlaceholderText(L10n::text(K::historySearchPrompt, language));
    m_selectShown->setText(L10n::text(K::historySelectDisplayed, language));
    m_exportSelected->setText(L10n::text(K::historyExportSelected, language));
    m_exportAll->setText(L10n::text(K::historyExportAll, language));
    m_deleteSelected->setText(L10n::text(K::historyDeleteSelected, language));
    m_clearAll->setText(L10n::text(K::historyClearAllButton, language));
    // New texts can change the widgets' size hints; updateGeometry makes the bar's layout read
    // them again.
    for (QWidget *w : std::initializer_list<QWidget *>{ m_selectShown, m_exportSelected, m_exportAll, m_deleteSelected,
                                                        m_clearAll })
        w->updateGeometry();
    refreshActionBar();
    refreshListState();
    // The delegate paints ages and headers in the model's language, so visible rows are repainted.
    m_list->viewport()->update();
}

void HistoryPage::refreshActionBar()
{
    const AppLanguage language = m_settings->uiLanguage();
    m_totalCount->setText(L10n::historyCount(m_workspace->totalCount(), language));
    // Counts every selected ID, including selected entries the current search hides.
    m_selectedCount->setText(L10n::selectedCount(m_workspace->selectedIDs().size(), language));
    m_exportSelected->setEnabled(m_workspace->canExportSelected());
    m_exportAll->setEnabled(m_workspace->canExportAll());
    m_deleteSelected->setEnabled(m_workspace->canDeleteSelected());
    m_clearAll->setEnabled(m_workspace->canClearAll());
    // Disabled when the search or the history leaves no rows to select.
    m_selectShown->setEnabled(m_workspace->displayedCount() > 0);
    // The tri-state box shows whether none, some or all displayed entries are selected.
    m_selectShown->setCheckState(m_workspace->displayedSelectionState());
}

void HistoryPage::refreshListState()
{
    const AppLanguage language = m_settings->uiLanguage();
    // The empty state tells an empty history apart from a search that matches nothing.
    const bool none = m_workspace->displayedCount() == 0;
    const bool emptyHistory = m_workspace->historyIsEmpty();
    m_emptyTitle->setText(L10n::text(emptyHistory ? K::historyNoTranscriptions : K::historyNoResults, language));
    m_emptyHint->setText(L10n::text(emptyHistory ? K::historyNoTranscriptionsHint : K::historyNoResultsHint, language));
    // The cast gives both ternary branches the same type, QWidget *.
    m_listStack->setCurrentWidget(none ? m_emptyState : static_cast<QWidget *>(m_list));
}

void HistoryPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    HistoryLabels::applyScheme(this);
    m_ageTimer->start();
    // Spontaneous show and hide events come from the window system, such as minimising and
    // restoring, so only page switches call appear and disappear.
    if (!event->spontaneous())
        m_workspace->appear();
}

void HistoryPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ageTimer->stop();
    // Leaving the page stops the recording; minimising the window does not.
    if (!event->spontaneous())
        m_workspace->disappear();
}

void HistoryPage::exportSelected()
{
    exportEntries(m_workspace->selectedEntries(), HistoryExport::selectedPrefix());
}

void HistoryPage::exportAll()
{
    exportEntries(m_workspace->allEntries(), HistoryExport::allPrefix());
}

void HistoryPage::deleteSelected()
{
    m_workspace->deleteSelected();
}

void HistoryPage::exportEntries(const QList<HistoryEntry> &entries, const QString &prefix)
{
    // Nothing to export: returns before any dialog opens.
    if (entries.isEmpty())
        return;
    // Stamped when the dialog opens, not when the file is written.
    const QString name = HistoryExport::suggestedFileName(prefix, HistoryExport::timestamp(m_services.clock()));
    const AppLanguage dialogLanguage = m_settings->uiLanguage();
    const QString path = m_services.saveDialog(this, L10n::text(K::historyExportPanelTitle, dialogLanguage), name,
                                               QStringLiteral("*.txt"));
    if (path.isEmpty())
        return;
    // Read again after the modal dialog returns, so the file is written in the language in force
    // at that moment.
    const AppLanguage language = m_settings->uiLanguage();
    // A long history makes megabytes of text: formatted and written off the
    // main thread.
    Workers::run(
        m_services.pool, this,
        [entries, language, path] {
            // The lambda captures only copies (entries, language, path), so the worker never
            // touches the page.
            return HistoryExport::writeAtomically(path, HistoryExportFormatter::format(entries, language));
        },
        [this](const std::optional<QString> &error) {
            // An empty optional means the file was written; otherwise it holds the error text
            // shown in the alert.
            if (error) {
                qCWarning(lcHistory).noquote() << "export failed:" << *error;
                showAlert(m_exportAlert, QStringLiteral("exportFailedAlert"),
                          L10n::text(K::historyExportFailed, m_settings->uiLanguage()), *error);
            }
            // Emitted on both outcomes, with false when an error came back.
            emit exportFinished(!error);
        });
}

void HistoryPage::showPlaybackFailed()
{
    const AppLanguage language = m_settings->uiLanguage();
    showAlert(m_audioAlert, QStringLiteral("audioFailedAlert"), L10n::text(K::historyAudioPlayFailedTitle, language),
              L10n::text(K::historyAudioPlayFailedMessage, language));
}

// One box per QPointer slot. While a box is open, a new failure only replaces its texts. Once
// WA_DeleteOnClose deletes it, the pointer becomes null and the next call builds a fresh box.
void HistoryPage::showAlert(QPointer<QMessageBox> &box, const QString &name, const QString &title,
                            const QString &message)
{
    if (!box) {
        box = new QMessageBox(this);
        box->setObjectName(name);
        box->setIcon(QMessageBox::Warning);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The single OK button has the reject role, so Escape and the close button dismiss the box
        // the same way.
        box->addButton(L10n::text(K::commonOK, m_settings->uiLanguage()), QMessageBox::RejectRole);
    }
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->open();
}

// Returns early when nothing can be cleared. A confirmation that is already open is raised again
// rather than doubled.
void HistoryPage::requestClearAll()
{
    if (!m_workspace->canClearAll())
        return;
    if (m_clearAllConfirmation) {
        m_clearAllConfirmation->open();
        return;
    }
    const AppLanguage language = m_settings->uiLanguage();
    auto *box = new QMessageBox(this);
    m_clearAllConfirmation = box;
    box->setObjectName(QStringLiteral("clearAllConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(L10n::text(K::historyClearAllTitle, language));
    box->setText(L10n::text(K::historyClearAllTitle, language));
    box->setInformativeText(L10n::text(K::historyClearAllMessage, language));
    QPushButton *clear = box->addButton(L10n::text(K::historyClearAllButton, language), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearAll"));
    QPushButton *cancel = box->addButton(L10n::text(K::historyCancel, language), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelClearAll"));
    // Cancel is the default, so pressing Enter does not clear the history.
    box->setDefaultButton(cancel);
    // Only the Clear button empties the history; Cancel, Escape and closing the box do nothing.
    // The box owns clear, which the lambda only compares against.
    connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton *button) {
        if (button == clear)
            m_workspace->clearAll();
    });
    box->open();
}
