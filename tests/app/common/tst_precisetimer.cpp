#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QThread>

#include <memory>

#include "common/precisetimer.h"

class tst_PreciseTimer : public QObject
{
    Q_OBJECT

private slots:
    // Never before its time, once, on the context's thread; a zero wait runs on the next turn.
    void runsOnceNotBeforeItsTime_data()
    {
        QTest::addColumn<int>("ms");
        QTest::newRow("no wait") << 0;
        QTest::newRow("short") << 3;
        QTest::newRow("the paste's wait") << 50;
        QTest::newRow("over a second") << 1100;
    }
    void runsOnceNotBeforeItsTime()
    {
        QFETCH(int, ms);
        QObject context;
        int runs = 0;
        qint64 elapsedNs = -1;
        QElapsedTimer clock;
        clock.start();
        PreciseTimer::singleShot(ms, &context, [&] {
            ++runs;
            elapsedNs = clock.nsecsElapsed();
            QCOMPARE(QThread::currentThread(), context.thread());
        });
        QCOMPARE(runs, 0);
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, ms + 30000);
        QVERIFY2(elapsedNs >= qint64(ms) * 1000000, qPrintable(QString::number(elapsedNs)));
        // A later deadline of the same length has passed: the first did not run twice.
        bool later = false;
        PreciseTimer::singleShot(ms, &context, [&] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, ms + 30000);
        QCOMPARE(runs, 1);
    }

    // The context gone before the time: nothing runs; gone from inside the call: no crash.
    void endsWithItsContext()
    {
        bool ranForGone = false;
        auto gone = std::make_unique<QObject>();
        PreciseTimer::singleShot(5, gone.get(), [&] { ranForGone = true; });
        gone.reset();

        auto context = std::make_unique<QObject>();
        bool ranAndDeleted = false;
        PreciseTimer::singleShot(5, context.get(), [&] {
            context.reset();
            ranAndDeleted = true;
        });
        // A later deadline that outlives both shows the gone one had its chance.
        QObject watcher;
        bool passed = false;
        PreciseTimer::singleShot(40, &watcher, [&] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed && ranAndDeleted, 30000);
        QVERIFY(!ranForGone);
        QVERIFY(!context);
    }
};

QTEST_GUILESS_MAIN(tst_PreciseTimer)
#include "tst_precisetimer.moc"
