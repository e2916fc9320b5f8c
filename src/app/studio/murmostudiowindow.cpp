#include "studio/murmostudiowindow.h"

#include "common/freedmemory.h"
#include "common/murmologging.h"
#include "common/workers.h"
#include "design/animatedbackdropview.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "dictation/dictationflowmanager.h"
#include "history/historypage.h"
#include "settings/settingsstore.h"
#include "studio/studiorouter.h"
#include "studio/studiosidebar.h"

#include <QHideEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

MurmoStudioWindow::MurmoStudioWindow(StudioWindowDependencies dependencies, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_deps(std::move(dependencies))
    , m_backdrop(new AnimatedBackdropView)
    , m_splitter(new QSplitter(Qt::Horizontal))
    , m_sidebar(nullptr)
    , m_detail(new QWidget)
{
    Q_ASSERT(m_deps.settings && m_deps.router);
    if (!m_deps.pageFactory)
        m_deps.pageFactory = makeStudioPage;
    if (!m_deps.onboardingSheetFactory)
        m_deps.onboardingSheetFactory = makeOnboardingSheet;
    if (!m_deps.returnFreedMemory)
        m_deps.returnFreedMemory = FreedMemory::returnToSystem;
    // glibc keeps what a closed Studio freed (its pages, images and the
    // History page's search index) for later allocations. Left so, the app
    // stayed 17.4-20.3 MB above never opened (10k history; medians of three
    // starts), at and past the 20 MB a user would notice; handed back,
    // 14.0-16.5 MB.
    m_release.setSingleShot(true);
    m_release.setInterval(releaseDelayMs);
    connect(&m_release, &QTimer::timeout, this, [this] {
        if (!isVisible())
            m_deps.returnFreedMemory();
    });
    m_buildAhead.setSingleShot(true);
    m_buildAhead.setInterval(buildAheadDelayMs);
    connect(&m_buildAhead, &QTimer::timeout, this, &MurmoStudioWindow::buildAhead);

    m_context.flowManager = m_deps.flowManager;
    m_context.settings = m_deps.settings;
    m_context.history = m_deps.flowManager ? m_deps.flowManager->history() : nullptr;
    m_context.updater = m_deps.updater;
    m_context.historySelection = &m_historySelection;
    m_context.audioCache = m_deps.audioCache;
    StudioRouter *router = m_deps.router;
    m_context.onNavigate = [router](StudioDestination destination) { router->setDestination(destination); };
    m_context.onResumeOnboarding = [this] { presentOnboarding(); };

    setObjectName(QStringLiteral("MurmoStudioWindow"));
    setWindowTitle(StudioRouter::studioWindowTitle());
    setMinimumSize(minimumWindowSize());
    resize(defaultWidth, defaultHeight);
    MurmoPalette::followAppearance(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_backdrop);
    auto *inner = new QVBoxLayout(m_backdrop);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_splitter);

    m_sidebar = new StudioSidebar(m_deps.settings, router);
    auto *detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(splitterHandleWidth);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({sidebarWidth, defaultWidth - sidebarWidth});
    foldSidebar();

    connect(router, &StudioRouter::destinationChanged, this, &MurmoStudioWindow::followDestination);
}

MurmoStudioWindow::~MurmoStudioWindow()
{
    // The pages hold the history selection: they go before it does (a page
    // left too, while its deletion is still pending). As children they
    // would go after the members.
    delete m_detail;
}

QSize MurmoStudioWindow::minimumWindowSize()
{
    return QSize(StudioSidebar::railWidth + splitterHandleWidth + HistoryPage::minimumPageSize.width(),
                 HistoryPage::minimumPageSize.height());
}

int MurmoStudioWindow::sidebarNamesWidth()
{
    return StudioSidebar::minimumSidebarWidth + splitterHandleWidth + HistoryPage::minimumPageSize.width();
}

void MurmoStudioWindow::foldSidebar()
{
    const bool rail = width() < sidebarNamesWidth();
    if (rail == m_sidebar->isRail())
        return;
    m_sidebar->setRail(rail);
    // The splitter keeps the sidebar's room as it was, whatever the
    // sidebar's new limits: the page takes what the rail leaves.
    const int sidebar = rail ? StudioSidebar::railWidth : sidebarWidth;
    m_splitter->setSizes({sidebar, width() - sidebar - splitterHandleWidth});
}

void MurmoStudioWindow::fitScreen()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    QScreen *screen = this->screen();
    if (!screen)
        return;
    // The window manager's frame, once it has put one around the window;
    // before that (as when the window is first mapped) room for a title bar
    // and borders, more than common themes take (openbox: 1, 22, 1, 5).
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        frame = QMargins(5, 35, 5, 5);
    const QRect room = screen->availableGeometry();
    const QSize fitted = size().boundedTo(room.size().shrunkBy(frame)).expandedTo(minimumSize());
    if (fitted != size())
        resize(fitted);
    // Placed by the program (or by the user before it was hidden): moved in
    // as far as it reaches out. Otherwise the window manager places it.
    if (!testAttribute(Qt::WA_Moved))
        return;
    const QRect outer = QRect(pos(), fitted.grownBy(frame));
    QPoint at = outer.topLeft();
    at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - outer.width())));
    at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - outer.height())));
    if (at != outer.topLeft())
        move(at);
}

