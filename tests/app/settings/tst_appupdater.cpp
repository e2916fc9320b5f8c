/*
 * Tests the update checker at two levels: AppUpdater, which reads a feed address and public key
 * from an info map and builds its backend through a factory, and FeedUpdateBackend, which fetches
 * a JSON feed. The AppUpdater tests use UpdateBackendDouble, whose writes list records each value
 * handed back to it and whose setters simulate the framework changing its state. Many of these
 * changes arrive only after the event loop turns, so tests call settle() before checking. The feed
 * tests run a FeedServer on loopback that answers real requests with a chosen status and body.
 * Signal spies count announcements to show that echoes and repeats are not reported twice.
 */
#include "settings/appupdater.h"
#include "settings/feedupdatebackend.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"

#include "updatebackenddouble.h"

#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Lets QSignalSpy hold UpdateCheckResult arguments in QVariants, so tests can read them back with
// value<UpdateCheckResult>().
Q_DECLARE_METATYPE(UpdateCheckResult)

namespace {

// notConfigured passes this to ignoreMessage, which hides the line and fails the row if the line
// is never logged.
const QString kDisabledLine =
    "MurmoUpdate updater disabled because MURMO_UPDATE_FEED_URL/MURMO_UPDATE_PUBLIC_KEY are missing.";

// Drains the queue a fixed ten times, which is enough for the chains these tests trigger. It does
// not wait for network replies, so feed tests poll with QTRY instead.
void settle()
{
    // Queued deliveries may queue further ones (write-back, then echo).
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// A loopback HTTP server that answers every request with one canned reply.
class FeedServer : public QObject
{
public:
    // Text sent after "HTTP/1.1 ", such as 404 Not Found; tests set it and body before the first
    // request arrives.
    QByteArray status = "200 OK";
    // Reply body. Its byte count is sent as Content-Length.
    QByteArray body;
    // First line of each complete request, in arrival order, so tests can check the method and
    // path and count requests.
    QStringList requestLines;

    FeedServer()
    {
        // Port 0 lets the system pick a free port, which url() reads back. On failure QVERIFY
        // records it and returns from the constructor.
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Each socket gets its own buffer, shared with its lambda so it lives as long as
                // the connection, because a request can arrive over several readyRead calls.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // Waits for the blank line that ends the headers; any request body is not
                    // read.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // Keeps only the request line, e.g. "GET /feed.json HTTP/1.1".
                    requestLines << QString::fromLatin1(buffer->left(buffer->indexOf("\r\n")));
                    // Content-Length is the body's byte count, e.g. 20 for {"version": "3.0.1"},
                    // so the client knows where the reply ends.
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes after one reply, so each check opens a new connection and adds one
                    // request line.
                    socket->disconnectFromHost();
                });
                // The socket is also the context of its lambdas, so deleting it on disconnect
                // removes them too.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

} // namespace

class TestAppUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void notConfigured_data();
    void notConfigured();
    void configuredWithBlanksAround();
    void theLoggedNamesAreTheOnesToSet();
    void startUpMirrorsAndWritesBackOnce();
    void userSwitchIsWrittenBackWithoutEcho();
    void frameworkChangeIsFollowedAndWrittenBackOnce();
    void canCheckFollowsTheFramework();

    void feedCheck_data();
    void feedCheck();
    void feedCheckThroughTheUpdater();
    void automaticCheckRunsOnItsOwn();
    void automaticSettingIsKept();
    void feedAddress_data();
    void feedAddress();
    void insecureFeedIsNeverFetched();
};

