// What the Studio costs while it stands open: the whole app (every thread of
// its process) idle with the Studio never opened (what the Studio adds to),
// then with the Studio open and idle on the Command Center, then
// recording (Right Alt held, a voice on the timer-driven microphone) on the
// Command Center, then idle on Dictation Live and recording there, where the
// orb animates. Each window prints the app's CPU as a share of one
// core, its main thread, its thread pool (CPU and wakeups), the Studio's and
// the overlay's frames a second, beside parec recording the same microphone
// in the same window (the floor of any client of it): with its own default
// buffer in the idle windows, at 10 ms fragments in the recording ones.
//
// First the murmo program itself, as a user has it: a history of 10,000
// dictations, the Studio opened as the application menu opens it (a second
// start), Dictation Live clicked in the sidebar, Right Alt held through the X
// server. Its frames are counted from outside, off the X server's damage
// reports of each window (one frame: the drawing of one server time stamp).
// Then, as a second section, the same windows with the app inside this
// process, where the image jobs Qt's painting starts on its pool can be
// counted too (that app lacks what only the program's start sets up, such
// as the application style, so its figures are the lesser reference).
// Goals, for the program only, are what a user would notice: the Studio
// open and idle at most 2 % of a core, recording on Dictation Live at most 10 %.
//
//   scripts/with-test-desktop --tray --timer-mic -- build/bench/e2e/bench_studio_cpu [seconds per window=10] [program|inprocess]

#include "appcost.h"
#include "benchsteps.h"
#include "murmohome.h"

#include "studio/murmostudiowindow.h"
#include "studio/studiodestination.h"
#include "studio/studiorouter.h"
#include "studio/studiosidebar.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include <poll.h>

// Last: Xlib's macros (None, Bool, Status, …) would clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

namespace {

struct Window_
{
    const char *name;
    double goal; // the most of a core a user would not notice; 0: none
    AppCost::Figures figures;
    double overlayFrames = 0;
    AppCost::Reading before;
    AppCost::Reading after;
};

void printTable(const char *title, const std::vector<Window_> &windows, bool poolJobs)
{
    std::printf("%s\n", title);
    std::printf("  %-36s %7s %7s %8s %8s %9s %8s %8s\n", "", "% core", "main %", "Studio", "overlay",
                poolJobs ? "pool jobs" : "", "pool", "pool %");
    std::printf("  %-36s %7s %7s %8s %8s %9s %8s %8s\n", "", "", "", "frames/s", "frames/s",
                poolJobs ? "a second" : "", "wakeup/s", "");
    for (const Window_ &w : windows) {
        const AppCost::Figures &f = w.figures;
        char jobs[32] = "";
        if (poolJobs)
            std::snprintf(jobs, sizeof jobs, "%.1f", f.poolJobs);
        std::printf("  %-36s %7.3f %7.3f %8.1f %8.1f %9s %8.1f %8.3f  %s\n", w.name, f.appPercent, f.mainPercent,
                    f.framesPerSecond, w.overlayFrames, jobs, f.poolWakeups, f.poolPercent,
                    w.goal > 0 ? BenchSteps::goal(f.appPercent, w.goal, "% of a core").c_str() : "");
        std::printf("  %-36s floor: parec %.3f %% core, %.1f wakeups/s (app / floor %.2f x); app %.1f wakeups/s; "
                    "machine %s\n",
                    "", f.parecPercent, f.parecWakeups, f.parecPercent > 0 ? f.appPercent / f.parecPercent : 0.0,
                    f.appWakeups, qPrintable(f.machine));
    }
    if (windows.size() > 1) {
        std::printf("  what the open Studio adds while idle: %.3f %% of a core (Command Center)\n",
                    windows[1].figures.appPercent - windows[0].figures.appPercent);
    }
    for (const Window_ &w : windows) {
        std::printf("  %s:\n", w.name);
        AppCost::printThreads(w.before, w.after);
    }
    std::printf("\n");
}

// The floor beside a window: parec on the same source, asking the sound
// server what the app's capture asks of it then. Idle, the capture takes
// long deliveries, and a client at 10 ms fragments beside it would have the
// server hand it short ones too (its thread then wakes 100 times a second
// for the floor's sake); recording, both take 10 ms fragments.
enum class Floor { idle, recording };

bool startFloor(QProcess &parec, Floor floor)
{
    BenchUse::stop(parec);
    return floor == Floor::idle ? BenchUse::startParec(parec) : AppCost::startParecFloor(parec);
}

// ---- the murmo program, from outside ---------------------------------------------

// The X server as this benchmark drives and watches it: damage reports of
// the windows it is told to watch, clicks and the screen's pixels.
class Desktop
{
public:
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        // Windows come and go while the tree is walked.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        m_root = DefaultRootWindow(m_display);
        int error = 0, event = 0, major = 2, minor = 2;
        return XDamageQueryExtension(m_display, &m_damageEvent, &error)
            && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
    ~Desktop()
    {
        if (!m_display)
            return;
        for (const Watched &w : m_watched)
            XDamageDestroy(m_display, w.damage);
        XCloseDisplay(m_display);
    }

