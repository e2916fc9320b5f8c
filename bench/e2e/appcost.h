#pragma once

// What the whole app costs while the user does something, measured inside
// the app's own process on the private headless desktop: the real
// application object with its real services, Right Alt held through the X
// server, a timer-driven microphone that hears a voice, and parec recording
// the same microphone in the same window as the floor.

#include "desktop/overlaycontentview.h"
#include "dictation/dictationflowmanager.h"
#include "pooljobs.h"
#include "processuse.h"
#include "settings/settingsstore.h"
#include "shell/murmoapp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

namespace AppCost {

// Lets the event loop run for a while, as the app's own would: waiting
// for events, not spinning.
inline void run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        run(20);
    }
    return true;
}

inline bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A private home for the app's files: set before the application object is made.
inline void useHome(const QTemporaryDir &home)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("QT_LOGGING_RULES", "murmo.*.info=false;murmo.*.debug=false");
}

// A voice on the timer-driven microphone: "tmic" (the clocked source with
// what is played into "tspeaker" mixed in) becomes the default input, and
// syllables of noise, three or four a second in phrases with short pauses,
// play into it, so the level the overlay shows moves as it does for speech.
class Voice
{
public:
    bool start(const QTemporaryDir &dir, int seconds)
    {
        if (!runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("tmic")}))
            return false;
        const QString path = dir.filePath(QStringLiteral("voice.raw"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const int rate = 16000;
        QByteArray samples(qsizetype(seconds) * rate * 2, Qt::Uninitialized);
        auto *out = reinterpret_cast<qint16 *>(samples.data());
        quint32 noise = 12345;
        for (qint64 i = 0; i < qint64(seconds) * rate; ++i) {
            const double t = double(i) / rate;
            const double phrase = std::fmod(t, 3.0) < 2.5 ? 1.0 : 0.0;
            const double syllable = std::pow(std::abs(std::sin(M_PI * 3.5 * t)), 2.0);
            const double loudness = 0.05 + 0.35 * (0.5 + 0.5 * std::sin(2 * M_PI * 0.4 * t));
            noise = noise * 1664525u + 1013904223u;
            const double white = double(int(noise >> 16) - 32768) / 32768.0;
            out[i] = qint16(std::lround(32767.0 * phrase * syllable * loudness * white));
        }
        file.write(samples);
        file.close();
        m_player.setStandardOutputFile(QProcess::nullDevice());
        m_player.setStandardErrorFile(QProcess::nullDevice());
        m_player.start(QStringLiteral("pacat"),
                       {QStringLiteral("--playback"), QStringLiteral("-d"), QStringLiteral("tspeaker"),
                        QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                        QStringLiteral("--channels=1"), path});
        return m_player.waitForStarted(10000);
    }
    ~Voice() { BenchUse::stop(m_player); }

private:
    QProcess m_player;
};

// The floor of any client of the same microphone: parec at 10 ms fragments.
inline bool startParecFloor(QProcess &parec)
{
    parec.setStandardOutputFile(QProcess::nullDevice());
    parec.setStandardErrorFile(QProcess::nullDevice());
    parec.start(QStringLiteral("parec"), {QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"),
                                          QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                                          QStringLiteral("--channels=1")});
    return parec.waitForStarted(10000);
}

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Counts the frames of a window (one backing-store update each) and, for
// one widget of it, how long its own paint events take on the main thread.
class FrameMeter : public QObject
{
public:
    // Frames: update requests of the top-level widget, each of which
    // repaints what is dirty and hands it to the X server, and paints of
    // the widgets in it outside such a request (a repaint() of their own).
    void watchWindow(QWidget *window)
    {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (window) {
            window->installEventFilter(this);
            for (QWidget *child : window->findChildren<QWidget *>())
                child->installEventFilter(this);
        }
    }
    // Paint time: the widget's own paint events, run from here so they can be timed.
    void timePaintsOf(QWidget *widget)
    {
        if (m_timed)
            m_timed->removeEventFilter(this);
        m_timed = widget;
        if (widget)
            widget->installEventFilter(this);
    }

