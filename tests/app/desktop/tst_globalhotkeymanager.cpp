#include <QTest>

#include "desktop/globalhotkeymanager.h"
#include "platform/keyeventsource.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

using Event = KeyEventSource::Event;

// "w" the watch in place after its start, "p" a press of the watched key,
// "r" its release, "o" another key going down while it is held, "l" the
// watch losing its connection, "b" it back.
QList<Event> events(const QString &script)
{
    QList<Event> list;
    for (QChar c : script) {
        list << (c == 'w'   ? Event::watching
                 : c == 'p' ? Event::pressed
                 : c == 'r' ? Event::released
                 : c == 'o' ? Event::otherKeyPressed
                 : c == 'l' ? Event::lost
                            : Event::restored);
    }
    return list;
}

// Stands in for the X11 key source: key events are injected from a thread of
// its own, as the real source delivers them.
class FakeKeySource : public KeyEventSource
{
public:
    explicit FakeKeySource(std::atomic<int> *starts, bool canStart = true) : m_starts(starts), m_canStart(canStart) {}
    bool start(int keyCode, Handler handler) override
    {
        ++*m_starts;
        if (!m_canStart)
            return false;
        m_keyCode = keyCode;
        m_handler = std::move(handler);
        m_running = true;
        return true;
    }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

    // Delivers the events in order on another thread and waits for it.
    void deliver(const QString &script)
    {
        std::thread t([&] {
            for (Event event : events(script))
                m_handler(event);
        });
        t.join();
    }
    int keyCode() const { return m_keyCode; }

private:
    std::atomic<int> *m_starts;
    bool m_canStart;
    Handler m_handler;
    int m_keyCode = 0;
    bool m_running = false;
};

} // namespace

class TestGlobalHotkeyManager : public QObject
{
    Q_OBJECT

    std::atomic<int> m_starts{0};
    FakeKeySource *m_last = nullptr;

    GlobalHotkeyManager::SourceFactory factory(bool canStart = true)
    {
        return [this, canStart] {
            auto source = std::make_unique<FakeKeySource>(&m_starts, canStart);
            m_last = source.get();
            return source;
        };
    }

private slots:
    void init()
    {
        m_starts = 0;
        m_last = nullptr;
    }

