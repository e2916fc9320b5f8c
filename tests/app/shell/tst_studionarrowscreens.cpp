// The Studio on narrow screens: a 1024×768 laptop and half of a 1920 px
// screen (960 wide), the two screens of the offscreen platform here (each
// window has a frame of a few pixels, as under a window manager). The window
// opens inside the screen's available area and maximises to it; every page,
// in the four looks, with ordinary texts and with a long unbroken word, keeps
// every control inside the window and the window inside the screen: at the
// size it opens at, maximised and at its smallest. Pictures of every page at
// both widths go to <build>/screenshots/<page>/.

#include "focusmark.h"
#include "studiolayoutrig.h"
#include "tabchain.h"
#include "testdeadlines.h"

#include "profile/onboardingwizard.h"
#include "studio/studiosidebar.h"

#include <QListView>
#include <QScreen>
#include <QScrollBar>

using namespace StudioLayoutRig;

namespace {

const int kWaitMs = TestDeadlines::scaled(30000);

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

void addScreens()
{
    QTest::addColumn<QString>("screenName");
    QTest::addColumn<int>("width");
    QTest::newRow("1024x768") << QStringLiteral("laptop-1024x768") << 1024;
    QTest::newRow("960x1000") << QStringLiteral("half-960x1000") << 960;
}

// Where the window reaches past the room its screen gives windows; empty
// when it fits.
QString pastTheScreen(QWidget *window, QScreen *screen)
{
    const QRect frame = window->frameGeometry();
    const QRect room = screen->availableGeometry();
    if (room.contains(frame))
        return QString();
    return QStringLiteral("the window's frame %1 reaches past the screen's %2")
        .arg(LayoutCheck::rectText(frame), LayoutCheck::rectText(room));
}

// Opens the Studio on `screen`, where a window manager would place it.
void openOn(Studio &studio, QScreen *screen, StudioDestination destination)
{
    studio.window->move(screen->availableGeometry().topLeft());
    studio.show(destination);
}

} // namespace

