#include "profile/foldedrefresh.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

class FoldedRefreshTest : public QObject
{
    Q_OBJECT

private slots:
    // A refresh asked for by a running pass becomes one more pass after it,
    // never a pass nested inside it.
    void aRefreshAskedForDuringAPassRunsAfterIt()
    {
        QObject context;
        int passes = 0;
        int depth = 0;
        int deepest = 0;
        bool nestedRan = true;
        std::unique_ptr<FoldedRefresh> refresh;
        refresh = std::make_unique<FoldedRefresh>(&context, [&] {
            deepest = std::max(deepest, ++depth);
            if (++passes == 1)
                nestedRan = refresh->run();
            --depth;
        });
        QVERIFY(refresh->run());
        QVERIFY(!nestedRan);
        QCOMPARE(passes, 2);
        QCOMPARE(deepest, 1);
    }

    // However often it is asked for, a scheduled refresh runs once, on a
    // later turn; none once its owner is gone.
    void scheduledRefreshesRunOnceLater()
    {
        auto context = std::make_unique<QObject>();
        int passes = 0;
        FoldedRefresh refresh(context.get(), [&] { ++passes; });
        refresh.schedule();
        refresh.schedule();
        QCOMPARE(passes, 0);
        QCoreApplication::processEvents();
        QCOMPARE(passes, 1);
        QCoreApplication::processEvents();
        QCOMPARE(passes, 1);

        refresh.schedule();
        context.reset();
        QCoreApplication::processEvents();
        QCOMPARE(passes, 1);
    }
};

QTEST_GUILESS_MAIN(FoldedRefreshTest)
#include "tst_foldedrefresh.moc"
