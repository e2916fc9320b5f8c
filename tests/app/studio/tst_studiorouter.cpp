/*
 * Tests for StudioRouter, which holds the current Studio destination and opens the Studio window.
 * Every setDestination publishes destinationChanged, repeats included. open() sets the
 * destination, calls the open-window action with the Studio's window id, then brings forward the
 * window titled "Murmo Studio": it restores it if minimised and activates it, or activates a
 * window-modal sheet in front of it. Without such a window, open only moves the destination.
 */
#include "studio/studiorouter.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

class StudioRouterTest : public QObject
{
    Q_OBJECT

private slots:
    void startsOnTheCommandCenterAndPublishesEveryWrite()
    {
        StudioRouter router;
        QCOMPARE(router.destination(), StudioDestination::commandCenter);
        // The open test below expects the router to hand its open action exactly this id.
        QCOMPARE(MurmoWindowID::studio, QStringLiteral("studio-window"));
        QSignalSpy published(&router, &StudioRouter::destinationChanged);
        router.setDestination(StudioDestination::history);
        // The repeat is still published, so two writes of the same destination make two signals.
        router.setDestination(StudioDestination::history);
        QCOMPARE(published.size(), 2);
        QCOMPARE(published.at(1).at(0).value<StudioDestination>(), StudioDestination::history);
    }

    // The router opens the window through the action, then brings the window
    // titled "Murmo Studio" forward, whatever state it was left in.
    void openShowsRestoresAndActivatesTheStudio_data()
    {
        QTest::addColumn<bool>("existsBefore");
        QTest::addColumn<bool>("minimised");
        QTest::newRow("closed") << false << false;
        QTest::newRow("open behind another window") << true << false;
        QTest::newRow("minimised") << true << true;
    }
    void openShowsRestoresAndActivatesTheStudio()
    {
        QFETCH(bool, existsBefore);
        QFETCH(bool, minimised);
        QWidget other;
        other.setWindowTitle(QStringLiteral("Another program"));
        QWidget studio;
        studio.setWindowTitle(QStringLiteral("Murmo Studio"));
        StudioRouter router;
        QStringList opened;
        // The action records the id and only shows a hidden window, so restoring from minimised
        // and activating must come from the router itself.
        router.setOpenWindowAction([&](const QString &id) {
            opened << id;
            if (!studio.isVisible())
                studio.show();
        });
        if (existsBefore) {
            studio.show();
            // Shown first, then minimised, for the "minimised" data row.
            if (minimised)
                studio.showMinimized();
        }
        // Another window is made active first, so the Studio's activation afterwards can be
        // observed.
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        router.open(StudioDestination::settings);
        QCOMPARE(router.destination(), StudioDestination::settings);
        // The action runs once with the window id, in each of the three starting states.
        QCOMPARE(opened, QStringList{QStringLiteral("studio-window")});
        QVERIFY(studio.isVisible());
        QVERIFY(!studio.isMinimized());
        QVERIFY(QTest::qWaitForWindowActive(&studio));
    }

    // With a sheet in front of the Studio (the onboarding), bringing the
    // Studio forward gives the keys to the sheet, not to the blocked window.
    void openActivatesTheSheetInFront()
    {
        QWidget other;
        other.setWindowTitle(QStringLiteral("Another program"));
        QWidget studio;
        studio.setWindowTitle(QStringLiteral("Murmo Studio"));
        studio.show();
        // The window-modal dialog parented to the Studio blocks input to it, so it is the sheet
        // that must receive activation.
        QDialog sheet(&studio);
        sheet.setWindowTitle(QStringLiteral("Welcome to Murmo"));
        sheet.setWindowModality(Qt::WindowModal);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        StudioRouter router;
        router.open(StudioDestination::commandCenter);
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QCOMPARE(QApplication::activeWindow(), &sheet);
    }

    void openWithoutAStudioWindowOnlyMovesTheDestination()
    {
        StudioRouter router;
        QWidget unrelated;
        // Its title is not "Murmo Studio", so open finds no window to raise.
        unrelated.setWindowTitle(QStringLiteral("Murmo Flow"));
        unrelated.show();
        QSignalSpy published(&router, &StudioRouter::destinationChanged);
        router.open(StudioDestination::profile);
        QCOMPARE(router.destination(), StudioDestination::profile);
        // One signal, from the destination change alone.
        QCOMPARE(published.size(), 1);
    }
};

QTEST_MAIN(StudioRouterTest)
#include "tst_studiorouter.moc"