void TestAppUpdater::initTestCase()
{
    // Run-time registration, so queued signal delivery and spies can carry UpdateCheckResult.
    qRegisterMetaType<UpdateCheckResult>();
    // Keeps any system proxy from intercepting the loopback requests that FeedServer must receive.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestAppUpdater::notConfigured_data()
{
    // Each row is an info map that must leave the updater unconfigured: a key missing, a value
    // made only of blanks, or a value that is not text.
    QTest::addColumn<QVariantMap>("info");
    const QString feed = "MURMO_UPDATE_FEED_URL";
    const QString key = "MURMO_UPDATE_PUBLIC_KEY";
    QTest::newRow("no keys") << QVariantMap{};
    QTest::newRow("feed only") << QVariantMap{{feed, "https://example.org/feed.json"}};
    QTest::newRow("key of blanks") << QVariantMap{{feed, "https://example.org/feed.json"}, {key, "  \n"}};
    QTest::newRow("feed of blanks") << QVariantMap{{feed, "\t"}, {key, "KEY"}};
    QTest::newRow("key not a text") << QVariantMap{{feed, "https://example.org/feed.json"}, {key, 42}};
}

void TestAppUpdater::notConfigured()
{
    QFETCH(QVariantMap, info);
    // Counts factory calls, because an unconfigured updater must not build a backend.
    int backendsMade = 0;
    auto factory = [&](const QUrl &, const QString &) {
        ++backendsMade;
        return std::make_unique<UpdateBackendDouble>();
    };

    // Registered before construction, since the disabled line is expected while the updater is
    // built.
    QTest::ignoreMessage(QtInfoMsg, qPrintable(kDisabledLine));
    AppUpdater updater(info, factory);
    QSignalSpy will(&updater, &AppUpdater::objectWillChange);
    QSignalSpy finished(&updater, &AppUpdater::updateCheckFinished);
    QCOMPARE(updater.isConfigured(), false);
    QCOMPARE(updater.canCheckForUpdates(), false);
    QCOMPARE(updater.automaticallyChecksForUpdates(), false);

    // Checking while unconfigured must do nothing, even after events are processed: no backend is
    // made, no change is announced and no result is sent.
    updater.checkForUpdates();
    settle();
    QCOMPARE(backendsMade, 0);
    QCOMPARE(will.count(), 0);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(updater.canCheckForUpdates(), false);
    QCOMPARE(updater.automaticallyChecksForUpdates(), false);
}

void TestAppUpdater::configuredWithBlanksAround()
{
    QUrl feed;
    QString key;
    // The feed and key are padded with spaces, tabs and newlines. The factory captures its
    // arguments to show that both arrive trimmed.
    AppUpdater updater(QVariantMap{{"MURMO_UPDATE_FEED_URL", " \nhttps://example.org/feed.json\t"},
                                   {"MURMO_UPDATE_PUBLIC_KEY", "  KEY  "}},
                       [&](const QUrl &f, const QString &k) {
                           feed = f;
                           key = k;
                           return std::make_unique<UpdateBackendDouble>();
                       });
    QVERIFY(updater.isConfigured());
    QCOMPARE(feed, QUrl("https://example.org/feed.json"));
    QCOMPARE(key, QStringLiteral("KEY"));
    QVERIFY(updater.canCheckForUpdates());
    QVERIFY(updater.automaticallyChecksForUpdates());
}

namespace {

// backend is a non-owning pointer that the factory fills with the double it makes. The double
// itself is returned as a unique_ptr to the updater, so backend is valid only while updater lives.
struct ConfiguredUpdater
{
    UpdateBackendDouble *backend = nullptr;
    std::unique_ptr<AppUpdater> updater;

    // automatic is applied to each double the factory makes, so a test can start from either
    // value.
    explicit ConfiguredUpdater(bool automatic = true)
    {
        updater = std::make_unique<AppUpdater>(
            UpdateBackendDouble::configured(),
            UpdateBackendDouble::factory(backend, [automatic](UpdateBackendDouble &made) { made.automatic = automatic; }));
    }
};

} // namespace

void TestAppUpdater::theLoggedNamesAreTheOnesToSet()
{
    // The names the disabled line logs are the ones the Settings hint asks
    // for, and a configuration file holding them configures the updater
    // over what was built in.
    for (AppLanguage language : {AppLanguage::en, AppLanguage::ro}) {
        // Both languages are checked, so neither translation can drop either name.
        const QString hint = L10n::text(L10n::Key::settingsUpdatesNotConfiguredHint, language);
        QVERIFY2(hint.contains(UpdateConfiguration::feedURLKey()), qPrintable(hint));
        QVERIFY2(hint.contains(UpdateConfiguration::publicKeyKey()), qPrintable(hint));
    }
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("murmo-update.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"MURMO_UPDATE_FEED_URL": "https://example.org/feed.json", "MURMO_UPDATE_PUBLIC_KEY": "KEY"})");
    file.close();
    // Passes the file path with a built-in feed and no built-in key. The file's values are
    // expected to replace both.
    const QVariantMap info = UpdateConfiguration::infoFrom(file.fileName(), QStringLiteral("https://built.in/feed"),
                                                           QString());
    QVERIFY(AppUpdater::isConfiguredBy(info));
    QCOMPARE(UpdateConfiguration::trimmedText(info, UpdateConfiguration::feedURLKey()),
             QStringLiteral("https://example.org/feed.json"));
}

void TestAppUpdater::startUpMirrorsAndWritesBackOnce()
{
    // Starts with automatic checks off, to show the updater reports the double's value.
    ConfiguredUpdater c(false);
    QCOMPARE(c.updater->automaticallyChecksForUpdates(), false);
    // Nothing is written during construction; the write-back is queued.
    QVERIFY(c.backend->writes.isEmpty());
    settle();
    // The framework's own value is handed back to it once, shortly after start.
    QCOMPARE(c.backend->writes, QList<bool>{false});
    QCOMPARE(c.updater->automaticallyChecksForUpdates(), false);
}

void TestAppUpdater::userSwitchIsWrittenBackWithoutEcho()
{
    ConfiguredUpdater c;
    settle();
    c.backend->writes.clear();

    QSignalSpy changed(c.updater.get(), &AppUpdater::automaticallyChecksForUpdatesChanged);
    c.updater->setAutomaticallyChecksForUpdates(false);
    QVERIFY(c.backend->writes.isEmpty()); // not before the next turn of the event loop
    settle();
    QCOMPARE(c.backend->writes, QList<bool>{false});
    QCOMPARE(c.backend->automatic, false);
    // The framework's echo is no change: announced once, written back once.
    QCOMPARE(changed.count(), 1);
    // Setting the same value again is no change: no signal and no second write.
    c.updater->setAutomaticallyChecksForUpdates(false);
    settle();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(c.backend->writes, QList<bool>{false});
}

void TestAppUpdater::frameworkChangeIsFollowedAndWrittenBackOnce()
{
    ConfiguredUpdater c;
    settle();
    c.backend->writes.clear();

    // Simulates the framework changing on its own. The updater follows only after the queued
    // notification is delivered, so it still reads true right after.
    c.backend->setAutomatic(false);
    QCOMPARE(c.updater->automaticallyChecksForUpdates(), true);
    settle();
    QCOMPARE(c.updater->automaticallyChecksForUpdates(), false);
    QCOMPARE(c.backend->writes, QList<bool>{false});
}

void TestAppUpdater::canCheckFollowsTheFramework()
{
    ConfiguredUpdater c;
    settle();
    // Counts objectWillChange as the single announcement for a change in canCheckForUpdates.
    QSignalSpy will(c.updater.get(), &AppUpdater::objectWillChange);
    c.backend->setCanCheck(false);
    QCOMPARE(c.updater->canCheckForUpdates(), true);
    settle();
    QCOMPARE(c.updater->canCheckForUpdates(), false);
    QCOMPARE(will.count(), 1);
    // The framework saying the same again is no change.
    c.backend->setCanCheck(false);
    settle();
    QCOMPARE(will.count(), 1);
    c.backend->setCanCheck(true);
    settle();
    QCOMPARE(c.updater->canCheckForUpdates(), true);

    // checks is read with no settle, so the call reaches the double directly once checking is
    // allowed.
    c.updater->checkForUpdates();
    QCOMPARE(c.backend->checks, 1);
}

void TestAppUpdater::feedCheck_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    // kind is stored as an int and compared as one in feedCheck.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("latest");

    using K = UpdateCheckResult::Kind;
    // The running version in feedCheck is 1.2.0, so 1.4.0 is newer, while 1.2.0 and 0.9 are up to
    // date.
    QTest::newRow("newer version") << QByteArray("200 OK") << QByteArray(R"({"version": "1.4.0"})")
                                   << int(K::updateAvailable) << "1.4.0";
    QTest::newRow("same version") << QByteArray("200 OK") << QByteArray(R"({"version": "1.2.0"})") << int(K::upToDate)
                                  << "1.2.0";
    QTest::newRow("older version") << QByteArray("200 OK") << QByteArray(R"({"version": "0.9"})") << int(K::upToDate)
                                   << "0.9";
    // Expects latestVersion to keep only the leading 2.0 of the text, and still to report it as
    // newer.
    QTest::newRow("only the number is kept") << QByteArray("200 OK")
                                             << QByteArray(R"({"version": "2.0<script>alert(1)</script>"})")
                                             << int(K::updateAvailable) << "2.0";
    // Each failing row expects an empty latest version.
    QTest::newRow("not json") << QByteArray("200 OK") << QByteArray("<html>") << int(K::failed) << "";
    QTest::newRow("no version") << QByteArray("200 OK") << QByteArray(R"({"latest": "9"})") << int(K::failed) << "";
    QTest::newRow("not found") << QByteArray("404 Not Found") << QByteArray(R"({"version": "9.0"})") << int(K::failed)
                               << "";
    // A body of over 200 KiB must fail even though it holds a valid version.
    QTest::newRow("too large") << QByteArray("200 OK")
                               << QByteArray(R"({"version": "9.0", "pad": ")") + QByteArray(200 * 1024, 'x') + "\"}"
                               << int(K::failed) << "";
}

void TestAppUpdater::feedCheck()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QString, latest);

    FeedServer server;
    server.status = status;
    server.body = body;
    auto settings = std::make_shared<InMemoryPreferencesBackend>();
    // Stored as off, so only the explicit check below reaches the server.
    settings->setValue("automaticallyChecksForUpdates", PreferenceValue::boolean(false));
    FeedUpdateBackend backend(server.url(), "KEY", "1.2.0", settings);
    QSignalSpy canCheck(&backend, &UpdateBackend::canCheckForUpdatesChanged);
    QSignalSpy finished(&backend, &UpdateBackend::updateCheckFinished);

    QVERIFY(backend.canCheckForUpdates());
    // Expected log lines must be registered before the check that logs them.
    if (kind == int(UpdateCheckResult::Kind::failed))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^update check failed"));
    else if (kind == int(UpdateCheckResult::Kind::updateAvailable))
        QTest::ignoreMessage(QtInfoMsg, qPrintable("version " + latest + " is available (running 1.2.0)"));
    backend.checkForUpdates();
    // canCheckForUpdates turns false as soon as a request is in flight.
    QVERIFY(!backend.canCheckForUpdates());
    backend.checkForUpdates(); // a second request while one runs is not sent
    // Polls for up to 20 seconds while processing events, because the reply comes over the
    // network.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);

    const auto result = finished.first().first().value<UpdateCheckResult>();
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.latestVersion, latest);
    QCOMPARE(result.currentVersion, QStringLiteral("1.2.0"));
    // errorDescription is empty exactly when the check did not fail.
    QCOMPARE(result.errorDescription.isEmpty(), kind != int(UpdateCheckResult::Kind::failed));
    QVERIFY(backend.canCheckForUpdates());
    // Exactly two changes, false then true, show that the second call changed no state.
    QCOMPARE(canCheck.count(), 2);
    QCOMPARE(canCheck.at(0).first().toBool(), false);
    QCOMPARE(canCheck.at(1).first().toBool(), true);
    // A single request line shows that the second checkForUpdates sent nothing.
    QCOMPARE(server.requestLines, QStringList{"GET /feed.json HTTP/1.1"});
}

