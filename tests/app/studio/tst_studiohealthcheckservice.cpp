// The five health checks with the real file tests and the real probe against
// the loopback Ollama double; the microphone and the accessibility trust are
// replaced.

#include "fakeollamaserver.h"

#include "settings/l10n/l10n.h"
#include "studio/studiohealthcheckservice.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <cmath>
#include <limits>

using Status = HealthCheckStatus;
using Key = L10n::Key;
using Reply = FakeOllamaServer::Reply;
Q_DECLARE_METATYPE(FakeOllamaServer::Reply)

namespace {

const QStringList kOrder{"microphone", "accessibility", "binary", "model", "ollama"};

Reply replyWith(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

QStringList ids(const QList<HealthCheckItem> &items)
{
    QStringList result;
    for (const HealthCheckItem &item : items)
        result << item.id;
    return result;
}

// Files of every kind the path checks meet.
struct Files
{
    QTemporaryDir dir;
    QString executable = dir.filePath("whisper-cli");
    QString plainFile = dir.filePath("ggml-base.bin");
    QString folder = dir.filePath("models");

    Files()
    {
        for (const QString &path : {executable, plainFile}) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(folder);
    }
};

struct ProbeCall
{
    QUrl endpoint;
    double timeout;
};

// Records what the probe was asked; answers reachable with the default model.
struct RecordingProbe
{
    std::shared_ptr<QList<ProbeCall>> calls = std::make_shared<QList<ProbeCall>>();
    std::shared_ptr<QMutex> mutex = std::make_shared<QMutex>();

    StudioHealthCheckService::OllamaProbe probe() const
    {
        return [calls = calls, mutex = mutex](const QUrl &endpoint, double timeout, const HealthRunCancellation &) {
            QMutexLocker lock(mutex.get());
            *calls << ProbeCall{endpoint, timeout};
            return StudioHealthCheckService::ProbeResult{true, QStringList{"llama3.2:3b"}};
        };
    }
};

StudioHealthCheckService service(bool microphone, bool accessibility,
                                 StudioHealthCheckService::OllamaProbe probe = {})
{
    return StudioHealthCheckService([microphone] { return microphone; }, [accessibility] { return accessibility; }, {},
                                    {}, std::move(probe));
}

StudioHealthInput input(const QString &endpoint, bool refinement = true, double timeout = 10.0)
{
    StudioHealthInput in;
    in.whisperBinaryPath = QStringLiteral("/nowhere/whisper-cli");
    in.modelPath = QStringLiteral("/nowhere/model.bin");
    in.refinementEnabled = refinement;
    in.ollamaEndpoint = endpoint;
    in.ollamaTimeout = timeout;
    in.uiLanguage = AppLanguage::en;
    in.ollamaModel = QStringLiteral("llama3.2:3b");
    return in;
}

// Like the page: off the calling thread.
QList<HealthCheckItem> runOffThread(const StudioHealthCheckService &service, const StudioHealthInput &in,
                                    const HealthRunCancellation &cancel = {})
{
    return QtConcurrent::run([service, in, cancel] { return service.runChecks(in, cancel); }).result();
}

QString text(Key key)
{
    return L10n::text(key, AppLanguage::en);
}

} // namespace

class StudioHealthCheckServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void checkingListHasTheFiveChecks()
    {
        const QList<HealthCheckItem> items = HealthCheckItem::checkingList(AppLanguage::en);
        QCOMPARE(ids(items), kOrder);
        for (const HealthCheckItem &item : items) {
            QCOMPARE(item.status, Status::checking);
            QCOMPARE(item.message, QStringLiteral("Checking..."));
            QVERIFY(item.hint.isEmpty());
        }
        QCOMPARE(items.at(2).title, QStringLiteral("whisper-cli"));
    }

