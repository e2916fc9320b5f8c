// Prints, for the command center and the live dictation page while recording
// (the level fed every 20 ms, as the controller does), the main-thread time
// per 20 ms tick: in all, spent painting the voice orb and the card under it,
// and everything else; beside it the same page idle for as long (the
// backdrop's own drift: the frames it paints a second, the widgets each
// frame repaints and the main-thread time of a frame), and the time the
// level signal itself takes.
//   bench_studiopages [seconds=5]
#include "common/dictationstate.h"
#include "design/animatedbackdropview.h"
#include "design/glasspanel.h"
#include "design/murmopalette.h"
#include "design/voiceorbview.h"
#include "dictation/transcriptionhistory.h"
#include "fakedictationcontrol.h"
#include "paintbench.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/settingsstore.h"
#include "studio/studiocommandcenterview.h"
#include "studio/studiodictationliveview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Main-thread CPU time of the paint events of the orb and of its card.
class BenchApp : public QApplication
{
public:
    using QApplication::QApplication;
    QSet<const QObject *> orbParts;
    qint64 orbNs = 0;
    // Frames painted into the page's window, and paint events of its widgets.
    long frames = 0;
    long paints = 0;
    // With MURMO_BENCH_PAINTS set: main-thread time of the paint events by
    // the widget's class, and of whole frames.
    bool byClass = !qEnvironmentVariableIsEmpty("MURMO_BENCH_PAINTS");
    QMap<QByteArray, double> paintMs;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && receiver->isWidgetType())
            ++frames;
        if (event->type() == QEvent::Paint)
            ++paints;
        if (byClass
            && (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest
                || event->type() == QEvent::Timer)) {
            // Named before: a single-shot timer is gone after it fired.
            QByteArray key = QByteArray(receiver->metaObject()->className());
            if (event->type() == QEvent::UpdateRequest)
                key = "(whole frames)";
            else if (event->type() == QEvent::Timer)
                key = "(timer) " + QByteArray(receiver->parent() ? receiver->parent()->metaObject()->className() : "");
            const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const bool handled = QApplication::notify(receiver, event);
            paintMs[key] += (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before) * 1000;
            return handled;
        }
        if (event->type() != QEvent::Paint || !orbParts.contains(receiver))
            return QApplication::notify(receiver, event);
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool handled = QApplication::notify(receiver, event);
        orbNs += qint64((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before) * 1e9);
        return handled;
    }
};

struct Figures
{
    int ticks = 0;
    double mainMs = 0;
    double orbMs = 0;
    double signalMs = 0;
    double framesPerSecond = 0;
    double paintsPerFrame = 0;
    double msPerFrame = 0;
};

// Runs the event loop for `seconds`, feeding the level every 20 ms when
// `recording`.
Figures run(BenchApp &app, FakeDictationControl &control, double seconds, bool recording)
{
    Figures f;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    qint64 signalNs = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        control.setLevel(0.5 + 0.45 * std::sin(++f.ticks * 0.3));
        signalNs += t.nsecsElapsed();
    });
    if (recording)
        feed.start(20);
    app.orbNs = 0;
    app.frames = 0;
    app.paints = 0;
    app.paintMs.clear();
    const double mainBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double mainSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
    const double elapsed = wall.nsecsElapsed() / 1e9;
    // Per 20 ms of wall time, whether or not a level arrived.
    const double ticks = elapsed / 0.020;
    f.mainMs = 1000.0 * mainSeconds / ticks;
    f.orbMs = app.orbNs / 1e6 / ticks;
    f.signalMs = f.ticks ? signalNs / 1e6 / f.ticks : 0;
    f.framesPerSecond = app.frames / elapsed;
    f.paintsPerFrame = app.frames ? double(app.paints) / app.frames : 0;
    f.msPerFrame = app.frames ? 1000.0 * mainSeconds / app.frames : 0;
    if (!recording && app.frames) {
        for (auto it = app.paintMs.cbegin(); it != app.paintMs.cend(); ++it)
            std::printf("    %-28s %.3f ms a frame\n", it.key().constData(), it.value() / app.frames);
    }
    return f;
}

