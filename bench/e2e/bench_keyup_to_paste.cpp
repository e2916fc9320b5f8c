// Key-up to paste: the real controller with the real X11 key tap, capture and
// paste service on the headless desktop, the stand-in whisper-cli and the
// rule-based refiner. For each dictation it takes
//   - when the X server released Right Alt: the time stamp of the release
//     event, read by a raw-event listener of the benchmark's own on its own
//     connection (the X server stamps events with its monotonic clock in
//     milliseconds), and when that listener received it (the floor: no
//     client sees the release sooner),
//   - when the release was handled: the capture has stopped and the state
//     turns transcribing,
//   - when xdotool was launched to release the key (an upper bound),
//   - how long the transcription call ran (the stand-in's own run, including
//     starting its process),
//   - when the paste service sent Ctrl+V (the keyboard is wrapped to stamp it),
//   - when the pasted text arrived in the focused field,
// and prints median and p90 of what is left once the stand-in's run is taken
// away: as measured, and without the fixed 50 ms the paste service waits
// between setting the clipboard and sending Ctrl+V.
//
// With "--no-settle" that wait is set to 0, to check the subtraction.
//
// Run it on a timer-driven microphone, as a sound card is (a capture that
// waits for the device's next period shows here):
//   scripts/with-test-desktop --timer-mic -- build/bench/e2e/bench_keyup_to_paste [dictations] [--no-settle]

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

#include "core/rulebasedrefiner.h"
#include "desktop/systempasteservice.h"
#include "dictation/dictationflowmanager.h"
#include "dictation/transcriptionhistory.h"
#include "platform/platformfactory.h"
#include "platform/synthetickeyboard.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "shell/dictationservices.h"
#include "transcription/adaptivetranscriptionservice.h"

#include "benchsteps.h"
#include "processuse.h"
#include "x11keyreleases.h"

namespace {

using BenchSteps::percentile;
using BenchSteps::waitFor;
using BenchX11::nowNs;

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

// The desktop's keyboard, with the moment of each Ctrl+V noted.
class StampingKeyboard final : public SyntheticKeyboard
{
public:
    explicit StampingKeyboard(std::shared_ptr<SyntheticKeyboard> inner) : m_inner(std::move(inner)) {}
    bool isKeyDown(int keyCode) const override { return m_inner->isKeyDown(keyCode); }
    // Stamped once the keystroke has gone out, so the look-up of its keys
    // in the keymap counts.
    PasteKeystroke sendPasteShortcut(PasteShortcut shortcut, int waitKey) override
    {
        const PasteKeystroke result = m_inner->sendPasteShortcut(shortcut, waitKey);
        sentAt = nowNs();
        return result;
    }
    qint64 sentAt = 0;

private:
    std::shared_ptr<SyntheticKeyboard> m_inner;
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-test-desktop\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    int dictations = 20;
    bool noSettle = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--no-settle")
            noSettle = true;
        else
            dictations = std::max(1, atoi(argv[i]));
    }
    BenchX11::KeyReleaseListener listener({108});
    if (!listener.start()) {
        std::fprintf(stderr, "no XInput2 on the display\n");
        return 1;
    }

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
    const int settleMs = PasteServiceDependencies{}.keystrokeDelayMs; // what the app waits
    auto keyboard = std::make_shared<StampingKeyboard>(PlatformFactory::syntheticKeyboard());
    {
        PasteServiceDependencies paste;
        paste.keyboard = keyboard;
        paste.keystrokeDelayMs = noSettle ? 0 : settleMs;
        // The field stands for another program's: its text comes by the keystroke.
        paste.ownFocus = [] { return nullptr; };
        deps.paster = makeSystemDictationPaster(std::move(paste));
    }
    completeDictationFlowDependencies(deps);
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

    // The set-up, queued by the construction, has run once a call queued
    // after it runs.
    bool setUp = false;
    QMetaObject::invokeMethod(&flow, [&setUp] { setUp = true; }, Qt::QueuedConnection);
    if (!waitFor([&] { return setUp; }) || !flow.accessibilityGranted()) {
        std::fprintf(stderr, "the key tap is not available\n");
        return 1;
    }

