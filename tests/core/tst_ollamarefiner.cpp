#include <QTest>

#include "core/cancellation.h"
#include "core/ollamaendpoint.h"
#include "core/ollamarefiner.h"
#include "fakeollamaserver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>

#include <limits>

using Kind = TextRefinerError::Kind;
using Reply = FakeOllamaServer::Reply;

namespace {

struct Outcome
{
    QString text;
    std::optional<TextRefinerError> error;
};

// Runs the refiner the way the app does: off the calling thread.
Outcome refineOffThread(const OllamaConfiguration &config, const QString &input)
{
    QFuture<QString> future = QtConcurrent::run([config, input] { return OllamaRefiner(config).refine(input); });
    try {
        return Outcome{future.result(), std::nullopt};
    } catch (const TextRefinerError &error) {
        return Outcome{QString(), error};
    }
}

Reply replyWith(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

} // namespace

class TestOllamaRefiner : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        const OllamaConfiguration config;
        QCOMPARE(config.endpoint, QUrl("http://127.0.0.1:11434"));
        QCOMPARE(config.model, QString("llama3.2:3b"));
        QCOMPARE(config.timeout, 10.0);
        const QByteArray prompt = config.systemPrompt.toUtf8();
        QCOMPARE(prompt.size(), 361);
        QCOMPARE(config.systemPrompt.size(), 358);
        QCOMPARE(prompt, QByteArray(
            "You are a text cleanup assistant. Clean up dictated speech into polished written text.\n"
            "Rules:\n"
            "- Remove filler words (um, uh, like, you know, deci, p\xc4\x83i, etc.)\n"
            "- Fix grammar and punctuation\n"
            "- Keep the original language \xe2\x80\x94 do NOT translate\n"
            "- Preserve the original meaning exactly\n"
            "- Do not add or remove information\n"
            "- Return ONLY the cleaned text, no explanations"));
        QCOMPARE(OllamaEndpoint::generateURL(config.endpoint), QUrl("http://127.0.0.1:11434/api/generate"));
    }

    void requestCarriesModelPromptAndNoStreaming()
    {
        FakeOllamaServer server;
        QVERIFY(server.start());
        server.setGenerateReply(FakeOllamaServer::generateResponse("Clean text."));
        const OllamaConfiguration config(server.url(), "custom:1b", 10.0, "Be brief.");
        const Outcome outcome = refineOffThread(config, "  um raw text \n");
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.text, QString("Clean text."));

        QCOMPARE(server.requestCount(), 1);
        const FakeOllamaServer::ReceivedRequest request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/generate"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.size(), 4);
        QCOMPARE(body.value("model").toString(), QString("custom:1b"));
        QCOMPARE(body.value("system").toString(), QString("Be brief."));
        QCOMPARE(body.value("prompt").toString(), QString("  um raw text \n"));
        QVERIFY(body.value("stream").isBool());
        QCOMPARE(body.value("stream").toBool(), false);
        QVERIFY(!request.body.contains('\n'));
    }

    void endpointPathIsKept_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("no path") << "" << QByteArray("/api/generate");
        QTest::newRow("root slash") << "/" << QByteArray("/api/generate");
        QTest::newRow("a path") << "/ollama" << QByteArray("/ollama/api/generate");
        QTest::newRow("a path with a slash") << "/ollama/" << QByteArray("/ollama/api/generate");
    }

    void endpointPathIsKept()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, path);
        FakeOllamaServer server;
        QVERIFY(server.start());
        server.setReply(path, FakeOllamaServer::generateResponse("ok"));
        const Outcome outcome = refineOffThread(OllamaConfiguration(QUrl(server.url().toString() + suffix)), "x");
        QVERIFY2(!outcome.error, outcome.error ? outcome.error->what() : "");
        QCOMPARE(server.requests().value(0).path, path);
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<int>("expectedKind"); // -1: success
        QTest::addColumn<QString>("expectedDescription");
        const QString parse = "Text refinement failed: Could not parse Ollama response";
        QTest::newRow("answer trimmed") << 200 << QByteArray(R"({"response":"  Gata.\n"})") << "Gata." << -1 << "";
        QTest::newRow("blank answer keeps the input") << 200 << QByteArray(R"({"response":" \n\t "})")
                                                      << "  input as given \n" << -1 << "";
        QTest::newRow("404") << 404 << QByteArray(R"({"response":"model not found"})") << "" << int(Kind::serviceUnavailable)
                             << "Text refiner unavailable: Ollama returned status 404";
        QTest::newRow("500") << 500 << QByteArray("oops") << "" << int(Kind::serviceUnavailable)
                             << "Text refiner unavailable: Ollama returned status 500";
        QTest::newRow("201 is not 200") << 201 << QByteArray(R"({"response":"x"})") << "" << int(Kind::serviceUnavailable)
                                        << "Text refiner unavailable: Ollama returned status 201";
        QTest::newRow("array") << 200 << QByteArray(R"([{"response":"x"}])") << "" << int(Kind::refinementFailed) << parse;
        QTest::newRow("missing field") << 200 << QByteArray(R"({"done":true})") << "" << int(Kind::refinementFailed) << parse;
        QTest::newRow("number") << 200 << QByteArray(R"({"response":42})") << "" << int(Kind::refinementFailed) << parse;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "" << int(Kind::refinementFailed) << parse;
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedText);
        QFETCH(int, expectedKind);
        QFETCH(QString, expectedDescription);
        FakeOllamaServer server;
        QVERIFY(server.start());
        server.setGenerateReply(replyWith(status, body));
        const QString input = "  input as given \n";
        const Outcome outcome = refineOffThread(OllamaConfiguration(server.url()), input);
        if (expectedKind < 0) {
            QVERIFY2(!outcome.error, outcome.error ? outcome.error->what() : "");
            QCOMPARE(outcome.text, expectedText);
        } else {
            QVERIFY(outcome.error);
            QCOMPARE(int(outcome.error->kind()), expectedKind);
            QCOMPARE(outcome.error->description(), expectedDescription);
        }
    }

    void connectionRefusedIsUnavailableNotTimeout()
    {
        const quint16 port = FakeOllamaServer::unusedPort();
        QVERIFY(port != 0);
        const Outcome outcome = refineOffThread(OllamaConfiguration(QUrl(QString("http://127.0.0.1:%1").arg(port))), "x");
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::serviceUnavailable);
        QVERIFY(outcome.error->description().startsWith("Text refiner unavailable: "));
        QVERIFY(outcome.error->message().contains("refused", Qt::CaseInsensitive));
    }

    void droppedConnectionIsUnavailable()
    {
        FakeOllamaServer server;
        QVERIFY(server.start());
        Reply reply;
        reply.closeWithoutReply = true;
        server.setGenerateReply(reply);
        const Outcome outcome = refineOffThread(OllamaConfiguration(server.url()), "x");
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::serviceUnavailable);
    }

    void silentServerTimesOut_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<double>("limit"); // the refiner's effective limit
        QTest::newRow("one second") << 1.0 << 1.0;
        QTest::newRow("zero means the smallest limit, not forever") << 0.0 << 1.0;
        QTest::newRow("negative likewise") << -5.0 << 1.0;
    }

    void silentServerTimesOut()
    {
        QFETCH(double, timeout);
        QFETCH(double, limit);
        FakeOllamaServer server;
        QVERIFY(server.start());
        Reply reply;
        reply.hang = true;
        server.setGenerateReply(reply);
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = refineOffThread(OllamaConfiguration(server.url(), "m", timeout), "x");
        const qint64 elapsed = clock.elapsed();
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::timeout);
        QCOMPARE(outcome.error->description(), QString("Text refinement timed out."));
        QVERIFY2(elapsed >= qint64(limit * 1000) - 50, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < qint64((limit + 2.0) * 1000) + 10000, qPrintable(QString::number(elapsed)));
    }

    // A reply far past any transcript is cut off where it passes the cap,
    // announced or not: a clear failure (the rules take over), not gigabytes
    // held until the time-out. One of exactly the cap still arrives whole.
    void repliesAreCappedAt4MB_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("the cap, whole") << OllamaRefiner::maxReplyBytes << false;
        QTest::newRow("a byte past it, announced") << OllamaRefiner::maxReplyBytes + 1 << false;
        QTest::newRow("64 MB in chunks") << (qint64(64) << 20) << true;
    }

    void repliesAreCappedAt4MB()
    {
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        FakeOllamaServer server;
        QVERIFY(server.start());
        const QByteArray start = "{\"response\":\"", end = "\"}";
        server.setGenerateReply(FakeOllamaServer::streamedReply(start, size, end, chunked));
        const Outcome outcome = refineOffThread(OllamaConfiguration(server.url(), "m", 60.0), "x");
        if (size <= OllamaRefiner::maxReplyBytes) {
            QVERIFY2(!outcome.error, outcome.error ? outcome.error->what() : "");
            QCOMPARE(outcome.text.size(), size - start.size() - end.size());
            return;
        }
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::refinementFailed);
        QCOMPARE(outcome.error->description(), QString("Text refinement failed: Ollama's reply is larger than 4 MB"));
        // Hung up long before the end, not after reading it all.
        if (chunked)
            QVERIFY2(server.bytesStreamed() < size / 4, qPrintable(QString::number(server.bytesStreamed())));
    }

    void slowAnswerWithinTheLimitArrives()
    {
        FakeOllamaServer server;
        QVERIFY(server.start());
        Reply reply = FakeOllamaServer::generateResponse("slow but fine");
        reply.delayMs = 300;
        server.setGenerateReply(reply);
        const Outcome outcome = refineOffThread(OllamaConfiguration(server.url(), "m", 10.0), "x");
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.text, QString("slow but fine"));
    }

    // Cancelled while it waits on a server that answers slowly, not at all,
    // or a byte at a time (and would be waited for two minutes), a call
    // gives up at once as unavailable; once cancelled, nothing is sent.
    void cancellationStopsTheWait_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("slow") << "slow";
        QTest::newRow("silent") << "silent";
        QTest::newRow("trickling") << "trickle";
    }

    void cancellationStopsTheWait()
    {
        QFETCH(QString, server);
        FakeOllamaServer ollama;
        QVERIFY(ollama.start());
        Reply reply = FakeOllamaServer::generateResponse("too late");
        if (server == "slow")
            reply.delayMs = 100000;
        else if (server == "silent")
            reply.hang = true;
        else
            reply = FakeOllamaServer::tricklingReply("{\"response\":\"", 100000, "\"}", 100);
        ollama.setGenerateReply(reply);
        const auto cancellation = std::make_shared<Cancellation>();
        const OllamaConfiguration config(ollama.url(), "m", 120.0);
        auto refine = [config, cancellation] { return OllamaRefiner(config, cancellation).refine("x"); };
        QFuture<QString> waiting = QtConcurrent::run(refine);
        QTRY_COMPARE_WITH_TIMEOUT(ollama.requestCount(), 1, 30000);
        if (server == "trickle")
            QTRY_VERIFY_WITH_TIMEOUT(ollama.bytesStreamed() > 3, 30000);

        QElapsedTimer clock;
        clock.start();
        cancellation->cancel();
        const auto expectCancelled = [](QFuture<QString> future) {
            try {
                future.waitForFinished();
                QFAIL("no error");
            } catch (const TextRefinerError &error) {
                QCOMPARE(error.kind(), Kind::serviceUnavailable);
                QCOMPARE(error.description(), QString("Text refiner unavailable: Stopped before it was done."));
            }
        };
        expectCancelled(waiting);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));

        expectCancelled(QtConcurrent::run(refine));
        QCOMPARE(ollama.requestCount(), 1);
    }

    void unusableEndpointsAreRefusedBeforeConnecting_data()
    {
        QTest::addColumn<QUrl>("endpoint");
        QTest::newRow("file scheme") << QUrl("file:///etc/passwd");
        QTest::newRow("ftp") << QUrl("ftp://127.0.0.1:11434");
        QTest::newRow("no host") << QUrl("http:///api");
        QTest::newRow("no scheme") << QUrl("127.0.0.1:11434");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("user name and password") << QUrl("http://user:secret@127.0.0.1:11434");
    }

    void unusableEndpointsAreRefusedBeforeConnecting()
    {
        QFETCH(QUrl, endpoint);
        QVERIFY(!OllamaEndpoint::isUsable(endpoint));
        const Outcome outcome = refineOffThread(OllamaConfiguration(endpoint), "x");
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::serviceUnavailable);
        QVERIFY(!outcome.error->description().contains("secret"));
    }

    // A transcript is private: a redirect to another origin (here another
    // port) is not followed, so the text never reaches that server.
    void redirectToAnotherOriginIsNotFollowed()
    {
        FakeOllamaServer elsewhere;
        QVERIFY(elsewhere.start());
        FakeOllamaServer server;
        QVERIFY(server.start());
        Reply redirect;
        redirect.status = 307;
        redirect.location = elsewhere.url().toString().toUtf8() + "/api/generate";
        server.setGenerateReply(redirect);
        const Outcome outcome = refineOffThread(OllamaConfiguration(server.url()), "private words");
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), Kind::serviceUnavailable);
        QCOMPARE(elsewhere.requestCount(), 0);
    }

    void callsMayOverlap()
    {
        FakeOllamaServer server;
        QVERIFY(server.start());
        Reply reply = FakeOllamaServer::generateResponse("same");
        reply.delayMs = 200;
        server.setGenerateReply(reply);
        const OllamaRefiner refiner(OllamaConfiguration(server.url()));
        QList<QFuture<QString>> futures;
        for (int i = 0; i < 4; ++i)
            futures << QtConcurrent::run([&refiner] { return refiner.refine("x"); });
        for (auto &future : futures)
            QCOMPARE(future.result(), QString("same"));
        QCOMPARE(server.requestCount(), 4);
    }

    void effectiveTimeout()
    {
        QCOMPARE(OllamaRefiner::effectiveTimeout(10.0), 10.0);
        QCOMPARE(OllamaRefiner::effectiveTimeout(0.5), 0.5);
        QCOMPARE(OllamaRefiner::effectiveTimeout(0.0), 1.0);
        QCOMPARE(OllamaRefiner::effectiveTimeout(-3.0), 1.0);
        QCOMPARE(OllamaRefiner::effectiveTimeout(std::nan("")), 1.0);
        // Nothing waits for ever: beyond ten minutes is ten minutes.
        QCOMPARE(OllamaRefiner::effectiveTimeout(600.0), 600.0);
        QCOMPARE(OllamaRefiner::effectiveTimeout(1e9), 600.0);
        QCOMPARE(OllamaRefiner::effectiveTimeout(std::numeric_limits<double>::infinity()), 600.0);
        // The configuration keeps what the user wrote.
        QCOMPARE(OllamaConfiguration(QUrl("http://127.0.0.1:1"), "m", -3.0).timeout, -3.0);
    }
};

QTEST_GUILESS_MAIN(TestOllamaRefiner)
#include "tst_ollamarefiner.moc"