    // Counts the frames of `window` from now on: the distinct server time
    // stamps of what is drawn into it.
    void watch(::Window window)
    {
        const Damage damage = XDamageCreate(m_display, window, XDamageReportRawRectangles);
        m_watched.push_back({window, damage, geometry(window), 0, 0});
        XFlush(m_display);
    }
    long frames(::Window window) const
    {
        for (const Watched &w : m_watched) {
            if (w.window == window)
                return w.frames;
        }
        return 0;
    }

    // Handles what the server has sent for `ms`.
    void pump(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            if (!XPending(m_display))
                poll(&fd, 1, std::max(0, int(ms - clock.elapsed())));
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != m_damageEvent + XDamageNotify)
                    continue;
                const auto *damage = reinterpret_cast<const XDamageNotifyEvent *>(&event);
                for (Watched &w : m_watched) {
                    if (w.damage != damage->damage)
                        continue;
                    // The server reports a window above this one drawing
                    // (the overlay over the Studio) as damage to both:
                    // that is the other window's frame.
                    const QRect area = QRect(damage->area.x, damage->area.y, damage->area.width,
                                             damage->area.height)
                                           .translated(w.geometry.topLeft());
                    const bool another = std::any_of(m_watched.begin(), m_watched.end(), [&](const Watched &o) {
                        return o.window != w.window && o.geometry.contains(area);
                    });
                    if (!another && damage->timestamp != w.lastStamp) {
                        w.lastStamp = damage->timestamp;
                        ++w.frames;
                    }
                }
            }
        } while (clock.elapsed() < ms);
    }

    bool waitFor(const std::function<bool()> &condition, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > ms)
                return false;
            pump(20);
        }
        return true;
    }

    void click(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void moveTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XFlush(m_display);
    }

    // The first viewable window below the root named `wanted` (depth first).
    ::Window viewableNamed(const QString &wanted, ::Window from = 0) const
    {
        if (!from)
            from = m_root;
        ::Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, from, &rootReturn, &parent, &children, &count))
            return 0;
        ::Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char *name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(m_display, children[i], &name) && name && QString::fromUtf8(name) == wanted
                && XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable
                && attributes.width > 40)
                found = children[i];
            if (name)
                XFree(name);
            if (!found)
                found = viewableNamed(wanted, children[i]);
        }
        if (children)
            XFree(children);
        return found;
    }

    QRect geometry(::Window window) const
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return {};
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(m_display, window, m_root, 0, 0, &x, &y, &child);
        return QRect(x, y, attributes.width, attributes.height);
    }

    // The grey level (0–255) of each pixel of a column of the screen.
    std::vector<int> greyColumn(int x, int top, int height) const
    {
        std::vector<int> column;
        XImage *image = XGetImage(m_display, m_root, x, top, 1, unsigned(height), AllPlanes, ZPixmap);
        if (!image)
            return column;
        for (int y = 0; y < height; ++y) {
            const unsigned long p = XGetPixel(image, 0, y);
            column.push_back(int((((p >> 16) & 255) * 11 + ((p >> 8) & 255) * 16 + (p & 255) * 5) / 32));
        }
        XDestroyImage(image);
        return column;
    }

private:
    struct Watched
    {
        ::Window window;
        Damage damage;
        QRect geometry; // on the screen
        Time lastStamp;
        long frames;
    };
    Display *m_display = nullptr;
    ::Window m_root = 0;
    int m_damageEvent = 0;
    std::vector<Watched> m_watched;
};