void report(const char *page, const Figures &idle, const Figures &recording)
{
    const double rest = recording.mainMs - recording.orbMs;
    std::printf("%s, per 20 ms tick of main thread:\n"
                "  recording: %.3f ms in all = %.3f ms orb and its card + %.3f ms everything else "
                "(reference); level signal %.4f ms per level over %d levels\n"
                "  idle for as long: %.3f ms (the backdrop's own drift); recording adds %.3f ms beside the orb\n"
                "  idle, the drift: %.1f frames a second, %.1f widgets repainted a frame, %.3f ms of main thread a "
                "frame\n",
                page, recording.mainMs, recording.orbMs, rest, recording.signalMs, recording.ticks, idle.mainMs,
                rest - idle.mainMs, idle.framesPerSecond, idle.paintsPerFrame, idle.msPerFrame);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 5.0;
    MurmoPalette::setAppearance(AppAppearance::dark);

    QTemporaryDir dir;
    SettingsStore settings(std::make_shared<InMemoryPreferencesBackend>());
    settings.setUiLanguage(AppLanguage::en);
    // A long history of realistic dictations, one in ten pinned.
    constexpr int historyLength = 10000;
    {
        QList<HistoryEntry> entries;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString text = QStringLiteral("Buna ziua, trimit raportul saptamanal pana vineri la pranz, "
                                            "cu cifrele revizuite si cu observatiile echipei de vanzari.");
        for (int i = 0; i < historyLength; ++i) {
            HistoryEntry e;
            e.timestamp = now.addSecs(-60 * i);
            e.rawText = e.refinedText = text;
            e.language = QStringLiteral("ro");
            e.pasteTargetAppName = QStringLiteral("Editor");
            e.isPinned = i % 10 == 3;
            entries << e;
        }
        QFile file(dir.filePath(QStringLiteral("history.json")));
        file.open(QIODevice::WriteOnly);
        file.write(TranscriptionHistory::encode(entries));
    }
    TranscriptionHistory history(dir.filePath(QStringLiteral("history.json")));
    const auto timeOneAdd = [&history] {
        QElapsedTimer t;
        t.start();
        history.add("a", "a", "en", 1.0, QStringLiteral("Terminal"), std::nullopt, std::nullopt, std::nullopt);
        return t.nsecsElapsed() / 1e6;
    };
    const double addAlone = timeOneAdd();

    {
        FakeDictationControl control;
        control.setTranscript(QStringLiteral("Buna ziua, trimit raportul pana vineri."));
        StudioCommandCenterView::Sources sources;
        sources.microphoneGranted = [] { return true; };
        StudioCommandCenterView page(&control, &history, &settings, [](StudioDestination) {}, [] {}, sources);
        page.resize(860, 700);
        page.show();
        run(app, control, 0.3, false);
        const Figures idle = run(app, control, seconds, false);
        control.setState(DictationState::recording());
        const Figures recording = run(app, control, seconds, true);
        report("Command center", idle, recording);
        const double addFollowed = timeOneAdd();
        std::printf("  a new history entry among %d: %.2f ms with the page following it, %.2f ms for the store alone\n",
                    historyLength, addFollowed, addAlone);
    }
    {
        FakeDictationControl control;
        control.setTranscript(QStringLiteral("Buna ziua, trimit raportul pana vineri."));
        StudioDictationLiveView page(&control, &settings);
        page.resize(860, 700);
        page.show();
        VoiceOrbView *orb = page.orb();
        app.orbParts = {orb, orb->parentWidget()};
        run(app, control, 0.3, false);
        const Figures idle = run(app, control, seconds, false);
        control.setState(DictationState::recording());
        const Figures recording = run(app, control, seconds, true);
        report("Dictation live", idle, recording);
    }
    std::printf("(%s platform, %d logical cores)\n", qPrintable(QGuiApplication::platformName()),
                QThread::idealThreadCount());
    std::fflush(stdout);
    return 0;
}