    long frames = 0;
    long paints = 0;
    double paintMs = 0; // main-thread CPU inside those paints

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::UpdateRequest && !m_inUpdate) {
            ++frames;
            m_inUpdate = true;
            watched->event(event);
            m_inUpdate = false;
            return true;
        }
        if (event->type() != QEvent::Paint || m_inPaint)
            return false;
        if (!m_inUpdate && m_window && watched != m_window && m_window->isAncestorOf(qobject_cast<QWidget *>(watched)))
            ++frames;
        if (watched == m_timed) {
            m_inPaint = true;
            const double before = threadCpuMs();
            watched->event(event);
            paintMs += threadCpuMs() - before;
            ++paints;
            m_inPaint = false;
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_timed;
    bool m_inPaint = false;
    bool m_inUpdate = false;
};

// One measuring window: this process (the app, every thread), parec, the
// machine, Qt's pool jobs and the frames of the watched window.
struct Reading
{
    QMap<qint64, BenchUse::ThreadUse> app;
    QMap<qint64, BenchUse::ThreadUse> parec;
    BenchUse::MachineTicks machine;
    long poolJobs = 0;
    long frames = 0;
    long paints = 0;
    double paintMs = 0;
    qint64 nanoseconds = 0;

    static Reading take(const QProcess &parec, const FrameMeter &meter, const QElapsedTimer &clock)
    {
        Reading r;
        r.app = BenchUse::threads();
        r.parec = BenchUse::threads(parec.processId());
        r.machine = BenchUse::machineTicks();
        r.poolJobs = BenchPool::functionJobs();
        r.frames = meter.frames;
        r.paints = meter.paints;
        r.paintMs = meter.paintMs;
        r.nanoseconds = clock.nsecsElapsed();
        return r;
    }
};

struct Figures
{
    double seconds = 0;
    double appPercent = 0;
    double appWakeups = 0;
    double mainPercent = 0;
    double poolPercent = 0;
    double poolWakeups = 0;
    int poolThreads = 0;
    double poolJobs = 0; // a second
    double parecPercent = 0;
    double parecWakeups = 0;
    double framesPerSecond = 0;
    double paintsPerSecond = 0;
    double paintMsPerPaint = 0;
    double mainMsPerFrame = 0;
    QString machine;
};

inline bool isPoolThread(const QString &name)
{
    return name.startsWith(QLatin1String("Thread (pooled)"));
}

// `mainThread`: the thread id of the app's main thread (its process id),
// this process unless another is measured.
inline Figures figures(const Reading &before, const Reading &after,
                       qint64 mainThread = QCoreApplication::applicationPid())
{
    Figures f;
    f.seconds = double(after.nanoseconds - before.nanoseconds) / 1e9;
    const BenchUse::Totals app = BenchUse::difference(before.app, after.app);
    const BenchUse::Totals parec = BenchUse::difference(before.parec, after.parec);
    f.appPercent = BenchUse::percentOfCore(app.cpuNs, f.seconds);
    f.appWakeups = double(app.wakeups) / f.seconds;
    f.parecPercent = BenchUse::percentOfCore(parec.cpuNs, f.seconds);
    f.parecWakeups = double(parec.wakeups) / f.seconds;
    qint64 poolNs = 0, poolWakeups = 0, mainNs = 0;
    for (auto it = after.app.cbegin(); it != after.app.cend(); ++it) {
        const BenchUse::ThreadUse earlier = before.app.value(it.key());
        if (it.key() == mainThread)
            mainNs = it.value().cpuNs - earlier.cpuNs;
        if (isPoolThread(it.value().name)) {
            ++f.poolThreads;
            poolNs += it.value().cpuNs - earlier.cpuNs;
            poolWakeups += it.value().wakeups - earlier.wakeups;
        }
    }
    f.mainPercent = BenchUse::percentOfCore(mainNs, f.seconds);
    f.poolPercent = BenchUse::percentOfCore(poolNs, f.seconds);
    f.poolWakeups = double(poolWakeups) / f.seconds;
    f.poolJobs = double(after.poolJobs - before.poolJobs) / f.seconds;
    const long frames = after.frames - before.frames;
    const long paints = after.paints - before.paints;
    f.framesPerSecond = double(frames) / f.seconds;
    f.paintsPerSecond = double(paints) / f.seconds;
    f.paintMsPerPaint = paints > 0 ? (after.paintMs - before.paintMs) / double(paints) : 0;
    f.mainMsPerFrame = frames > 0 ? double(mainNs) / 1e6 / double(frames) : 0;
    f.machine = BenchUse::machineLoad(before.machine, after.machine);
    return f;
}