// The middle of the selected sidebar row of the Studio: its chip stands out
// from the sidebar's ground just inside the left edge.
std::optional<QPoint> selectedSidebarRow(const Desktop &desktop, const QRect &window)
{
    const std::vector<int> inside = desktop.greyColumn(window.x() + 12, window.y(), window.height());
    const std::vector<int> edge = desktop.greyColumn(window.x() + 3, window.y(), window.height());
    int first = -1;
    for (int y = 0; y < int(std::min(inside.size(), edge.size())); ++y) {
        const bool chip = std::abs(inside[size_t(y)] - edge[size_t(y)]) >= 6;
        if (chip && first < 0)
            first = y;
        if (!chip && first >= 0) {
            if (y - first >= StudioSidebarDelegate::rowHeight / 2)
                return QPoint(window.x() + 60, window.y() + (first + y) / 2);
            first = -1;
        }
    }
    return std::nullopt;
}

int recordings(const QString &cache)
{
    return int(QDir(cache).entryList({QStringLiteral("recording-*.wav")}, QDir::Files).size());
}

qint64 changedAt(const QString &path)
{
    struct stat info{};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
}

// A reading of the murmo process from outside: its threads, parec's, the
// machine and the frames of the watched windows.
struct Outside
{
    AppCost::Reading reading;
    long studioFrames = 0;
    long overlayFrames = 0;
};

