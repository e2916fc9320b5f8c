#pragma once

#include "history/historyselection.h"
#include "studio/studiodestination.h"
#include "studio/studiopages.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class AnimatedBackdropView;
class QSplitter;
class StudioRouter;
class StudioSidebar;

// Everything the Studio window is made from. The objects are the process's
// own and outlive the window; the factories default to the real pages and
// the real onboarding wizard.
struct StudioWindowDependencies
{
    DictationFlowManager *flowManager = nullptr;
    // flowManager's settings store (tests without a controller pass their own).
    SettingsStore *settings = nullptr;
    StudioRouter *router = nullptr;
    AppUpdater *updater = nullptr;
    const AudioCacheStore *audioCache = nullptr;
    StudioPageFactory pageFactory;
    OnboardingSheetFactory onboardingSheetFactory;
    // Hands what the process has freed back to the system (default:
    // FreedMemory::returnToSystem); run a moment after the window closed.
    std::function<void()> returnFreedMemory;
    // The page built on idle while another shows, once each time the window
    // shows, so that its first visit only places and paints it; none builds
    // every page as it is visited.
    std::optional<StudioDestination> buildAhead = StudioDestination::history;
};

// "Murmo Studio": a sidebar of the seven destinations beside the page of the
// router's destination, over the animated backdrop.
//
// The application makes one window and keeps it for the whole process; a
// close only hides it. While hidden it holds no page (so nothing of a page
// runs), no rendered images (backdrop layers, shadows, symbols) and no
// native window with its backing store; showing it builds the page of the
// current destination again, fresh. Each opening is fresh content as a
// whole: the history selection it hands the pages starts empty, no
// onboarding sheet shows, and the sheet's first-appearance check runs again
// (the wizard comes back at every opening while the onboarding reminder is
// due). Within one opening the selection survives a visit to another page.
//
// A page left is destroyed with everything it built, its cards' shadows
// included.
//
// Each time the window shows, the page it builds ahead (the History page,
// the costliest to build) is built hidden on idle while another page shows,
// and its first visit takes it as it is; it goes when the window hides.
class MurmoStudioWindow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isShowingOnboarding READ isShowingOnboarding NOTIFY isShowingOnboardingChanged)

public:
    // The size it opens at where the screen has room for it; on a smaller
    // screen it opens at the room the screen gives windows.
    static constexpr int defaultWidth = 1200;
    static constexpr int defaultHeight = 720;
    // The sidebar's rail beside the largest page minimum (the History
    // page's): no control of any page is out of reach at this size, the
    // other pages reflow to fit it. Half of a 1920 px screen holds it with a
    // window manager's borders.
    static QSize minimumWindowSize();
    // From this width on the sidebar shows the destinations' names (at its
    // own minimum width beside the largest page minimum); in a narrower
    // window it is a rail of their symbols.
    static int sidebarNamesWidth();
    // How long a page shows before the page to build ahead is built: past
    // the first frames of the window and of the page.
    static constexpr int buildAheadDelayMs = 500;
    // How long after the window closed the freed memory is handed back:
    // once its page, images and native window have gone.
    static constexpr int releaseDelayMs = 1000;

    explicit MurmoStudioWindow(StudioWindowDependencies dependencies, QWidget *parent = nullptr);
    ~MurmoStudioWindow() override;

    StudioSidebar *sidebar() const { return m_sidebar; }
    QSplitter *splitter() const { return m_splitter; }
    // The page on show, or null while the window is hidden.
    QWidget *page() const { return m_page; }
    StudioDestination pageDestination() const { return m_pageDestination; }
    // What the pages are handed.
    const StudioPageContext &pageContext() const { return m_context; }

    bool isShowingOnboarding() const;
    QDialog *onboardingSheet() const { return m_sheet; }
    // Shows the onboarding sheet (also what the pages' resume action does).
    void presentOnboarding();

signals:
    void isShowingOnboardingChanged(bool showing);
    // A page was built and placed; with its destination.
    void pageShown(StudioDestination destination);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int splitterHandleWidth = 1;
    // The sidebar's width when it opens from the rail.
    static constexpr int sidebarWidth = 240;

    // Keeps the window within the room its screen gives windows.
    void fitScreen();
    void foldSidebar();

    void followDestination();
    void dropPage();
    void buildAhead();
    void sheetClosed(QDialog *sheet);

    StudioWindowDependencies m_deps;
    // Shared by the History page (which sets it) and the Templates page.
    HistorySelection m_historySelection;
    StudioPageContext m_context;
    AnimatedBackdropView *m_backdrop;
    QSplitter *m_splitter;
    StudioSidebar *m_sidebar;
    QWidget *m_detail;
    QPointer<QWidget> m_page;
    StudioDestination m_pageDestination = StudioDestination::commandCenter;
    QPointer<QDialog> m_sheet;
    bool m_hasEvaluatedOnboardingOnLaunch = false;
    QTimer m_buildAhead;
    QTimer m_release;
    // Built on idle, hidden, until its destination is shown or the window hides.
    QPointer<QWidget> m_pageAhead;
    // Whether the page to build ahead was built or shown since the window showed.
    bool m_builtAhead = false;
};