    std::vector<double> transcription, keyHandled, keyLaunch, keyHandledNoWait, keyLaunchNoWait, textHandled,
        beforePaste, pasteCall, launchToHandled, releaseToStopped, releaseToPasteNoWait, releaseSeen;
    const BenchUse::MachineTicks machineBefore = BenchUse::machineTicks();
    const double waitMs = noSettle ? 0.0 : double(settleMs);
    for (int i = -1; i < dictations; ++i) { // the first one only warms up
        field.clear();
        pastedAt = 0;
        keyboard->sentAt = 0;
        if (!run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")})
            || !waitFor([&] { return flow.state() == DictationState::recording(); })) {
            std::fprintf(stderr, "no recording started\n");
            return 1;
        }
        QTest::qWait(150);
        const qint64 launchedAt = nowNs();
        run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")});
        if (!waitFor([&] { return pastedAt != 0 && keyboard->sentAt != 0; })
            || !waitFor([&] { return flow.state() == DictationState::done(); })
            || !waitFor([&] { return listener.latest(108).receivedNs > launchedAt; })) {
            std::fprintf(stderr, "dictation %d never arrived\n", i + 1);
            return 1;
        }
        const BenchX11::KeyReleaseListener::Release release = listener.latest(108);
        if (i < 0)
            continue;
        const double ms = 1e-6;
        const double t = double(transcribeEnd - transcribeBegin) * ms;
        transcription.push_back(t);
        keyHandled.push_back(double(keyboard->sentAt - handledAt) * ms - t);
        keyLaunch.push_back(double(keyboard->sentAt - launchedAt) * ms - t);
        keyHandledNoWait.push_back(keyHandled.back() - waitMs);
        keyLaunchNoWait.push_back(keyLaunch.back() - waitMs);
        textHandled.push_back(double(pastedAt - handledAt) * ms - t);
        beforePaste.push_back(double(pastingAt - handledAt) * ms - t);
        pasteCall.push_back(double(keyboard->sentAt - pastingAt) * ms);
        launchToHandled.push_back(double(handledAt - launchedAt) * ms);
        releaseToStopped.push_back(double(handledAt - release.serverNs) * ms);
        releaseToPasteNoWait.push_back(double(keyboard->sentAt - release.serverNs) * ms - t - waitMs);
        releaseSeen.push_back(double(release.receivedNs - release.serverNs) * ms);
    }
    const BenchUse::MachineTicks machineAfter = BenchUse::machineTicks();

    auto line = [](const char *label, const std::vector<double> &values) {
        std::printf("%-58s %8.2f %8.2f\n", label, percentile(values, 0.5), percentile(values, 0.9));
    };
    std::printf("dictations: %d; wait before Ctrl+V: %d ms%s; machine: %s\n", dictations, noSettle ? 0 : settleMs,
                noSettle ? " (--no-settle)" : " (as the app runs)",
                qPrintable(BenchUse::machineLoad(machineBefore, machineAfter)));
    std::printf("%-58s %8s %8s\n", "(ms)", "median", "p90");
    line("stand-in whisper-cli run (process start included)", transcription);
    std::printf("from the release of the key (the X event's time stamp):\n");
    line("  floor: seen by a raw-event listener of our own", releaseSeen);
    line("  -> capture stopped (transcribing)", releaseToStopped);
    line("  -> Ctrl+V sent, beyond the stand-in and the fixed wait", releaseToPasteNoWait);
    std::printf("key-up -> Ctrl+V sent, beyond the stand-in's run:\n");
    line("  from the key-up handled, raw", keyHandled);
    line("  from the key-up handled, without the fixed wait", keyHandledNoWait);
    line("  from xdotool keyup launched, raw", keyLaunch);
    line("  from xdotool keyup launched, without the fixed wait", keyLaunchNoWait);
    std::printf("parts:\n");
    line("  xdotool keyup launched -> capture stopped (transcribing)", launchToHandled);
    line("  up to the paste call, beyond the stand-in", beforePaste);
    line("  paste call -> Ctrl+V sent (holds the wait)", pasteCall);
    line("key-up handled -> text in the field, beyond the stand-in", textHandled);
    return 0;
}