bool measureProgram(const QTemporaryDir &dir, int seconds)
{
    BenchHome::MurmoHome home;
    const QString model = dir.filePath(QStringLiteral("ggml-stand-in.bin"));
    {
        QFile file(model);
        if (!file.open(QIODevice::WriteOnly) || file.write("stand-in model") <= 0)
            return false;
    }
    // Dark: the selected sidebar row's chip is found as bench_studio_open finds it.
    if (!home.prepare(10000, QJsonObject{{"murmo.onboarding.completed", true},
                                         {"murmo.uiLanguage", "en"},
                                         {"murmo.appearance", "dark"},
                                         {"murmo.whisperBinaryPath", QStringLiteral(MURMO_FAKE_WHISPER_CLI)},
                                         {"murmo.modelPath", model},
                                         {"murmo.refinementEnabled", false}})) {
        std::fprintf(stderr, "could not write the history and the preferences\n");
        return false;
    }
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("murmo.studio.debug=true"));
    const QString logPath = home.filePath(QStringLiteral("murmo.log"));
    const QString program = BenchSteps::murmoProgram(MURMO_APP_BINARY);

    Desktop desktop;
    if (!desktop.open()) {
        std::fprintf(stderr, "the X server offers no DAMAGE or XTest\n");
        return false;
    }
    QProcess murmo;
    murmo.setProcessEnvironment(environment);
    murmo.setStandardOutputFile(logPath);
    murmo.setStandardErrorFile(logPath, QIODevice::Append);
    murmo.start(program, {});
    auto log = [&] { return BenchUse::readAll(logPath); };
    auto fail = [&](const char *what) {
        std::fprintf(stderr, "%s\n%s\n", what, log().constData());
        BenchUse::stop(murmo);
        return false;
    };
    if (!murmo.waitForStarted(10000)
        || !desktop.waitFor([&] { return log().contains("ready; hold Right Alt to dictate"); }, 30000)
        || !desktop.waitFor([] { return AppCost::sourceOutputs() >= 1; }, 20000))
        return fail("murmo did not start or never opened the microphone");
    QProcess parec;
    desktop.pump(5000); // past start-up work: set-up, first sweep, the input's first buffers, parec's start

    ::Window studio = 0, overlay = 0;
    QElapsedTimer clock;
    clock.start();
    auto take = [&] {
        Outside o;
        o.reading.app = BenchUse::threads(murmo.processId());
        o.reading.parec = BenchUse::threads(parec.processId());
        o.reading.machine = BenchUse::machineTicks();
        o.reading.nanoseconds = clock.nsecsElapsed();
        o.studioFrames = studio ? desktop.frames(studio) : 0;
        o.overlayFrames = overlay ? desktop.frames(overlay) : 0;
        // Frames count as the Studio's, so the per-frame figures follow them.
        o.reading.frames = o.studioFrames;
        return o;
    };
    std::vector<Window_> windows;
    // With MURMO_BENCH_PROFILE set to a folder, perf records the murmo
    // process through every window there (window-<n>.perf.data), to see
    // where its time goes; its figures are then not the app's alone.
    const QString profiles = qEnvironmentVariable("MURMO_BENCH_PROFILE");
    bool floorStarted = true;
    auto measure = [&](const char *name, double goal, Floor floor) {
        floorStarted = startFloor(parec, floor) && floorStarted;
        desktop.pump(1000); // the source settled on its new fragments
        QProcess perf;
        if (!profiles.isEmpty()) {
            perf.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            perf.setStandardOutputFile(QProcess::nullDevice());
            perf.start(QStringLiteral("perf"),
                       {QStringLiteral("record"), QStringLiteral("--call-graph=dwarf,32768"), QStringLiteral("-F"), QStringLiteral("1000"),
                        QStringLiteral("-o"),
                        QDir(profiles).filePath(QStringLiteral("window-%1.perf.data").arg(windows.size())),
                        QStringLiteral("-p"), QString::number(murmo.processId())});
            perf.waitForStarted(10000);
        }
        const Outside before = take();
        desktop.pump(seconds * 1000);
        const Outside after = take();
        if (perf.state() == QProcess::Running) {
            perf.terminate();
            perf.waitForFinished(20000);
        }
        Window_ w{name, goal, AppCost::figures(before.reading, after.reading, murmo.processId()), 0, before.reading,
                  after.reading};
        w.overlayFrames = double(after.overlayFrames - before.overlayFrames) / w.figures.seconds;
        windows.push_back(w);
    };
    measure("Studio never opened, idle", 0, Floor::idle);

    // The application menu clicked again: the running Murmo opens its Studio.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setStandardOutputFile(QProcess::nullDevice());
    second.setStandardErrorFile(QProcess::nullDevice());
    second.start(program, {});
    if (!second.waitForFinished(20000)
        || !desktop.waitFor([&] { return (studio = desktop.viewableNamed(QStringLiteral("Murmo Studio"))) != 0; },
                            15000))
        return fail("the Studio did not open");
    desktop.watch(studio);
    desktop.pump(3000); // the first page built and painted
    measure("Studio open, idle, Command Center", 2, Floor::idle);

    const QString cache = home.dataFolder() + QStringLiteral("/audio-cache");
    const QString history = home.dataFolder() + QStringLiteral("/history.json");
    // Right Alt held until the window is over, then let go and the dictation
    // seen through to its history entry.
    auto dictate = [&](const char *name, double goal) {
        const int recorded = recordings(cache);
        if (!AppCost::runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("108")})
            || !desktop.waitFor([&] { return recordings(cache) > recorded; }, 15000))
            return false;
        if (!overlay) {
            desktop.waitFor([&] { return (overlay = desktop.viewableNamed(QStringLiteral("Murmo"))) != 0; }, 5000);
            if (overlay)
                desktop.watch(overlay);
        }
        desktop.pump(500); // the overlay's fade-in, with the floor's second
        measure(name, goal, Floor::recording);
        const qint64 saved = changedAt(history);
        AppCost::runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("108")});
        const bool ended = desktop.waitFor([&] { return changedAt(history) != saved; }, 30000);
        desktop.pump(2500); // the overlay gone, the clipboard given back
        return ended;
    };
    if (!dictate("recording, Command Center", 0))
        return fail("a dictation on the Command Center did not start or end");

    // Dictation Live clicked in the sidebar, as a user goes there before speaking
    // (a click with Right Alt held would be the window manager's).
    const QRect window = desktop.geometry(studio);
    desktop.moveTo(window.topLeft() + QPoint(window.width() * 3 / 4, window.height() / 2));
    desktop.pump(300);
    const std::optional<QPoint> first = selectedSidebarRow(desktop, window);
    if (!first)
        return fail("could not find the selected sidebar row");
    const QByteArray shown = "Studio shows " + StudioDestinations::rawValue(StudioDestination::dictationLive).toLatin1();
    desktop.click(*first + QPoint(0, StudioSidebarModel::rowOf(StudioDestination::dictationLive)
                                         * StudioSidebarDelegate::rowHeight));
    if (!desktop.waitFor([&] { return log().contains(shown); }, 10000))
        return fail("Dictation Live did not show");
    // The pointer off the sidebar, where a user's hand rests while speaking.
    desktop.moveTo(window.topLeft() + QPoint(window.width() * 3 / 4, window.height() - 20));
    desktop.pump(1000);
    measure("Studio open, idle, Dictation Live", 2, Floor::idle);
    const bool ended = dictate("recording, Dictation Live", 10);
    BenchUse::stop(parec);
    BenchUse::stop(murmo);
    if (!floorStarted)
        std::fprintf(stderr, "parec did not start every time\n");

    printTable(qPrintable(QStringLiteral("the murmo program with the Studio standing open (%1 dictations in its "
                                         "history), %2 s a window, a voice on the timer-driven microphone; frames "
                                         "off the X server's damage reports")
                              .arg(10000)
                              .arg(seconds)),
               windows, false);
    if (!ended)
        std::fprintf(stderr, "the dictation on Dictation Live did not start or end\n");
    return ended;
}

