#include "design/animatedbackdropview.h"
#include "design/backdropsurface.h"
#include "design/murmopainting.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "history/historyselection.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "studio/murmostudiowindow.h"
#include "studio/studiorouter.h"
#include "studio/studiosidebar.h"

#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QScreen>
#include <QSplitter>
#include <QtTest>

namespace {

// A page that keeps what the window handed it.
class FakePage : public QWidget
{
public:
    FakePage(StudioDestination destination, const StudioPageContext &context)
        : destination(destination), context(context)
    {
    }
    StudioDestination destination;
    StudioPageContext context;
};

class FakeSheet : public QDialog
{
public:
    FakeSheet(QWidget *parent, std::function<void()> onClose) : QDialog(parent), onClose(std::move(onClose)) {}
    std::function<void()> onClose;
};

// One window over its own settings and router.
struct Studio
{
    std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
    StudioRouter router;
    QList<StudioDestination> built;
    int sheetsMade = 0;
    // Each time the window handed freed memory back, whether a page was still alive then.
    QList<bool> returnedWithAPageAlive;
    QList<QPointer<QWidget>> pagesMade;
    QPointer<FakeSheet> sheet;
    std::unique_ptr<MurmoStudioWindow> window;

    explicit Studio(bool onboardingDone = true, std::optional<StudioDestination> buildAhead = std::nullopt)
    {
        settings->setUiLanguage(AppLanguage::en);
        settings->setHasCompletedOnboarding(onboardingDone);
        StudioWindowDependencies deps;
        deps.settings = settings.get();
        deps.router = &router;
        deps.buildAhead = buildAhead;
        deps.pageFactory = [this](StudioDestination d, const StudioPageContext &c) {
            built << d;
            auto *page = new FakePage(d, c);
            pagesMade << page;
            return page;
        };
        deps.returnFreedMemory = [this] {
            int alive = 0;
            for (const QPointer<QWidget> &page : std::as_const(pagesMade))
                alive += page ? 1 : 0;
            returnedWithAPageAlive << (alive > 0);
        };
        deps.onboardingSheetFactory = [this](QWidget *parent, const StudioPageContext &, std::function<void()> onClose) {
            ++sheetsMade;
            sheet = new FakeSheet(parent, std::move(onClose));
            return sheet.data();
        };
        window = std::make_unique<MurmoStudioWindow>(std::move(deps));
    }

    FakePage *page() const { return static_cast<FakePage *>(window->page()); }
    QListView *list() const { return window->sidebar()->list(); }
    StudioDestination selectedRow() const
    {
        const QModelIndexList rows = list()->selectionModel()->selectedRows();
        return rows.size() == 1 ? StudioSidebarModel::destinationAt(rows.first().row()) : StudioDestination(-1);
    }
};

} // namespace

class StudioWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void frame()
    {
        Studio studio;
        QCOMPARE(studio.window->windowTitle(), QStringLiteral("Murmo Studio"));
        QCOMPARE(studio.window->size(), QSize(1200, 720));
        studio.window->show();
        QCOMPARE(studio.page()->destination, StudioDestination::commandCenter);
        QCOMPARE(studio.selectedRow(), StudioDestination::commandCenter);
    }

    void sevenRowsInOrderRetitledWithTheLanguage()
    {
        Studio studio;
        studio.window->show();
        QAbstractItemModel *model = studio.list()->model();
        QCOMPARE(model->rowCount(), 7);
        const QStringList english{"Command Center", "Profile", "Dictation Live", "History", "Templates", "Health",
                                  "Settings"};
        for (int row = 0; row < 7; ++row)
            QCOMPARE(model->index(row, 0).data().toString(), english[row]);
        QCOMPARE(studio.window->sidebar()->title(), QStringLiteral("Murmo Studio"));

        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        studio.settings->setUiLanguage(AppLanguage::ro);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model->index(5, 0).data().toString(), L10n::text(L10n::Key::routeHealth, AppLanguage::ro));
        QVERIFY(model->index(5, 0).data().toString() != QStringLiteral("Health"));
        QCOMPARE(studio.window->sidebar()->title(), QStringLiteral("Murmo Studio"));
        QCOMPARE(studio.window->windowTitle(), QStringLiteral("Murmo Studio"));
    }

    // Where the window has room for the names, the sidebar is never
    // narrower than 220; in a narrower window it is a rail of symbols.
    void sidebarIsNeverNarrowerThan220()
    {
        Studio studio;
        studio.window->show();
        studio.window->resize(MurmoStudioWindow::sidebarNamesWidth(), 720);
        studio.window->splitter()->setSizes({40, 1060});
        QApplication::processEvents();
        QVERIFY(!studio.window->sidebar()->isRail());
        QVERIFY2(studio.window->sidebar()->width() >= 220, qPrintable(QString::number(studio.window->sidebar()->width())));
        studio.window->resize(MurmoStudioWindow::sidebarNamesWidth() - 1, 720);
        QApplication::processEvents();
        QVERIFY(studio.window->sidebar()->isRail());
        QCOMPARE(studio.window->sidebar()->width(), StudioSidebar::railWidth);
        studio.window->resize(600, 500);
        QApplication::processEvents();
        QCOMPARE(studio.window->size(), studio.window->minimumSize());
        QVERIFY(studio.window->minimumWidth() <= 960);
        QCOMPARE(studio.window->sidebar()->width(), StudioSidebar::railWidth);
    }

    // The sidebar paints the backdrop beneath itself and moves the bands
    // that show through its fill on in steps of its own: after such a step
    // it shows what a fresh render of the window shows, in both appearances.
    void theSidebarKeepsUpWithTheDrift()
    {
        for (AppAppearance appearance : { AppAppearance::dark, AppAppearance::light }) {
            MurmoPalette::setAppearance(appearance);
            Studio studio;
            studio.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(studio.window.get()));
            StudioSidebar *sidebar = studio.window->sidebar();
            auto *bands = sidebar->findChild<BackdropSurface *>();
            QVERIFY(bands);
            QSignalSpy stepped(bands, &BackdropSurface::moved);
            QTRY_VERIFY_WITH_TIMEOUT(stepped.count() >= 1, 20000);
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents();
            }
            const QRect place(sidebar->mapTo(studio.window.get(), QPoint(0, 0)), sidebar->size());
            const QImage screen = studio.window->screen()
                                      ->grabWindow(studio.window->winId())
                                      .toImage()
                                      .convertToFormat(QImage::Format_RGB32)
                                      .copy(place);
            const QImage fresh = studio.window->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(place);
            QCOMPARE(screen.size(), fresh.size());
            int stale = 0;
            for (int y = 0; y < screen.height(); ++y) {
                for (int x = 0; x < screen.width(); ++x) {
                    const QRgb a = screen.pixel(x, y) & 0xffffff, b = fresh.pixel(x, y) & 0xffffff;
                    // Exact: a step of bands this dim changes pixels by a level or two.
                    stale += a != b;
                }
            }
            QCOMPARE(stale, 0);
        }
    }

    // From the router (popup, command, a page) or from the sidebar, row and
    // page follow together.
    void everyDestinationSwapsRowAndPage()
    {
        Studio studio;
        studio.window->show();
        for (StudioDestination d : StudioDestinations::allCases) {
            studio.router.setDestination(d);
            QCOMPARE(studio.selectedRow(), d);
            QCOMPARE(studio.page()->destination, d);
            QCOMPARE(studio.window->pageDestination(), d);
        }
        for (StudioDestination d : {StudioDestination::health, StudioDestination::profile}) {
            const QRect row = studio.list()->visualRect(studio.list()->model()->index(StudioSidebarModel::rowOf(d), 0));
            QTest::mouseClick(studio.list()->viewport(), Qt::LeftButton, {}, row.center());
            QCOMPARE(studio.router.destination(), d);
            QCOMPARE(studio.page()->destination, d);
        }
        // A page navigates through its callback.
        studio.page()->context.onNavigate(StudioDestination::templates);
        QCOMPARE(studio.router.destination(), StudioDestination::templates);
        QCOMPARE(studio.selectedRow(), StudioDestination::templates);
    }

    void nothingClearsTheSelection()
    {
        Studio studio;
        studio.window->show();
        studio.router.setDestination(StudioDestination::history);
        QPointer<QWidget> page = studio.window->page();

        studio.list()->selectionModel()->clearSelection();
        QCOMPARE(studio.selectedRow(), StudioDestination::history);
        const QRect last = studio.list()->visualRect(studio.list()->model()->index(6, 0));
        QTest::mouseClick(studio.list()->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 60));
        QTest::mouseClick(studio.list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          studio.list()->visualRect(studio.list()->model()->index(3, 0)).center());
        QCOMPARE(studio.selectedRow(), StudioDestination::history);
        QCOMPARE(studio.router.destination(), StudioDestination::history);
        QCOMPARE(studio.window->page(), page.data());
    }

    // The router publishes repeats (the popup asking the window forward);
    // the page on show keeps its state.
    void aRepeatedDestinationKeepsThePage()
    {
        Studio studio;
        studio.window->show();
        studio.router.setDestination(StudioDestination::settings);
        QWidget *page = studio.window->page();
        studio.router.setDestination(StudioDestination::settings);
        studio.router.open(StudioDestination::settings);
        QCOMPARE(studio.window->page(), page);
        QCOMPARE(studio.built.count(StudioDestination::settings), 1);
    }

    // The entry selected on the History page is the Templates page's too,
    // and stays while the window is open; a window opened again starts with
    // none.
    void theHistorySelectionLastsOneOpening()
    {
        Studio studio;
        studio.window->show();
        studio.router.setDestination(StudioDestination::history);
        HistorySelection *selection = studio.page()->context.historySelection;
        QVERIFY(selection);
        QVERIFY(selection->selectedEntryID().isNull());
        const QUuid entry = QUuid::createUuid();
        selection->setSelectedEntryID(entry);

        studio.router.setDestination(StudioDestination::templates);
        QCOMPARE(studio.page()->context.historySelection, selection);
        QCOMPARE(selection->selectedEntryID(), entry);
        studio.router.setDestination(StudioDestination::history);
        QCOMPARE(selection->selectedEntryID(), entry);

        studio.window->close();
        QVERIFY(!studio.window->page());
        studio.window->show();
        QCOMPARE(studio.page()->destination, StudioDestination::history);
        QVERIFY(studio.page()->context.historySelection->selectedEntryID().isNull());
        studio.router.setDestination(StudioDestination::templates);
        QVERIFY(studio.page()->context.historySelection->selectedEntryID().isNull());
    }

    // Closed, the window holds no page; shown again, it builds the page of
    // the destination the router has meanwhile.
    void aHiddenWindowHoldsNoPage()
    {
        Studio studio;
        studio.window->show();
        QPointer<QWidget> page = studio.window->page();
        studio.window->close();
        QVERIFY(!studio.window->page());
        QTRY_VERIFY(page.isNull());
        studio.router.setDestination(StudioDestination::health);
        QCOMPARE(studio.built.size(), 1);
        studio.window->show();
        QCOMPARE(studio.page()->destination, StudioDestination::health);
    }

    // The History page is built hidden while another page shows, once per
    // showing of the window: its first visit shows that page, later visits
    // build anew, and the window's close takes it along.
    void theHistoryPageIsBuiltAheadOncePerShowing()
    {
        Studio studio(true, StudioDestination::history);
        studio.window->show();
        QCOMPARE(studio.built, QList<StudioDestination>{ StudioDestination::commandCenter });
        QTRY_COMPARE(studio.built, (QList<StudioDestination>{ StudioDestination::commandCenter,
                                                               StudioDestination::history }));
        QPointer<QWidget> ahead = studio.pagesMade.last();
        QVERIFY(ahead && ahead->isHidden());
        QCOMPARE(studio.page()->destination, StudioDestination::commandCenter);

        studio.router.setDestination(StudioDestination::templates);
        studio.router.setDestination(StudioDestination::history);
        QCOMPARE(studio.window->page(), ahead.data());
        QVERIFY(ahead->isVisible());
        QCOMPARE(studio.built.count(StudioDestination::history), 1);

        studio.router.setDestination(StudioDestination::settings);
        studio.router.setDestination(StudioDestination::history);
        QCOMPARE(studio.built.count(StudioDestination::history), 2);
        QVERIFY(studio.window->page() != ahead.data());

        // Closed before it was visited, the page built ahead goes too.
        studio.router.setDestination(StudioDestination::health);
        studio.window->close();
        studio.window->show();
        QCOMPARE(studio.page()->destination, StudioDestination::health);
        QTRY_COMPARE(studio.built.count(StudioDestination::history), 3);
        ahead = studio.pagesMade.last();
        studio.window->close();
        QTRY_VERIFY(ahead.isNull());
        for (const QPointer<QWidget> &page : std::as_const(studio.pagesMade))
            QVERIFY(page.isNull());

        // Shown on the History page itself, nothing is built ahead.
        studio.router.setDestination(StudioDestination::history);
        studio.window->show();
        studio.router.setDestination(StudioDestination::profile);
        const qsizetype built = studio.built.size();
        QTest::qWait(MurmoStudioWindow::buildAheadDelayMs * 2);
        QCOMPARE(studio.built.size(), built);
    }

    // Pages left are destroyed with the shadows of their cards. Closed, the
    // window also drops its page, the symbols it rendered and its native
    // window with the backing store, and a moment later hands the freed
    // memory back, once, with no page alive; showing it makes them anew.
    void whatIsLeftIsFreed()
    {
        Studio studio;
        studio.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(studio.window.get()));
        const QImage cardShadow = MurmoPainting::shadowImage(QSizeF(60, 40), 12, Qt::black, 14, 1.0);
        QVERIFY(!cardShadow.isDetached()); // shared with the cache
        studio.router.setDestination(StudioDestination::history);
        QVERIFY(cardShadow.isDetached());
        studio.router.setDestination(StudioDestination::settings);
        QTRY_VERIFY(studio.pagesMade.at(0).isNull() && studio.pagesMade.at(1).isNull());

        const QImage shadow = MurmoPainting::shadowImage(QSizeF(60, 40), 12, Qt::black, 14, 1.0);
        const QImage symbol = MurmoSymbols::image(QStringLiteral("gearshape"), 16, Qt::white);
        QVERIFY(!shadow.isDetached() && !symbol.isDetached());
        studio.window->close();
        QVERIFY(shadow.isDetached() && symbol.isDetached());
        QTRY_VERIFY(!studio.window->windowHandle());
        QTRY_VERIFY(studio.pagesMade.at(2).isNull());
        QTRY_COMPARE(studio.returnedWithAPageAlive, QList<bool>{ false });

        studio.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(studio.window.get()));
        QCOMPARE(studio.page()->destination, StudioDestination::settings);
    }

    // The first-appearance check runs once per opening of the window: the
    // sheet comes at each opening while the reminder is due, and not again
    // within one opening unless a page asks for it.
    void onboardingSheetOncePerOpening()
    {
        Studio studio(false);
        QVERIFY(studio.settings->shouldShowOnboardingReminder());
        studio.window->show();
        QTRY_VERIFY(studio.window->isShowingOnboarding());
        QCOMPARE(studio.sheetsMade, 1);
        QVERIFY(studio.sheet->isVisible());
        QCOMPARE(studio.sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(studio.sheet->parentWidget(), studio.window.get());

        // Skipped (the framework's own dismissal); the reminder is still due.
        // Switching pages does not bring it back.
        studio.sheet->reject();
        QVERIFY(!studio.window->isShowingOnboarding());
        studio.router.setDestination(StudioDestination::history);
        studio.router.setDestination(StudioDestination::commandCenter);
        QApplication::processEvents();
        QVERIFY(!studio.window->isShowingOnboarding());
        QCOMPARE(studio.sheetsMade, 1);

        // A page's resume action brings it back; the wizard's close ends it.
        studio.page()->context.onResumeOnboarding();
        QVERIFY(studio.window->isShowingOnboarding());
        QCOMPARE(studio.sheetsMade, 2);
        studio.page()->context.onResumeOnboarding();
        QCOMPARE(studio.sheetsMade, 2);
        studio.sheet->onClose();
        QVERIFY(!studio.window->isShowingOnboarding());
        QTRY_VERIFY(studio.sheet.isNull());

        // Opened again while the reminder is still due: the check runs again.
        studio.window->close();
        studio.window->show();
        QTRY_VERIFY(studio.window->isShowingOnboarding());
        QCOMPARE(studio.sheetsMade, 3);
        QCOMPARE(studio.sheet->parentWidget(), studio.window.get());

        // Finished: the next opening shows none.
        studio.sheet->onClose();
        studio.settings->setHasCompletedOnboarding(true);
        studio.window->close();
        studio.window->show();
        QApplication::processEvents();
        QApplication::processEvents();
        QVERIFY(!studio.window->isShowingOnboarding());
        QCOMPARE(studio.sheetsMade, 3);
    }

    void noSheetOnceOnboardingIsDone()
    {
        Studio studio(true);
        studio.window->show();
        QApplication::processEvents();
        QApplication::processEvents();
        QVERIFY(!studio.window->isShowingOnboarding());
        QCOMPARE(studio.sheetsMade, 0);
    }

    // A sheet still open when the Studio closes goes with it; the window
    // opened again has its first appearance again, and one sheet.
    void closingTheStudioEndsTheSheet()
    {
        Studio studio(false);
        studio.window->show();
        QTRY_VERIFY(studio.window->isShowingOnboarding());
        QPointer<FakeSheet> first = studio.sheet;
        studio.window->close();
        QVERIFY(!studio.window->isShowingOnboarding());
        QTRY_VERIFY(first.isNull());
        studio.window->show();
        QTRY_VERIFY(studio.window->isShowingOnboarding());
        QCOMPARE(studio.sheetsMade, 2);
        QApplication::processEvents();
        QCOMPARE(studio.sheetsMade, 2);
    }
};

QTEST_MAIN(StudioWindowTest)
#include "tst_studiowindow.moc"