inline void printThreads(const Reading &before, const Reading &after)
{
    const double seconds = double(after.nanoseconds - before.nanoseconds) / 1e9;
    std::printf("    per thread of the app:\n");
    for (auto it = after.app.cbegin(); it != after.app.cend(); ++it) {
        const BenchUse::ThreadUse earlier = before.app.value(it.key());
        const double percent = BenchUse::percentOfCore(it.value().cpuNs - earlier.cpuNs, seconds);
        const double wakeups = double(it.value().wakeups - earlier.wakeups) / seconds;
        if (percent < 0.005 && wakeups < 0.5)
            continue;
        std::printf("      %-18s %8.3f %% %8.1f wakeups/s\n", qPrintable(it.value().name), percent, wakeups);
    }
}

} // namespace AppCost

namespace AppCost {

// Source outputs of the sound server (recording clients), one a line.
inline int sourceOutputs()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    pactl.waitForFinished(10000);
    const QByteArray out = pactl.readAllStandardOutput().trimmed();
    return out.isEmpty() ? 0 : int(out.count('\n')) + 1;
}

// Before the application object: its name, a private home and the voice,
// for `seconds`. False (with the reason printed) when there is no timer-driven
// microphone to speak into.
inline bool setUp(const QTemporaryDir &dir, Voice &voice, int seconds)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication::setApplicationName(QStringLiteral("Murmo"));
    QApplication::setQuitOnLastWindowClosed(false);
    useHome(dir);
    if (voice.start(dir, seconds))
        return true;
    std::fprintf(stderr, "no timer-driven microphone to speak into (run with --timer-mic)\n");
    return false;
}

// Settings for a whole dictation: onboarding done, English, the stand-in
// whisper-cli (so a release ends in text), no Ollama.
inline void prepare(MurmoApp &murmo, const QTemporaryDir &dir)
{
    SettingsStore &settings = murmo.settings();
    settings.setHasCompletedOnboarding(true);
    settings.setUiLanguage(AppLanguage::en);
#ifdef MURMO_FAKE_WHISPER_CLI
    const QString model = dir.filePath(QStringLiteral("ggml-stand-in.bin"));
    QFile file(model);
    if (file.open(QIODevice::WriteOnly))
        file.write("stand-in model");
    settings.setWhisperBinaryPath(QStringLiteral(MURMO_FAKE_WHISPER_CLI));
    settings.setModelPath(model);
#else
    Q_UNUSED(dir);
#endif
    settings.setRefinementEnabled(false);
}

// The app made, set up for a dictation, its microphone open and parec
// recording beside it. False (with the reason printed) otherwise.
inline bool startBesideTheFloor(MurmoApp &murmo, const QTemporaryDir &dir, QProcess &parec)
{
    prepare(murmo, dir);
    if (!waitFor([] { return sourceOutputs() >= 1; }, 20000)) {
        std::fprintf(stderr, "the app never opened the microphone\n");
        return false;
    }
    if (!startParecFloor(parec)) {
        std::fprintf(stderr, "parec did not start\n");
        return false;
    }
    return true;
}

// Right Alt (X key code 108) as the X server sees a user hold it.
inline bool pressRightAlt(MurmoApp &murmo)
{
    if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")}))
        return false;
    return waitFor([&] { return murmo.flowManager().state().is(DictationState::Kind::recording); }, 15000);
}

// Releases it and waits until the dictation has ended (text pasted or an error).
inline bool releaseRightAlt(MurmoApp &murmo)
{
    if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")}))
        return false;
    return waitFor(
        [&] {
            const DictationState state = murmo.flowManager().state();
            return state.is(DictationState::Kind::done) || state.is(DictationState::Kind::error)
                || state.is(DictationState::Kind::idle);
        },
        30000);
}

inline OverlayContentView *shownOverlay()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto *view = window->findChild<OverlayContentView *>())
            return view;
    }
    return nullptr;
}

} // namespace AppCost