bool MurmoStudioWindow::isShowingOnboarding() const
{
    return m_sheet != nullptr;
}

void MurmoStudioWindow::followDestination()
{
    if (!isVisible())
        return;
    const StudioDestination destination = m_deps.router->destination();
    // A repeated destination asks the window forward; the page keeps its state.
    if (m_page && m_pageDestination == destination)
        return;
    dropPage();
    const bool ahead = destination == m_deps.buildAhead;
    QWidget *page = nullptr;
    if (ahead && m_pageAhead)
        page = std::exchange(m_pageAhead, nullptr).data();
    else
        page = m_deps.pageFactory(destination, m_context);
    m_builtAhead = m_builtAhead || ahead;
    if (!page)
        return;
    m_detail->layout()->addWidget(page);
    m_page = page;
    m_pageDestination = destination;
    page->show();
    qCDebug(lcStudio).noquote() << "Studio shows" << StudioDestinations::rawValue(destination);
    emit pageShown(destination);
    if (!m_builtAhead && m_deps.buildAhead)
        m_buildAhead.start();
}

void MurmoStudioWindow::buildAhead()
{
    if (!isVisible() || m_builtAhead || !m_deps.buildAhead || m_pageDestination == *m_deps.buildAhead)
        return;
    m_builtAhead = true;
    // Built only: the page does what it does on show (taking the history
    // selection, starting its timers) when it is shown.
    QWidget *page = m_deps.pageFactory(*m_deps.buildAhead, m_context);
    if (!page)
        return;
    page->setParent(m_detail);
    page->hide();
    // Placed at the size it will show at, so its visit finds its layout
    // done unless the window changed size.
    page->setGeometry(m_detail->contentsRect());
    page->ensurePolished();
    if (QLayout *layout = page->layout())
        layout->activate();
    m_pageAhead = page;
}

void MurmoStudioWindow::dropPage()
{
    if (!m_page)
        return;
    QWidget *page = m_page;
    m_page = nullptr;
    page->hide();
    m_detail->layout()->removeWidget(page);
    // The page may be the one asking to navigate, from inside its own handler.
    page->deleteLater();
    // Its cards' shadows too: the next page's are made from a shared blur
    // in a moment.
    MurmoPainting::releaseCachedImages();
}

void MurmoStudioWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Before the window is mapped: it shows at the size it keeps.
    fitScreen();
    followDestination();
    if (m_hasEvaluatedOnboardingOnLaunch)
        return;
    m_hasEvaluatedOnboardingOnLaunch = true;
    if (m_deps.settings->shouldShowOnboardingReminder()) {
        // After the window is mapped, so the sheet has a parent to sit on.
        Workers::post(this, [this] { presentOnboarding(); });
    }
}

void MurmoStudioWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    foldSidebar();
}

void MurmoStudioWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    if (m_sheet)
        m_sheet->reject();
    dropPage();
    // The next opening starts fresh.
    m_historySelection.setSelectedEntryID(QUuid());
    m_hasEvaluatedOnboardingOnLaunch = false;
    m_buildAhead.stop();
    m_builtAhead = false;
    if (m_pageAhead)
        m_pageAhead->deleteLater();
    m_pageAhead = nullptr;
    // Rendered again when the window next shows; until then they are only
    // memory. (The backdrop lets its own layers go as it hides.)
    MurmoSymbols::releaseCachedImages();
    // The native window and its backing store (a window-sized image shared
    // with the X server) go too; showing the window makes them anew.
    Workers::post(this, [this] {
        if (!isVisible())
            destroy();
    });
    m_release.start();
}

void MurmoStudioWindow::presentOnboarding()
{
    if (!isVisible())
        return;
    if (m_sheet) {
        m_sheet->raise();
        m_sheet->activateWindow();
        return;
    }
    // The close action ends the sheet it was made for, whichever is shown then.
    auto made = std::make_shared<QPointer<QDialog>>();
    QDialog *sheet = m_deps.onboardingSheetFactory(this, m_context, [made] {
        if (*made)
            (*made)->accept();
    });
    if (!sheet)
        return;
    *made = sheet;
    m_sheet = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] { sheetClosed(sheet); });
    sheet->show();
    emit isShowingOnboardingChanged(true);
}

void MurmoStudioWindow::sheetClosed(QDialog *sheet)
{
    if (m_sheet != sheet)
        return;
    m_sheet = nullptr;
    sheet->hide();
    sheet->deleteLater();
    emit isShowingOnboardingChanged(false);
}
