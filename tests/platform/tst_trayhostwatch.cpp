// The StatusNotifierItem half of "is there a tray?", against a stand-in
// org.kde.StatusNotifierWatcher on a private session bus: a watcher counts
// only with a host registered, is asked at once when it is there, and is
// followed when a host registers later and when the watcher goes.

#include "platform/desktoptrayhostwatch.h"
#include "platform/statusnotifierhosts.h"

#include "privatebus.h"

#include <atomic>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)

public:
    explicit FakeStatusNotifierWatcher(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("panel-side")))
    {
        m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                             QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
    }
    ~FakeStatusNotifierWatcher() override { QDBusConnection::disconnectFromBus(QStringLiteral("panel-side")); }
    bool hostRegistered() const { return m_host; }

public slots:
    void publish(bool on)
    {
        if (on)
            m_bus.registerService(kWatcher);
        else
            m_bus.unregisterService(kWatcher);
    }
    void registerHost()
    {
        m_host = true;
        emit StatusNotifierHostRegistered();
    }

signals:
    void StatusNotifierHostRegistered();

private:
    QDBusConnection m_bus;
    bool m_host = false;
};

// The panel on a thread of its own, answering while the app's side waits
// for its first answer, as another process would.
class Panel : public QThread
{
public:
    explicit Panel(const QString &address) : m_address(address)
    {
        start();
        m_ready.acquire();
    }
    ~Panel() override
    {
        quit();
        wait();
    }
    void publish(bool on) { QMetaObject::invokeMethod(watcher(), "publish", Qt::BlockingQueuedConnection, Q_ARG(bool, on)); }
    void registerHost() { QMetaObject::invokeMethod(watcher(), "registerHost", Qt::BlockingQueuedConnection); }

protected:
    void run() override
    {
        FakeStatusNotifierWatcher watcher(m_address);
        m_watcher.store(&watcher, std::memory_order_release);
        m_ready.release();
        exec();
    }

private:
    QString m_address;
    // QSemaphore hands it over inside Qt, where the thread sanitizer cannot
    // see it: the atomic states the order.
    FakeStatusNotifierWatcher *watcher() const { return m_watcher.load(std::memory_order_acquire); }
    QSemaphore m_ready;
    std::atomic<FakeStatusNotifierWatcher *> m_watcher{nullptr};
};

} // namespace

class TestTrayHostWatch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    PrivateBus m_bus;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (!m_bus.start(m_dir.path()))
            QSKIP("dbus-daemon is not available");
    }

    void followsTheWatcherAndItsHost()
    {
        QDBusConnection app = QDBusConnection::connectToBus(m_bus.address, QStringLiteral("app-side"));
        QVERIFY(app.isConnected());
        {
            Panel panel(m_bus.address);
            // No watcher on the bus: no host, but one may come.
            DesktopTrayHostWatch watch(new StatusNotifierHosts(app), nullptr);
            QVERIFY(!watch.isAvailable());
            QVERIFY(watch.canAppear());
            QSignalSpy changed(&watch, &TrayHostWatch::availableChanged);

            // A watcher without a host shows no icon.
            panel.publish(true);
            QTRY_VERIFY_WITH_TIMEOUT(app.interface()->isServiceRegistered(kWatcher).value(), 10000);
            QTest::qWait(300);
            QVERIFY(!watch.isAvailable());

            // The panel's host registers.
            panel.registerHost();
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
            QVERIFY(watch.isAvailable());
            QCOMPARE(changed.first().first().toBool(), true);

            // A watcher with a host already there answers at once.
            QVERIFY(StatusNotifierHosts(app).isAvailable());

            // The panel ends.
            panel.publish(false);
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
            QVERIFY(!watch.isAvailable());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("app-side"));
    }

    // Without a bus and a display (offscreen) no tray can ever come.
    void nothingToWatch()
    {
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("nothing"));
        DesktopTrayHostWatch watch(new StatusNotifierHosts(none), nullptr);
        QVERIFY(!watch.isAvailable());
        QVERIFY(!watch.canAppear());
        QDBusConnection::disconnectFromBus(QStringLiteral("nothing"));
    }
};

QTEST_GUILESS_MAIN(TestTrayHostWatch)
#include "tst_trayhostwatch.moc"
