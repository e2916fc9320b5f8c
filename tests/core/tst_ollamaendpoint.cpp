#include <QTest>

#include "core/ollamaendpoint.h"

using Problem = OllamaEndpoint::Problem;

class TestOllamaEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void check_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("problem");
        QTest::newRow("default") << "http://127.0.0.1:11434" << int(Problem::none);
        QTest::newRow("https with a path") << "https://ollama.example:443/proxy/" << int(Problem::none);
        QTest::newRow("scheme in capitals") << "HTTP://localhost:11434" << int(Problem::none);
        QTest::newRow("empty") << "" << int(Problem::notAUrl);
        QTest::newRow("does not parse") << "http://exa mple:11434" << int(Problem::notAUrl);
        QTest::newRow("host and port only") << "127.0.0.1:11434" << int(Problem::notAUrl);
        QTest::newRow("name and port only") << "localhost:11434" << int(Problem::unsupportedScheme);
        QTest::newRow("ftp") << "ftp://127.0.0.1:11434" << int(Problem::unsupportedScheme);
        QTest::newRow("file") << "file:///etc/passwd" << int(Problem::unsupportedScheme);
        QTest::newRow("no host") << "http:///api" << int(Problem::noHost);
        QTest::newRow("user and password") << "http://me:secret@127.0.0.1:11434" << int(Problem::hasUserInfo);
        QTest::newRow("user only") << "http://me@127.0.0.1:11434" << int(Problem::hasUserInfo);
    }

    void check()
    {
        QFETCH(QString, text);
        QFETCH(int, problem);
        QCOMPARE(int(OllamaEndpoint::check(text)), problem);
        QCOMPARE(OllamaEndpoint::isUsable(OllamaEndpoint::parse(text).value_or(QUrl())), problem == int(Problem::none));
    }

    void displayTextNeverShowsCredentials()
    {
        const QUrl url("https://me:secret@ollama.example:8443/proxy");
        QCOMPARE(OllamaEndpoint::displayText(url), QString("https://ollama.example:8443/proxy"));
        QCOMPARE(OllamaEndpoint::displayText(QUrl("http://127.0.0.1:11434")), QString("http://127.0.0.1:11434"));
    }

    void appending_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("tags");
        QTest::newRow("root") << "http://127.0.0.1:11434" << "http://127.0.0.1:11434/api/tags";
        QTest::newRow("trailing slash") << "http://127.0.0.1:11434/" << "http://127.0.0.1:11434/api/tags";
        QTest::newRow("path prefix") << "http://127.0.0.1:11434/proxy" << "http://127.0.0.1:11434/proxy/api/tags";
        QTest::newRow("prefix with slash") << "http://h/proxy/" << "http://h/proxy/api/tags";
        QTest::newRow("query kept") << "http://h/p?key=1" << "http://h/p/api/tags?key=1";
    }

    void appending()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, tags);
        QCOMPARE(OllamaEndpoint::tagsURL(QUrl(endpoint)), QUrl(tags));
    }

    void loopback_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:11434" << true;
        QTest::newRow("127.8.0.1") << "http://127.8.0.1:11434" << true;
        QTest::newRow("localhost") << "http://LocalHost:11434" << true;
        QTest::newRow("::1") << "http://[::1]:11434" << true;
        QTest::newRow("LAN address") << "http://192.168.1.20:11434" << false;
        QTest::newRow("a name") << "https://ollama.example" << false;
        QTest::newRow("localhost as a subdomain") << "http://localhost.example.com" << false;
    }

    void loopback()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, loopback);
        QCOMPARE(OllamaEndpoint::isLoopback(QUrl(endpoint)), loopback);
    }
};

QTEST_GUILESS_MAIN(TestOllamaEndpoint)
#include "tst_ollamaendpoint.moc"
