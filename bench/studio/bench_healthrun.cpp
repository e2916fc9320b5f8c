// One Health page run, from the trigger to the five cards shown, with four
// instant checks and the real probe against a loopback server that answers
// after 100 ms, beside that probe alone; and the longest the main thread went
// without turning its event loop while the runs were in flight.
//   bench_healthrun [runs=20]
#include "fakeollamaserver.h"

#include "design/murmopalette.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "studio/studiohealthcheckservice.h"
#include "studio/studiohealthview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, QByteArray(argv[1]).toInt()) : 20;
    MurmoPalette::setAppearance(AppAppearance::dark);

    FakeOllamaServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_healthrun: no loopback server\n");
        return 1;
    }
    FakeOllamaServer::Reply tags;
    tags.body = R"({"models":[{"name":"llama3.2:3b"}]})";
    tags.delayMs = 100;
    server.setTagsReply(tags);

    // The probe alone, as a run calls it: on a worker thread of its own.
    std::vector<double> probeMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QtConcurrent::run([&server] {
            return StudioHealthCheckService::defaultOllamaProbe(server.url(), 10.0, {});
        }).waitForFinished();
        probeMs.push_back(t.nsecsElapsed() / 1e6);
    }

    SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
    settings.setUiLanguage(AppLanguage::en);
    settings.setRefinementEnabled(true);
    settings.setOllamaEndpoint(server.url().toString());
    settings.setOllamaModel(QStringLiteral("llama3.2:3b"));
    StudioHealthCheckService service([] { return true; }, [] { return true; }, [](const QString &) { return true; },
                                     [](const QString &) { return true; });
    ApplicationActivation activation(false, nullptr);
    StudioHealthView page(&settings, service, &activation);
    page.resize(860, 700);
    page.show();
    QElapsedTimer settle;
    settle.start();
    while (page.isRefreshing() || settle.elapsed() < 300)
        app.processEvents(QEventLoop::AllEvents, 20);

    // A turn of the event loop is seen by a zero timer; the longest gap
    // between two of its shots is the longest the main thread was held.
    qint64 longestGapNs = 0;
    QElapsedTimer sinceTurn;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
    });

    std::vector<double> runMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        sinceTurn.start();
        turns.start();
        page.runChecks();
        while (page.isRefreshing())
            app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The five cards have been set; let them paint once.
        app.processEvents();
        runMs.push_back(t.nsecsElapsed() / 1e6);
        turns.stop();
    }

    const double probe = median(probeMs), run = median(runMs);
    std::printf("bench_healthrun over %d runs: probe alone %.1f ms (median), whole page run %.1f ms (median), "
                "ratio %.3f (reference)\n"
                "  longest the main thread was held while checking: %.2f ms (reference)\n",
                runs, probe, run, run / probe, longestGapNs / 1e6);
    std::fflush(stdout);
    return 0;
}