void TestAppUpdater::feedCheckThroughTheUpdater()
{
    FeedServer server;
    server.body = R"({"version": "3.0.1"})";
    // Links AppUpdater to a real FeedUpdateBackend through the factory, with the running version
    // 3.0.0 and automatic checks stored as off.
    AppUpdater updater(QVariantMap{{"MURMO_UPDATE_FEED_URL", server.url().toString()}, {"MURMO_UPDATE_PUBLIC_KEY", "KEY"}},
                       [](const QUrl &feed, const QString &key) {
                           auto settings = std::make_shared<InMemoryPreferencesBackend>();
                           settings->setValue("automaticallyChecksForUpdates", PreferenceValue::boolean(false));
                           return std::make_unique<FeedUpdateBackend>(feed, key, "3.0.0", settings);
                       });
    QSignalSpy finished(&updater, &AppUpdater::updateCheckFinished);
    settle();
    QVERIFY(updater.isConfigured());
    QVERIFY(updater.canCheckForUpdates());
    QCOMPARE(updater.automaticallyChecksForUpdates(), false);

    QTest::ignoreMessage(QtInfoMsg, "version 3.0.1 is available (running 3.0.0)");
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    const auto result = finished.first().first().value<UpdateCheckResult>();
    QCOMPARE(result.kind, UpdateCheckResult::Kind::updateAvailable);
    QCOMPARE(result.latestVersion, QStringLiteral("3.0.1"));
    // Uses QTRY because the updater follows the backend's change through queued delivery.
    QTRY_VERIFY(updater.canCheckForUpdates());
    QCOMPARE(server.requestLines.size(), 1);
}