    void localChecks_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<QString>("binary"); // "executable", "file", "folder" or "" (empty path)
        QTest::addColumn<QString>("model");
        QTest::addColumn<QList<int>>("statuses"); // of the first four rows
        QTest::addColumn<QList<int>>("messages");
        const int ok = int(Status::ok), error = int(Status::error);
        QTest::newRow("all present")
            << true << true << "executable" << "file" << QList<int>{ok, ok, ok, ok}
            << QList<int>{int(Key::healthGranted), int(Key::healthGranted), int(Key::healthBinaryFound),
                          int(Key::healthModelFound)};
        QTest::newRow("no microphone, no trust, empty paths")
            << false << false << "" << "" << QList<int>{error, error, error, error}
            << QList<int>{int(Key::healthMicrophoneMissing), int(Key::healthAccessibilityMissing),
                          int(Key::healthBinaryMissing), int(Key::healthModelMissing)};
        QTest::newRow("binary without execute bit")
            << true << true << "file" << "file" << QList<int>{ok, ok, error, ok}
            << QList<int>{int(Key::healthGranted), int(Key::healthGranted), int(Key::healthBinaryMissing),
                          int(Key::healthModelFound)};
        // A folder is neither a program nor a model: it would only fail at
        // the first dictation.
        QTest::newRow("folders") << true << true << "folder" << "folder" << QList<int>{ok, ok, error, error}
                                 << QList<int>{int(Key::healthGranted), int(Key::healthGranted),
                                               int(Key::healthBinaryMissing), int(Key::healthModelMissing)};
    }

    void localChecks()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, accessibility);
        QFETCH(QString, binary);
        QFETCH(QString, model);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, messages);
        Files files;
        const auto pathOf = [&files](const QString &kind) {
            if (kind == "executable")
                return files.executable;
            if (kind == "file")
                return files.plainFile;
            if (kind == "folder")
                return files.folder;
            return QString();
        };
        StudioHealthInput in = input(QString(), false);
        in.whisperBinaryPath = pathOf(binary);
        in.modelPath = pathOf(model);
        const QList<HealthCheckItem> items = runOffThread(service(microphone, accessibility), in);
        QCOMPARE(ids(items), kOrder);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(int(items.at(i).status), statuses.at(i));
            QCOMPARE(items.at(i).message, text(Key(messages.at(i))));
        }
        // Found paths are shown as they are stored.
        QCOMPARE(items.at(2).hint, statuses.at(2) == int(Status::ok) ? in.whisperBinaryPath
                                                                    : text(Key::healthBinaryMissingHint));
        QCOMPARE(items.at(3).hint, statuses.at(3) == int(Status::ok) ? in.modelPath : text(Key::healthModelMissingHint));
        // No input device is no permission to grant: what to connect or choose.
        QCOMPARE(items.at(0).hint, text(microphone ? Key::healthReadyRecording : Key::healthMicrophoneMissingHint));
    }

    void endpointsThatAreNotProbed_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("refinement");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("hint");
        const int invalid = int(Key::healthInvalidEndpoint), invalidHint = int(Key::healthInvalidEndpointHint);
        QTest::newRow("refinement off, not even a URL") << "::: not a url" << false << int(Status::warning)
                                                        << int(Key::healthOllamaDisabled)
                                                        << int(Key::healthOllamaDisabledHint);
        QTest::newRow("no scheme") << "127.0.0.1:11434" << true << int(Status::error) << invalid << invalidHint;
        QTest::newRow("ftp") << "ftp://127.0.0.1:11434" << true << int(Status::error) << invalid << invalidHint;
        QTest::newRow("no host") << "http:///api" << true << int(Status::error) << invalid << invalidHint;
        QTest::newRow("user and password") << "http://me:secret@127.0.0.1:11434" << true << int(Status::error)
                                           << invalid << int(Key::healthEndpointCredentialsHint);
    }

    void endpointsThatAreNotProbed()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, refinement);
        QFETCH(int, status);
        QFETCH(int, message);
        QFETCH(int, hint);
        RecordingProbe probe;
        const QList<HealthCheckItem> items = runOffThread(service(true, true, probe.probe()), input(endpoint, refinement));
        QCOMPARE(ids(items), kOrder);
        QCOMPARE(int(items.last().status), status);
        QCOMPARE(items.last().message, text(Key(message)));
        QCOMPARE(items.last().hint, text(Key(hint)));
        QVERIFY(probe.calls->isEmpty());
        for (const HealthCheckItem &item : items)
            QVERIFY(!item.hint.contains("secret"));
    }

    // A server that answers is reachable; plain http to another computer
    // carries the Settings warning (a warning, not an error) under the address.
    void reachableEndpoints_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("inClear");
        QTest::newRow("loopback http") << "http://127.0.0.1:11434" << false;
        QTest::newRow("localhost http") << "http://localhost:11434/" << false;
        QTest::newRow("IPv6 loopback, scheme in capitals") << "HTTP://[::1]:11434" << false;
        QTest::newRow("https to another computer") << "https://ollama.example.org" << false;
        QTest::newRow("http to another computer") << "http://192.0.2.7:11434" << true;
        QTest::newRow("http to a named host") << "http://gpu-box.lan:11434" << true;
    }

    void reachableEndpoints()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, inClear);
        RecordingProbe probe;
        const HealthCheckItem ollama = runOffThread(service(true, true, probe.probe()), input(endpoint)).last();
        QCOMPARE(ollama.message, text(Key::healthReachable));
        const QString address = QUrl(endpoint).toString();
        if (inClear) {
            QCOMPARE(ollama.status, Status::warning);
            QCOMPARE(ollama.hint, address + QLatin1Char('\n') + text(Key::settingsEndpointUnencrypted));
        } else {
            QCOMPARE(ollama.status, Status::ok);
            QCOMPARE(ollama.hint, address);
        }
    }

    // With refinement off the real probe sends nothing at all.
    void refinementOffSendsNoRequest()
    {
        FakeOllamaServer server;
        QVERIFY(server.start());
        const QList<HealthCheckItem> items = runOffThread(service(true, true), input(server.url().toString(), false));
        QCOMPARE(items.last().status, Status::warning);
        QCOMPARE(server.requestCount(), 0);
    }

    void probeTimeout_data()
    {
        QTest::addColumn<double>("setting");
        QTest::addColumn<double>("timeout");
        QTest::newRow("0.2") << 0.2 << 1.0;
        QTest::newRow("-5") << -5.0 << 1.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 1.0;
        QTest::newRow("10") << 10.0 << 10.0;
        QTest::newRow("1e9 is not for ever") << 1e9 << 120.0;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 120.0;
    }

    void probeTimeout()
    {
        QFETCH(double, setting);
        QFETCH(double, timeout);
        RecordingProbe probe;
        const QString endpoint = QStringLiteral("http://127.0.0.1:11434");
        runOffThread(service(true, true, probe.probe()), input(endpoint, true, setting));
        QCOMPARE(probe.calls->size(), 1);
        QCOMPARE(probe.calls->first().timeout, timeout);
        // The probe gets the endpoint as parsed; it adds the path itself.
        QCOMPARE(probe.calls->first().endpoint, QUrl(endpoint));
    }

    void probedPath_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("root") << "" << QByteArray("/api/tags");
        QTest::newRow("trailing slash") << "/" << QByteArray("/api/tags");
        QTest::newRow("path prefix") << "/proxy" << QByteArray("/proxy/api/tags");
    }

    void probedPath()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, path);
        FakeOllamaServer server;
        QVERIFY(server.start());
        server.setReply(path, replyWith(200, R"({"models":[{"name":"llama3.2:3b"}]})"));
        const QString endpoint = server.url().toString() + suffix;
        const QList<HealthCheckItem> items = runOffThread(service(true, true), input(endpoint));
        QCOMPARE(server.requestCount(), 1);
        const FakeOllamaServer::ReceivedRequest request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, path);
        QCOMPARE(items.last().status, Status::ok);
        QCOMPARE(items.last().hint, endpoint);
    }

    void serverAnswers_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("message");
        const int reachable = int(Key::healthReachable), unreachable = int(Key::healthUnreachable);
        Reply noContent;
        noContent.status = 204;
        QTest::newRow("204 without a body") << noContent << int(Status::ok) << reachable;
        QTest::newRow("404") << replyWith(404, R"({"error":"not found"})") << int(Status::error) << unreachable;
        QTest::newRow("500") << replyWith(500, "oops") << int(Status::error) << unreachable;
        QTest::newRow("tags with the model") << replyWith(200, R"({"models":[{"name":"other:1b"},{"name":"llama3.2:3b"}]})")
                                             << int(Status::ok) << reachable;
        QTest::newRow("tags without the model") << replyWith(200, R"({"models":[{"name":"other:1b"}]})")
                                                << int(Status::warning) << int(Key::healthOllamaModelMissing);
        QTest::newRow("no models at all") << replyWith(200, R"({"models":[]})") << int(Status::warning)
                                          << int(Key::healthOllamaModelMissing);
        Reply hanging;
        hanging.hang = true;
        QTest::newRow("hanging") << hanging << int(Status::error) << unreachable;
    }

    void serverAnswers()
    {
        QFETCH(Reply, reply);
        QFETCH(int, status);
        QFETCH(int, message);
        FakeOllamaServer server;
        QVERIFY(server.start());
        server.setTagsReply(reply);
        // The shortest time-out only where nothing answers: on a loaded machine
        // (or under a sanitizer) a second is not always enough for an answer.
        const double timeout = reply.hang ? 0 : 30;
        const QList<HealthCheckItem> items =
            runOffThread(service(true, true), input(server.url().toString(), true, timeout));
        QCOMPARE(ids(items), kOrder);
        const HealthCheckItem &ollama = items.last();
        QCOMPARE(int(ollama.status), status);
        QCOMPARE(ollama.message, text(Key(message)));
        if (ollama.status == Status::ok)
            QCOMPARE(ollama.hint, server.url().toString());
        if (ollama.status == Status::warning)
            QCOMPARE(ollama.hint, text(Key::healthOllamaModelMissingHint));
        QCOMPARE(server.requestCount(), 1);
    }

    // A model list far past any real one is cut off at the cap: the server
    // answered, so it is reachable, but which models it has stays unknown
    // (here the full list would lack the model).
    void anOversizedModelListIsCutOff_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("a byte past the cap, announced") << StudioHealthCheckService::maxTagsReplyBytes + 1 << false;
        QTest::newRow("64 MB in chunks") << (qint64(64) << 20) << true;
    }

    void anOversizedModelListIsCutOff()
    {
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        FakeOllamaServer server;
        QVERIFY(server.start());
        server.setTagsReply(
            FakeOllamaServer::streamedReply("{\"models\":[{\"name\":\"other:1b\",\"details\":\"", size, "\"}]}", chunked));
        const QList<HealthCheckItem> items = runOffThread(service(true, true), input(server.url().toString(), true, 60));
        QCOMPARE(items.last().status, Status::ok);
        QCOMPARE(items.last().message, text(Key::healthReachable));
        if (chunked)
            QVERIFY2(server.bytesStreamed() < size / 4, qPrintable(QString::number(server.bytesStreamed())));
    }

    void refusedConnectionIsUnreachable()
    {
        const quint16 port = FakeOllamaServer::unusedPort();
        QVERIFY(port != 0);
        const QList<HealthCheckItem> items =
            runOffThread(service(true, true), input(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        QCOMPARE(items.last().status, Status::error);
        QCOMPARE(items.last().hint, text(Key::healthUnreachableHint));
    }

    void redirectToAnotherOriginIsNotFollowed()
    {
        FakeOllamaServer elsewhere;
        QVERIFY(elsewhere.start());
        FakeOllamaServer server;
        QVERIFY(server.start());
        Reply redirect;
        redirect.status = 302;
        redirect.location = elsewhere.url().toString().toUtf8() + "/api/tags";
        server.setTagsReply(redirect);
        const QList<HealthCheckItem> items = runOffThread(service(true, true), input(server.url().toString()));
        QCOMPARE(items.last().status, Status::error);
        QCOMPARE(elsewhere.requestCount(), 0);
    }

    // A superseded run gives up its probe instead of waiting out a long
    // time-out (two minutes here, longer than this test may take).
    void cancelledProbeEndsAtOnce()
    {
        FakeOllamaServer server;
        QVERIFY(server.start());
        Reply hanging;
        hanging.hang = true;
        server.setTagsReply(hanging);
        const HealthRunCancellation cancel = std::make_shared<std::atomic_bool>(false);
        const StudioHealthCheckService checks = service(true, true);
        const StudioHealthInput in = input(server.url().toString(), true, 1e9);
        QFuture<QList<HealthCheckItem>> run = QtConcurrent::run([checks, in, cancel] { return checks.runChecks(in, cancel); });
        QTRY_COMPARE(server.requestCount(), 1);
        cancel->store(true);
        // Ends within tens of milliseconds; without the cancellation only
        // after the two minutes.
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 30000);
        const QList<HealthCheckItem> items = run.result();
        QCOMPARE(items.last().status, Status::error);
    }

    void languages()
    {
        Files files;
        StudioHealthInput in = input(QStringLiteral("http://127.0.0.1:11434"));
        in.whisperBinaryPath = files.executable;
        RecordingProbe probe;
        const StudioHealthCheckService checks = service(false, true, probe.probe());
        const QList<HealthCheckItem> english = runOffThread(checks, in);
        in.uiLanguage = AppLanguage::ro;
        const QList<HealthCheckItem> romanian = runOffThread(checks, in);
        QCOMPARE(ids(romanian), kOrder);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(romanian.at(i).status, english.at(i).status);
            QVERIFY(romanian.at(i).message != english.at(i).message);
        }
        QCOMPARE(romanian.at(1).title, L10n::text(Key::healthAccessibility, AppLanguage::ro));
        QCOMPARE(romanian.at(0).hint, L10n::text(Key::healthMicrophoneMissingHint, AppLanguage::ro));
        // Paths and addresses read the same in both.
        QCOMPARE(romanian.at(2).hint, files.executable);
        QCOMPARE(romanian.at(4).hint, english.at(4).hint);
    }

    void modelNames_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("found");
        QTest::newRow("exact") << QStringList{"llama3.2:3b"} << "llama3.2:3b" << true;
        QTest::newRow("another tag") << QStringList{"llama3.2:1b"} << "llama3.2:3b" << false;
        QTest::newRow("no tag means latest") << QStringList{"mistral:latest"} << "mistral" << true;
        QTest::newRow("no tag, only other tags") << QStringList{"mistral:7b"} << "mistral" << false;
        QTest::newRow("no model set") << QStringList{"mistral:7b"} << "" << false;
    }

    void modelNames()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, model);
        QFETCH(bool, found);
        QCOMPARE(StudioHealthCheckService::listsModel(listed, model), found);
    }
};

QTEST_GUILESS_MAIN(StudioHealthCheckServiceTest)
#include "tst_studiohealthcheckservice.moc"