class StudioNarrowScreensTest : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" MURMO_SOURCE_DIR "/tests/app/shell/narrowscreens.json");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(screenNamed(QStringLiteral("laptop-1024x768")));
        QVERIFY(screenNamed(QStringLiteral("half-960x1000")));
    }

    void opensWithinTheScreen_data() { addScreens(); }

    // Never larger than the screen, whatever its default size; maximised it
    // is the screen's size, which its minimum allows.
    void opensWithinTheScreen()
    {
        QFETCH(QString, screenName);
        QScreen *screen = screenNamed(screenName);
        Studio studio(Scene::ordinary);
        openOn(studio, screen, StudioDestination::history);
        QVERIFY(QTest::qWaitForWindowExposed(studio.window.get(), kWaitMs));
        settle();
        QCOMPARE(studio.window->screen(), screen);
        QVERIFY(studio.window->minimumWidth() <= 960);
        QVERIFY2(pastTheScreen(studio.window.get(), screen).isEmpty(),
                 qPrintable(pastTheScreen(studio.window.get(), screen)));
        QVERIFY(studio.window->width() <= MurmoStudioWindow::defaultWidth);
        QVERIFY(studio.window->height() <= MurmoStudioWindow::defaultHeight);

        studio.window->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(studio.window->isMaximized(), kWaitMs);
        settle();
        QVERIFY2(pastTheScreen(studio.window.get(), screen).isEmpty(),
                 qPrintable(pastTheScreen(studio.window.get(), screen)));
        QCOMPARE(studio.window->frameGeometry().width(), screen->availableGeometry().width());

        // Closed and opened again it still fits, also after it was made
        // larger than the screen while hidden.
        studio.window->showNormal();
        studio.window->close();
        studio.window->resize(2000, 1400);
        studio.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(studio.window.get(), kWaitMs));
        settle();
        QVERIFY2(pastTheScreen(studio.window.get(), screen).isEmpty(),
                 qPrintable(pastTheScreen(studio.window.get(), screen)));
    }

    // One row a screen, scene and look: each row is a bounded piece of work,
    // which a busy machine still gets through well inside a test's deadline.
    void everyPageIsReachable_data()
    {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("scene");
        QTest::addColumn<int>("look");
        for (const auto &[screenName, width] : {std::pair{"laptop-1024x768", 1024}, std::pair{"half-960x1000", 960}}) {
            for (const auto &[scene, label] :
                 {std::pair{Scene::ordinary, "ordinary"}, std::pair{Scene::longToken, "long token"}}) {
                for (int look = 0; look < int(Screenshots::allLooks.size()); ++look)
                    QTest::addRow("%dx, %s, %s", width, label, qPrintable(Screenshots::allLooks[look].name()))
                        << QString::fromLatin1(screenName) << width << int(scene) << look;
            }
        }
    }

    void everyPageIsReachable()
    {
        QFETCH(QString, screenName);
        QFETCH(int, width);
        QFETCH(int, scene);
        QFETCH(int, look);
        const Scene s = Scene(scene);
        const Screenshots::Look &shown = Screenshots::allLooks[look];
        QScreen *screen = screenNamed(screenName);
        Studio studio(s);
        QVERIFY(studio.dictate(s));
        QStringList faults;
        const QString wide = QString::number(width) + QStringLiteral("-wide");
        shown.applyAppearance();
        studio.rig.settings->setUiLanguage(shown.language);
        for (const Shot &shot : kShots) {
            const QString what = QLatin1String(shot.folder) + QLatin1Char('/') + QLatin1String(shot.name);
            // As a fresh launch opens it.
            studio.window->resize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
            openOn(studio, screen, shot.destination);
            QVERIFY(QTest::qWaitForWindowExposed(studio.window.get(), kWaitMs));
            QVERIFY(prepareShot(studio, shot));
            settle();
            const QString opened = pastTheScreen(studio.window.get(), screen);
            if (!opened.isEmpty())
                faults << where(what, s, studio.window->size(), shown) + QStringLiteral(" as opened: ") + opened;
            collectFaults(faults, studio.window.get(), what, s, shown);
            const QString name = QLatin1String(shot.name) + QLatin1Char('-') + wide
                + (s == Scene::longToken ? QStringLiteral("-long-token") : QString());
            QVERIFY(!Screenshots::save(studio.window.get(), QLatin1String(shot.folder), name, shown).isNull());

            // The layout does not depend on the colours: maximised and at the
            // smallest size once per language.
            if (shown.scheme == AppColorScheme::light) {
                studio.window->showMaximized();
                QTRY_VERIFY_WITH_TIMEOUT(studio.window->isMaximized(), kWaitMs);
                settle();
                const QString maximised = pastTheScreen(studio.window.get(), screen);
                if (!maximised.isEmpty())
                    faults << where(what, s, studio.window->size(), shown) + QStringLiteral(" maximised: ") + maximised;
                collectFaults(faults, studio.window.get(), what, s, shown);
                studio.window->showNormal();
                studio.window->resize(studio.window->minimumSize());
                settle();
                collectFaults(faults, studio.window.get(), what, s, shown);
            }
            studio.window->close();
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
    }

    // On the 1024×768 screen, for a new user who skipped the wizard (its
    // card to finish the onboarding shows), the Command Center scrolls. Tab
    // to its last control scrolls the page down; Tab on, round the window
    // through the sidebar, lands on the profile chip at the top, which must
    // come back into view before Space acts on it.
    void tabBringsTheControlIntoView()
    {
        Studio studio(Scene::ordinary);
        QVERIFY(studio.dictate(Scene::ordinary));
        studio.rig.settings->setHasCompletedOnboarding(false);
        openOn(studio, screenNamed(QStringLiteral("laptop-1024x768")), StudioDestination::commandCenter);
        OnboardingWizard *wizard = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((wizard = studio.window->findChild<OnboardingWizard *>()) && wizard->isVisible(),
                                 kWaitMs);
        wizard->skipButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!studio.window->findChild<OnboardingWizard *>(), kWaitMs);
        settle();
        QScrollArea *scroll = studio.pageScrollArea();
        QWidget *chip = studio.window->page()->findChild<QWidget *>(QStringLiteral("profileChip"));
        QVERIFY(scroll && chip);
        const auto inView = [scroll](QWidget *control) {
            const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            return scroll->viewport()->rect().contains(shown);
        };
        QVERIFY(FocusMark::showUnfocused(chip));
        QWidget *last = nullptr;
        for (QAbstractButton *button : studio.window->page()->findChildren<QAbstractButton *>())
            if (TabChain::nameOf(button) == QLatin1String("Run Health Checks"))
                last = button;
        QVERIFY(FocusMark::tabTo(last));
        QVERIFY2(scroll->verticalScrollBar()->value() > 0, "the page does not scroll at this size");
        QVERIFY(!inView(chip));
        QVERIFY(FocusMark::tabTo(chip));
        QVERIFY(inView(chip));
        QVERIFY(studio.window->grab().save(Screenshots::directory(QStringLiteral("focus"))
                                           + QStringLiteral("/tab-round-to-profile-chip-1024x768.png")));
    }

    // Narrow, the sidebar is a rail of the destinations' symbols: each row
    // still says its name (as its tool tip and to assistive technology) and
    // is reached with the keyboard; wide again, the names come back.
    void theSidebarBecomesARail()
    {
        Studio studio(Scene::ordinary);
        openOn(studio, screenNamed(QStringLiteral("laptop-1024x768")), StudioDestination::commandCenter);
        QVERIFY(QTest::qWaitForWindowExposed(studio.window.get(), kWaitMs));
        settle();
        StudioSidebar *sidebar = studio.window->sidebar();
        QVERIFY(sidebar->isRail());
        QCOMPARE(sidebar->width(), StudioSidebar::railWidth);
        // The page takes the room the rail leaves.
        QCOMPARE(studio.window->page()->mapTo(studio.window.get(), QPoint(0, 0)).x(), StudioSidebar::railWidth + 1);

        QListView *list = sidebar->list();
        QAbstractItemModel *model = list->model();
        for (AppLanguage language : {AppLanguage::en, AppLanguage::ro}) {
            studio.rig.settings->setUiLanguage(language);
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                const QString title = StudioDestinations::title(StudioSidebarModel::destinationAt(row), language);
                QCOMPARE(index.data(Qt::ToolTipRole).toString(), title);
                QCOMPARE(index.data(Qt::AccessibleTextRole).toString(), title);
                QVERIFY(list->viewport()->rect().contains(list->visualRect(index)));
            }
        }
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(studio.router.destination(), StudioDestination::profile);
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(studio.router.destination(), StudioDestination::settings);

        studio.window->resize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
        settle();
        QVERIFY(!sidebar->isRail());
        QVERIFY(sidebar->width() >= StudioSidebar::minimumSidebarWidth);
        QCOMPARE(studio.window->page()->mapTo(studio.window.get(), QPoint(0, 0)).x(), sidebar->width() + 1);
        QVERIFY(!model->index(0, 0).data(Qt::ToolTipRole).isValid());
    }
};

QTEST_MAIN(StudioNarrowScreensTest)
#include "tst_studionarrowscreens.moc"