    void edgeDetector_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("edges");
        QTest::newRow("press and release") << "pr" << "du";
        QTest::newRow("repeated presses while held") << "pppr" << "du";
        QTest::newRow("release without press") << "r" << "";
        QTest::newRow("release twice") << "prr" << "du";
        QTest::newRow("two holds") << "prpr" << "dudu";
        QTest::newRow("typing with AltGr: one chord per hold") << "poor" << "dcu";
        QTest::newRow("a chord ends with its hold") << "porpr" << "dcudu";
        QTest::newRow("another key while nothing is held") << "opr" << "du";
        // Upper case: the loss ended a hold, whose release is then not seen.
        QTest::newRow("watch lost while idle, back") << "lbpr" << "lbdu";
        QTest::newRow("watch lost while held: no release of that hold") << "plbrpr" << "dLbdu";
        QTest::newRow("a release seen before the watch comes back") << "plrbpr" << "dLbdu";
        QTest::newRow("a chord's hold lost") << "polbr" << "dcLb";
        QTest::newRow("the watch in place, then a hold") << "wpr" << "bdu";
    }
    void edgeDetector()
    {
        QFETCH(QString, script);
        QFETCH(QString, edges);
        HotkeyEdgeDetector detector;
        QString seen;
        for (Event event : events(script)) {
            const auto edge = detector.feed(event);
            if (edge == HotkeyEdgeDetector::Edge::down)
                seen += 'd';
            else if (edge == HotkeyEdgeDetector::Edge::up)
                seen += 'u';
            else if (edge == HotkeyEdgeDetector::Edge::chord)
                seen += 'c';
            else if (edge == HotkeyEdgeDetector::Edge::lost)
                seen += 'l';
            else if (edge == HotkeyEdgeDetector::Edge::lostWhileHeld)
                seen += 'L';
            else if (edge == HotkeyEdgeDetector::Edge::back)
                seen += 'b';
        }
        QCOMPARE(seen, edges);
    }

    void reportsEachEdgeOnceOnTheMainThread()
    {
        GlobalHotkeyManager manager(factory(), [] { return true; });
        QString calls;
        QList<QThread *> threads;
        manager.onKeyDown = [&] { calls += 'd'; threads << QThread::currentThread(); };
        manager.onKeyUp = [&] { calls += 'u'; threads << QThread::currentThread(); };
        manager.onChord = [&] { calls += 'c'; threads << QThread::currentThread(); };
        manager.start();
        QVERIFY(manager.isRunning());
        QCOMPARE(m_last->keyCode(), 108);

        m_last->deliver("ppprr");
        QTRY_COMPARE(calls, QString("du"));
        // 108 down, 24 (Q) down, 108 up: AltGr+Q.
        m_last->deliver("por");
        QTRY_COMPARE(calls, QString("dudcu"));
        for (QThread *t : threads)
            QCOMPARE(t, QCoreApplication::instance()->thread());
    }

    // The watch's loss and return reach the main thread, the loss with
    // whether the key was held; that hold never reports a key-up, and the
    // next hold does as usual.
    void watchLossAndReturnReachTheMainThread()
    {
        GlobalHotkeyManager manager(factory(), [] { return true; });
        QString calls;
        QList<QThread *> threads;
        manager.onKeyDown = [&] { calls += 'd'; };
        manager.onKeyUp = [&] { calls += 'u'; };
        manager.onWatchLost = [&](bool held) {
            calls += held ? 'L' : 'l';
            threads << QThread::currentThread();
        };
        manager.onWatchBack = [&] {
            calls += 'b';
            threads << QThread::currentThread();
        };
        manager.start();
        m_last->deliver("w");
        QTRY_COMPARE(calls, QString("lb"));
        m_last->deliver("lb");
        QTRY_COMPARE(calls, QString("lblb"));
        m_last->deliver("plbr");
        QTRY_COMPARE(calls, QString("lblbdLb"));
        QVERIFY(!manager.isHotkeyHeld());
        m_last->deliver("pr");
        QTRY_COMPARE(calls, QString("lblbdLbdu"));
        for (QThread *t : threads)
            QCOMPARE(t, QCoreApplication::instance()->thread());
    }

    // A start returns before the watch is in place: until it is, the key is
    // not heard, and that is said before start() returns, so that nothing
    // shows the key as heard meanwhile. `listening` follows the watch: in
    // place, lost, back, stopped.
    void notHeardUntilTheWatchIsInPlace()
    {
        GlobalHotkeyManager manager(factory(), [] { return true; });
        QString calls;
        manager.onWatchLost = [&](bool held) { calls += held ? 'L' : 'l'; };
        manager.onWatchBack = [&] { calls += 'b'; };
        QSignalSpy listening(&manager, &GlobalHotkeyManager::listeningChanged);
        manager.start();
        QCOMPARE(calls, QString("l"));
        QVERIFY(manager.isRunning());
        QVERIFY(!manager.isListening());

        m_last->deliver("w");
        QTRY_COMPARE(calls, QString("lb"));
        QVERIFY(manager.isListening());
        m_last->deliver("l");
        QTRY_COMPARE(calls, QString("lbl"));
        QVERIFY(!manager.isListening());
        m_last->deliver("b");
        QTRY_COMPARE(calls, QString("lblb"));
        QVERIFY(manager.isListening());
        manager.stop();
        QVERIFY(!manager.isListening());
        QCOMPARE(listening.size(), 4);
        for (int i = 0; i < listening.size(); ++i)
            QCOMPARE(listening.at(i).at(0).toBool(), i % 2 == 0);
        // A second start is not heard until its own watch is in place.
        manager.start();
        QCOMPARE(calls, QString("lblbl"));
        QVERIFY(!manager.isListening());
    }

    // What an earlier watch posted and a stop overtook is dropped: its
    // return does not claim the key heard for the next watch, and its
    // press starts nothing (its release, forgotten by the stop, would
    // never come).
    void whatAStoppedWatchPostedIsDropped()
    {
        GlobalHotkeyManager manager(factory(), [] { return true; });
        QString calls;
        manager.onKeyDown = [&] { calls += 'd'; };
        manager.onWatchLost = [&](bool held) { calls += held ? 'L' : 'l'; };
        manager.onWatchBack = [&] { calls += 'b'; };
        manager.start();
        m_last->deliver("wp"); // posted, not yet run: the event loop has not turned
        manager.stop();
        manager.start();
        FakeKeySource *second = m_last;
        // Everything the first watch posted, delivered now.
        QCoreApplication::sendPostedEvents(&manager);
        QCOMPARE(calls, QString("ll"));
        QVERIFY(!manager.isListening());
        second->deliver("w");
        QTRY_COMPARE(calls, QString("llb"));
        QVERIFY(manager.isListening());
    }

    void refusedWithoutTrust()
    {
        GlobalHotkeyManager manager(factory(), [] { return false; });
        manager.start();
        QVERIFY(!manager.isRunning());
        QCOMPARE(m_starts.load(), 0);
    }

    void sourceThatCannotStartLeavesItStopped()
    {
        GlobalHotkeyManager manager(factory(false), [] { return true; });
        manager.start();
        QCOMPARE(m_starts.load(), 1);
        QVERIFY(!manager.isRunning());
    }

    // A second start (an activation refreshes trust) must not forget a held
    // key: its release still stops the dictation.
    void startWhileRunningKeepsTheHeldKey()
    {
        GlobalHotkeyManager manager(factory(), [] { return true; });
        int ups = 0;
        manager.onKeyUp = [&] { ++ups; };
        manager.start();
        m_last->deliver("p");
        QTRY_VERIFY(manager.isHotkeyHeld());
        manager.start();
        QCOMPARE(m_starts.load(), 1);
        m_last->deliver("r");
        QTRY_COMPARE(ups, 1);
    }

    void stopWhileHeldForgetsTheKeyWithoutKeyUp()
    {
        GlobalHotkeyManager manager(factory(), [] { return true; });
        int downs = 0, ups = 0;
        manager.onKeyDown = [&] { ++downs; };
        manager.onKeyUp = [&] { ++ups; };
        manager.stop(); // nothing running: no effect
        manager.start();
        m_last->deliver("p");
        QTRY_COMPARE(downs, 1);
        manager.stop();
        QVERIFY(!manager.isHotkeyHeld());
        QVERIFY(!manager.isRunning());

        manager.start();
        m_last->deliver("r"); // the release of the forgotten press
        QTest::qWait(50);
        QCOMPARE(ups, 0);
        m_last->deliver("pr");
        QTRY_COMPARE(ups, 1);
        QCOMPARE(downs, 2);
    }

    void handlerReplacedBeforeDeliveryIsTheOneCalled()
    {
        GlobalHotkeyManager manager(factory(), [] { return true; });
        QString calls;
        manager.onKeyDown = [&] { calls += "old"; };
        manager.start();
        m_last->deliver("p"); // posted, not yet run: the event loop has not turned
        manager.onKeyDown = [&] { calls += "new"; };
        QTRY_COMPARE(calls, QString("new"));
    }

    void destroyedManagerGetsNoCalls()
    {
        int downs = 0;
        {
            GlobalHotkeyManager manager(factory(), [] { return true; });
            manager.onKeyDown = [&] { ++downs; };
            manager.start();
            m_last->deliver("p");
        }
        QTest::qWait(50);
        QCOMPARE(downs, 0);
    }
};

QTEST_MAIN(TestGlobalHotkeyManager)
#include "tst_globalhotkeymanager.moc"