void TestAppUpdater::automaticCheckRunsOnItsOwn()
{
    FeedServer server;
    server.body = R"({"version": "1.0.0"})";
    FeedUpdateBackend backend(server.url(), "KEY", "1.0.0", std::make_shared<InMemoryPreferencesBackend>());
    // With empty preferences, the backend reports automatic checks as on.
    QVERIFY(backend.automaticallyChecksForUpdates());
    QSignalSpy finished(&backend, &UpdateBackend::updateCheckFinished);
    // A 50 ms interval makes the automatic check fire quickly.
    backend.setAutomaticCheckInterval(50);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, 20000);
    QCOMPARE(finished.first().first().value<UpdateCheckResult>().kind, UpdateCheckResult::Kind::upToDate);

    // After switching off, waits for any running check to end. The next 300 ms, six intervals,
    // must bring no new request.
    backend.setAutomaticallyChecksForUpdates(false);
    QTRY_VERIFY(backend.canCheckForUpdates());
    const int requests = server.requestLines.size();
    QTest::qWait(300);
    QCOMPARE(server.requestLines.size(), requests);
}

void TestAppUpdater::automaticSettingIsKept()
{
    // Both backends share one store, so the second reads what the first saved.
    auto settings = std::make_shared<InMemoryPreferencesBackend>();
    {
        FeedUpdateBackend backend(QUrl("https://example.org/feed.json"), "KEY", "1.0.0", settings);
        QSignalSpy changed(&backend, &UpdateBackend::automaticallyChecksForUpdatesChanged);
        backend.setAutomaticallyChecksForUpdates(false);
        // The change is announced at once, with no turn of the event loop.
        QCOMPARE(changed.count(), 1);
    }
    FeedUpdateBackend again(QUrl("https://example.org/feed.json"), "KEY", "1.0.0", settings);
    QCOMPARE(again.automaticallyChecksForUpdates(), false);
}