// ---- the app in this process ------------------------------------------------------

// With MURMO_BENCH_PAINTS set, the paint events of every widget of the
// app in this process are counted by class and name, and printed for each
// window: which widgets the frames repaint.
class PaintCounter : public QObject
{
public:
    QMap<QString, long> counts;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            ++counts[QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ')
                     + watched->objectName()];
        }
        return false;
    }
};

bool measureInProcess(const QTemporaryDir &dir, int seconds)
{
    PaintCounter paints;
    if (!qEnvironmentVariableIsEmpty("MURMO_BENCH_PAINTS"))
        qApp->installEventFilter(&paints);
    MurmoApp murmo;
    QProcess parec;
    if (!AppCost::startBesideTheFloor(murmo, dir, parec))
        return false;

    AppCost::FrameMeter studio;
    AppCost::FrameMeter overlay;
    AppCost::run(4000); // start-up work over
    QElapsedTimer clock;
    clock.start();
    std::vector<Window_> windows;
    auto measure = [&](const char *name, Floor floor) {
        startFloor(parec, floor);
        AppCost::run(1000); // the source settled on its new fragments
        paints.counts.clear();
        const AppCost::Reading before = AppCost::Reading::take(parec, studio, clock);
        const long overlayBefore = overlay.frames;
        AppCost::run(seconds * 1000);
        const AppCost::Reading after = AppCost::Reading::take(parec, studio, clock);
        Window_ w{name, 0, AppCost::figures(before, after), 0, before, after};
        w.overlayFrames = double(overlay.frames - overlayBefore) / w.figures.seconds;
        windows.push_back(w);
        if (!paints.counts.isEmpty()) {
            std::printf("paints a second, %s:\n", name);
            for (auto it = paints.counts.cbegin(); it != paints.counts.cend(); ++it)
                std::printf("  %8.1f %s\n", double(it.value()) / w.figures.seconds, qPrintable(it.key()));
            paints.counts.clear();
        }
    };
    measure("Studio never opened, idle", Floor::idle);

    murmo.router().open(StudioDestination::commandCenter);
    if (!AppCost::waitFor([&] { return murmo.studioWindow() && murmo.studioWindow()->isVisible(); }, 15000)) {
        std::fprintf(stderr, "the Studio did not open\n");
        return false;
    }
    studio.watchWindow(murmo.studioWindow());
    AppCost::run(3000); // the first page built and painted
    measure("Studio open, idle, Command Center", Floor::idle);
    if (!AppCost::pressRightAlt(murmo)) {
        std::fprintf(stderr, "holding Right Alt did not start a recording\n");
        return false;
    }
    OverlayContentView *view = nullptr;
    AppCost::waitFor([&] { return (view = AppCost::shownOverlay()) != nullptr; }, 5000);
    if (view)
        overlay.watchWindow(view->window());
    AppCost::run(500);
    measure("recording, Command Center", Floor::recording);
    murmo.router().setDestination(StudioDestination::dictationLive);
    AppCost::run(1500);
    measure("recording, Dictation Live", Floor::recording);
    const bool ended = AppCost::releaseRightAlt(murmo);
    AppCost::waitFor([&] { return murmo.flowManager().state().is(DictationState::Kind::idle); }, 10000);
    AppCost::run(1500);
    measure("Studio open, idle, Dictation Live", Floor::idle);
    BenchUse::stop(parec);

    printTable(qPrintable(QStringLiteral("reference: the app inside this benchmark's process (no application style, "
                                         "empty history), %1 s a window; frames and the image jobs on Qt's pool "
                                         "counted in the process")
                              .arg(seconds)),
               windows, true);
    return ended;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!BenchSteps::onTestDesktop("scripts/with-test-desktop --tray --timer-mic"))
        return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    const QByteArray which = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool program = which.isEmpty() || which == "program";
    const bool inProcess = which.isEmpty() || which == "inprocess";
    QTemporaryDir dir;
    AppCost::Voice voice;
    if (!AppCost::setUp(dir, voice, 10 * seconds + 120))
        return 2;
    QApplication app(argc, argv);
    bool ok = true;
    if (program)
        ok = measureProgram(dir, seconds) && ok;
    if (inProcess)
        ok = measureInProcess(dir, seconds) && ok;
    return ok ? 0 : 1;
}
