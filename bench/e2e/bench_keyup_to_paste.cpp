// Key-up to paste: the real controller with the real X11 key tap, capture and
// paste service on the headless desktop, the stand-in whisper-cli and the
// rule-based refiner. For each dictation it takes
//   - when the release of Right Alt was handled (the state turns transcribing),
//   - when xdotool was launched to release the key (an upper bound),
//   - how long the transcription call ran (the stand-in's own run, including
//     starting its process),
//   - when the pasted text arrived in the focused field,
// and prints the medians of what is left once the stand-in's run is taken away.
//
// With "--no-settle" the paste service's 50 ms wait between setting the
// clipboard and sending Ctrl+V is set to 0, to show what the rest costs.
//
//   scripts/with-test-desktop -- build/bench/e2e/bench_keyup_to_paste [dictations] [--no-settle]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "adaptivetranscriptionservice.h"
#include "dictationflowmanager.h"
#include "inmemorypreferencesbackend.h"
#include "rulebasedrefiner.h"
#include "settingsstore.h"
#include "systempasteservice.h"
#include "transcriptionhistory.h"

namespace {

QElapsedTimer g_clock;
qint64 nowNs()
{
    return g_clock.nsecsElapsed();
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    while (process.state() != QProcess::NotRunning)
        QTest::qWait(1);
    return process.exitCode() == 0;
}

template <typename Condition>
bool waitFor(Condition condition, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int dictations = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const bool noSettle = argc > 2 && QByteArray(argv[2]) == "--no-settle";
    g_clock.start();

    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    const QString model = dir.filePath(QStringLiteral("ggml-stand-in.bin"));
    {
        QFile f(model);
        f.open(QIODevice::WriteOnly);
        f.write("stand-in model");
        QFile control(model + QStringLiteral(".fake.json"));
        control.open(QIODevice::WriteOnly);
        control.write(QJsonDocument(QJsonObject{{"mode", "transcript"}, {"text", "um so this is a benchmark"}}).toJson());
    }
    const QString expected = RuleBasedRefiner().refine(QStringLiteral("um so this is a benchmark")).trimmed();

    QLineEdit field;
    field.setGeometry(200, 400, 600, 40);
    field.show();
    field.activateWindow();
    if (!QTest::qWaitForWindowActive(&field, 10000)) {
        std::fprintf(stderr, "the target field never became active\n");
        return 1;
    }
    field.setFocus();

    auto settings = std::make_unique<SettingsStore>(std::make_shared<InMemoryPreferencesBackend>());
    settings->setWhisperBinaryPath(QStringLiteral(MURMO_FAKE_WHISPER_CLI));
    settings->setModelPath(model);
    settings->setLanguage(QStringLiteral("en"));
    settings->setRefinementEnabled(true);
    settings->setOllamaEndpoint(QString());

    std::atomic<qint64> transcribeBegin{0};
    std::atomic<qint64> transcribeEnd{0};
    auto service = std::make_shared<AdaptiveTranscriptionService>();
    DictationFlowDependencies deps;
    deps.settings = settings.get();
    deps.history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
    deps.transcribe = [&, service](const AdaptiveTranscriptionRequest &request, const std::function<void()> &onFallback) {
        transcribeBegin = nowNs();
        auto outcome = service->transcribe(request, onFallback);
        transcribeEnd = nowNs();
        return outcome;
    };
    if (noSettle) {
        struct Paster final : DictationPaster
        {
            SystemPasteService service{[] {
                SystemPasteService::Dependencies d;
                d.keystrokeDelayMs = 0;
                return d;
            }()};
            void paste(const QString &text, AppLanguage language, QObject *,
                       std::function<void(const DictationPasteTarget &)> done) override
            {
                const PasteTargetCapture c = service.paste(text, language);
                done({c.appName, c.bundleID, c.timestamp});
            }
        };
        deps.paster = std::make_unique<Paster>();
    }
    DictationFlowManager flow(std::move(deps));

    qint64 handledAt = 0;
    qint64 pastingAt = 0;
    QObject::connect(&flow, &DictationFlowManager::stateChanged, &flow, [&](const DictationState &state) {
        if (state == DictationState::transcribing())
            handledAt = nowNs();
        if (state == DictationState::pasting())
            pastingAt = nowNs();
    });
    qint64 pastedAt = 0;
    QObject::connect(&field, &QLineEdit::textChanged, &field, [&](const QString &text) {
        if (text == expected)
            pastedAt = nowNs();
    });

    int granted = 0;
    QObject::connect(&flow, &DictationFlowManager::accessibilityGrantedChanged, &flow, [&] { ++granted; });
    if (!waitFor([&] { return granted > 0; }) || !flow.accessibilityGranted()) {
        std::fprintf(stderr, "the key tap is not available\n");
        return 1;
    }

    std::vector<double> fromHandled, fromLaunch, transcription, overheadHandled, overheadLaunch, beforePaste, paste;
    for (int i = -1; i < dictations; ++i) { // the first one only warms up
        field.clear();
        pastedAt = 0;
        if (!run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")})
            || !waitFor([&] { return flow.state() == DictationState::recording(); })) {
            std::fprintf(stderr, "no recording started\n");
            return 1;
        }
        QTest::qWait(150);
        const qint64 launchedAt = nowNs();
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")});
        if (!waitFor([&] { return pastedAt != 0; })
            || !waitFor([&] { return flow.state() == DictationState::done(); })) {
            std::fprintf(stderr, "dictation %d never arrived\n", i + 1);
            return 1;
        }
        if (i < 0)
            continue;
        const double ms = 1e-6;
        const double t = double(transcribeEnd - transcribeBegin) * ms;
        fromHandled.push_back(double(pastedAt - handledAt) * ms);
        fromLaunch.push_back(double(pastedAt - launchedAt) * ms);
        transcription.push_back(t);
        overheadHandled.push_back(fromHandled.back() - t);
        overheadLaunch.push_back(fromLaunch.back() - t);
        beforePaste.push_back(double(pastingAt - handledAt) * ms - t);
        paste.push_back(double(pastedAt - pastingAt) * ms);
    }

    std::printf("dictations: %d, paste settle delay %s\n", dictations, noSettle ? "0 ms" : "50 ms (default)");
    std::printf("                                      median      p90   (ms)\n");
    std::printf("key-up handled -> text in field     %8.2f %8.2f\n", percentile(fromHandled, 0.5), percentile(fromHandled, 0.9));
    std::printf("xdotool keyup launched -> text      %8.2f %8.2f\n", percentile(fromLaunch, 0.5), percentile(fromLaunch, 0.9));
    std::printf("stand-in whisper-cli run            %8.2f %8.2f\n", percentile(transcription, 0.5), percentile(transcription, 0.9));
    std::printf("beyond the stand-in (from handled)  %8.2f %8.2f\n", percentile(overheadHandled, 0.5), percentile(overheadHandled, 0.9));
    std::printf("beyond the stand-in (from launch)   %8.2f %8.2f\n", percentile(overheadLaunch, 0.5), percentile(overheadLaunch, 0.9));
    std::printf("  of which up to the paste call     %8.2f %8.2f\n", percentile(beforePaste, 0.5), percentile(beforePaste, 0.9));
    std::printf("  of which the paste service        %8.2f %8.2f\n", percentile(paste, 0.5), percentile(paste, 0.9));
    return 0;
}