void TestAppUpdater::feedAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https") << "https://updates.example.org/murmo/feed.json" << true;
    // Plain http is accepted only for loopback, whether given as an IPv4 address, an IPv6 address
    // or localhost.
    QTest::newRow("http on loopback") << "http://127.0.0.1:8080/feed.json" << true;
    QTest::newRow("http on ipv6 loopback") << "http://[::1]:8080/feed.json" << true;
    QTest::newRow("http on localhost") << "http://localhost/feed.json" << true;
    QTest::newRow("http elsewhere") << "http://updates.example.org/feed.json" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://example.org/feed.json" << false;
    // A URL with no host is refused even with https.
    QTest::newRow("no host") << "https:///feed.json" << false;
    QTest::newRow("not a url") << "feed" << false;
}

void TestAppUpdater::feedAddress()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QCOMPARE(FeedUpdateBackend::isAcceptableFeedURL(QUrl(url)), accepted);
}

void TestAppUpdater::insecureFeedIsNeverFetched()
{
    FeedUpdateBackend backend(QUrl("http://updates.example.org/feed.json"), "KEY", "1.0.0",
                              std::make_shared<InMemoryPreferencesBackend>());
    // The backend reports at once that it cannot check this address.
    QVERIFY(!backend.canCheckForUpdates());
    QSignalSpy finished(&backend, &UpdateBackend::updateCheckFinished);
    QTest::ignoreMessage(QtWarningMsg, "update check refused: the feed address is not https");
    backend.checkForUpdates();
    // Counted with no wait, so the refusal is reported synchronously as a failed result.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<UpdateCheckResult>().kind, UpdateCheckResult::Kind::failed);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestAppUpdater)
#include "tst_appupdater.moc"
